#pragma once
// Delivery receipts on their way to the store: what the jobs record
// (commands accepted, delivered, carried out or refused; alerts and
// reminders sent, displayed and read) is gathered and written in one batch
// per short interval, on the worker, so the store never holds up a
// delivery; old receipts are pruned hourly. Also names each delivery: a
// random prefix per run, then a counter.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "realtime/batch_timer.h"
#include "realtime/blocking_worker.h"
#include "realtime/log_sink.h"
#include "store/receipts.h"

namespace orbia::realtime {

class ReceiptLog {
 public:
  ReceiptLog(store::DeliveryLog& store, BlockingWorker& worker, boost::asio::io_context& io, LogSink log);

  // `written`, when given, runs on the relay's thread once the batch holding
  // `op` is in the store (true) or failed (false): what is acknowledged to a
  // client is then never lost if this node dies a moment later.
  using Written = std::function<void(bool ok)>;
  void record(store::ReceiptOp op, Written written = {});
  // `written` runs once everything recorded so far is in the store.
  void when_written(Written written);
  // A new delivery's key.
  std::string new_key();
  // Runs on the relay's thread before each hourly prune, with the time.
  void on_prune(std::function<void(std::int64_t now_ms)> handler) { on_prune_ = std::move(handler); }
  // Writes what is gathered now (at shutdown).
  void flush_now() { timer_.flush_now(); }

  store::DeliveryLog& store() { return store_; }

 private:
  void flush();

  store::DeliveryLog& store_;
  BlockingWorker& worker_;
  LogSink log_;
  boost::asio::io_context& io_;
  std::vector<store::ReceiptOp> pending_;
  std::vector<Written> waiting_;
  BatchTimer timer_;
  std::int64_t last_prune_ms_ = 0;
  std::function<void(std::int64_t)> on_prune_;
  std::string key_prefix_;
  std::uint64_t key_counter_ = 0;
};

}  // namespace orbia::realtime
