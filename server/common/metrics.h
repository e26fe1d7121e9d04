// Counters and gauges for the Prometheus text endpoint. Everything on the
// request path is a relaxed atomic add: no lock, no allocation, so counting
// costs nothing a benchmark can see. The text is built only when scraped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orbia::metrics {

// Latency buckets in seconds, Prometheus' cumulative "le" upper bounds.
inline constexpr std::array<double, 14> kSecondsBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1,    0.25,  0.5,    1,     2.5,  5,     10};

class Histogram {
 public:
  void observe(double seconds);
  // Appends the _bucket, _sum and _count lines; `labels` is "" or `a="b"`.
  void write(std::string& out, std::string_view name, std::string_view labels) const;
  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::array<std::atomic<std::uint64_t>, kSecondsBuckets.size()> buckets_{};  // not cumulative
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Requests of one script (or of everything that is not a script).
struct ScriptStats {
  static constexpr int kFirstStatus = 100;
  std::array<std::atomic<std::uint64_t>, 500> by_status{};  // 100..599
  Histogram latency;
};

class Registry {
 public:
  // The scripts the API serves, named once before serving; the table is not
  // changed afterwards, so it is read without a lock.
  void name_scripts(const std::vector<std::string>& scripts);
  // `script` "" (or unknown): counted as "otros" (files, the manual, ...).
  void observe_request(std::string_view script, int status, double seconds);

  std::atomic<std::int64_t> connected_workstations{0};
  std::atomic<std::int64_t> offline_commands{0};         // commands held for machines that are off
  std::atomic<std::int64_t> receipt_ops_pending{0};      // receipts not yet handed to the store
  std::atomic<std::int64_t> receipt_batches_waiting{0};  // batches handed over, not yet written
  std::atomic<std::uint64_t> store_errors{0};
  Histogram broadcast_fanout;

  // The Prometheus text exposition format, version 0.0.4.
  std::string text() const;

 private:
  ScriptStats& stats_for(std::string_view script);
  std::unordered_map<std::string_view, std::unique_ptr<ScriptStats>> scripts_;
  std::vector<std::unique_ptr<std::string>> names_;
  ScriptStats others_;
};

// The process's registry.
Registry& global();

}  // namespace orbia::metrics
