#pragma once
// Runs the relay's store calls (token lookups, presence writes) on a thread
// of their own, in the order they were posted, so a slow disk never stalls
// the connections' event loop.
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace orbia::realtime {

class BlockingWorker {
 public:
  BlockingWorker() : pool_(1) {}
  ~BlockingWorker() { pool_.join(); }
  BlockingWorker(const BlockingWorker&) = delete;
  BlockingWorker& operator=(const BlockingWorker&) = delete;

  template <class F>
  void post(F&& f) {
    boost::asio::post(pool_, std::forward<F>(f));
  }
  // Waits until everything posted so far has run.
  void join() { pool_.join(); }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace orbia::realtime
