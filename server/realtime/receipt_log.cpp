/*
 * Gathers delivery receipts in memory, writes them in batches on the worker and tells the callers
 * how it went. record() and when_written() fill pending_ and waiting_ and arm the timer; flush()
 * takes both lists together, so each callback hears about the batch that held its receipt. The
 * lists have no lock and belong to the relay's thread.
 */
#include "realtime/receipt_log.h"

#include <boost/asio/post.hpp>

#include "common/metrics.h"
#include "realtime/relay_payload.h"
#include "socketio/random_id.h"

namespace orbia::realtime {

using sio::json;

namespace {

// Receipts are written in one batch per interval, and old ones pruned hourly.
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr std::int64_t kPruneEveryMs = 3600LL * 1000;

}  // namespace

ReceiptLog::ReceiptLog(store::DeliveryLog& store, BlockingWorker& worker, boost::asio::io_context& io,
                       LogSink log)
    : store_(store),
      worker_(worker),
      io_(io),
      log_(std::move(log)),
      timer_(io, kInterval, log_, "realtime_receipts_failed", [this] { flush(); }),
      key_prefix_(sio::random_id().substr(0, 12)) {}

// With no receipt pending, the callback still goes through a flush, with an empty batch.
void ReceiptLog::when_written(Written written) {
  waiting_.push_back(std::move(written));
  timer_.arm();
}

// The counter is raised first, so the first key of a run ends in "-1".
std::string ReceiptLog::new_key() { return key_prefix_ + "-" + std::to_string(++key_counter_); }

void ReceiptLog::record(store::ReceiptOp op, Written written) {
  pending_.push_back(std::move(op));
  if (written) waiting_.push_back(std::move(written));
  metrics::global().receipt_ops_pending.fetch_add(1, std::memory_order_relaxed);
  timer_.arm();
}

void ReceiptLog::flush() {
  const auto now = payload::now_ms();
  const bool prune = now - last_prune_ms_ >= kPruneEveryMs;
  if (prune) {
    last_prune_ms_ = now;
    // The handler runs before the swap below, so receipts it records go out in this same batch.
    if (on_prune_) on_prune_(now);
  }
  if (pending_.empty() && waiting_.empty() && !prune) return;
  std::vector<store::ReceiptOp> batch;
  batch.swap(pending_);
  std::vector<Written> waiting;
  waiting.swap(waiting_);
  auto& m = metrics::global();
  m.receipt_ops_pending.fetch_sub(static_cast<std::int64_t>(batch.size()), std::memory_order_relaxed);
  m.receipt_batches_waiting.fetch_add(1, std::memory_order_relaxed);
  // One batch per interval at most, so this never crowds the queue.
  worker_.post([this, batch = std::move(batch), waiting = std::move(waiting), prune, now]() mutable {
    bool written = false;
    try {
      store_.apply_receipts(batch);
      // Set before pruning, so a failed prune does not report stored receipts as lost.
      written = true;
      if (prune) store_.prune_receipts(now);
    } catch (const std::exception& e) {
      log_("error",
           json{{"event", "realtime_receipts_failed"},
                {"error",
                 std::string(prune ? "writing or pruning receipts: " : "writing receipts: ") + e.what()}});
    }
    if (!waiting.empty()) {
      boost::asio::post(io_, [waiting = std::move(waiting), written] {
        for (const auto& w : waiting) w(written);
      });
    }
    metrics::global().receipt_batches_waiting.fetch_sub(1, std::memory_order_relaxed);
  });
}

}  // namespace orbia::realtime
