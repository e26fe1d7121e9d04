// A bounded pool of database connections, for either backend: at most
// `size` exist at once, callers wait for one to come back, and a connection
// that lost its server (`healthy()` false, PostgreSQL only) is dropped when
// it comes back, with every idle one: they most likely lost it too (a
// restart), and each would otherwise fail one request on its way out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orbia::store {

template <typename Connection>
class ConnectionPool {
 public:
  using Open = std::function<std::unique_ptr<Connection>()>;

  ConnectionPool(Open open, std::size_t size) : open_(std::move(open)), size_(size ? size : 1) {}

  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) {}
    Lease(const Lease&) = delete;
    ~Lease() {
      if (conn_) pool_->release(std::move(conn_));
    }
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Lease acquire() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(conn));
      }
      if (created_ < size_) {
        ++created_;
        lock.unlock();
        try {
          return Lease(*this, open_());
        } catch (...) {
          lock.lock();
          --created_;
          available_.notify_one();
          throw;
        }
      }
      available_.wait(lock);
    }
  }

 private:
  void release(std::unique_ptr<Connection> conn) {
    std::vector<std::unique_ptr<Connection>> dropped;  // closed outside the lock
    {
      std::lock_guard lock(mutex_);
      if (conn->healthy()) {
        idle_.push_back(std::move(conn));
      } else {
        dropped = std::move(idle_);
        idle_.clear();
        created_ -= dropped.size() + 1;
        dropped.push_back(std::move(conn));
      }
    }
    available_.notify_all();
  }

  Open open_;
  std::size_t size_;
  std::size_t created_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace orbia::store
