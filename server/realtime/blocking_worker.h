#pragma once
// Runs the relay's store calls (token lookups, presence writes) on a thread
// of their own, in the order they were posted, so a slow disk never stalls
// the connections' event loop. The queue is bounded: events that would need
// a lookup are refused while it is full, rather than piling up behind it.
#include <atomic>
#include <cstddef>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace orbia::realtime {

class BlockingWorker {
 public:
  explicit BlockingWorker(std::size_t capacity = 4096) : pool_(1), capacity_(capacity) {}
  ~BlockingWorker() { pool_.join(); }
  BlockingWorker(const BlockingWorker&) = delete;
  BlockingWorker& operator=(const BlockingWorker&) = delete;

  // Queues f unless `capacity` jobs are already waiting; false when refused.
  template <class F>
  bool try_post(F&& f) {
    if (queued_.fetch_add(1) >= capacity_) {
      queued_.fetch_sub(1);
      return false;
    }
    enqueue(std::forward<F>(f));
    return true;
  }
  // Queues f whatever the queue holds; for work that must not be lost and
  // that its caller already keeps rare (batched presence writes).
  template <class F>
  void post(F&& f) {
    queued_.fetch_add(1);
    enqueue(std::forward<F>(f));
  }
  // Waits until everything posted so far has run.
  void join() { pool_.join(); }

 private:
  template <class F>
  void enqueue(F&& f) {
    boost::asio::post(pool_, [this, f = std::forward<F>(f)]() mutable {
      queued_.fetch_sub(1);
      f();
    });
  }

  boost::asio::thread_pool pool_;
  std::size_t capacity_;
  std::atomic<std::size_t> queued_{0};
};

}  // namespace orbia::realtime
