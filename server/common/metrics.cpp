#include "common/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orbia::metrics {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void append_number(std::string& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void gauge(std::string& out, std::string_view name, std::string_view help, std::int64_t v) {
  header(out, name, "gauge", help);
  out.append(name).append(" ").append(std::to_string(v)).append("\n");
}

}  // namespace

void Histogram::observe(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  std::size_t i = 0;
  while (i < kSecondsBuckets.size() && seconds > kSecondsBuckets[i]) ++i;
  if (i < kSecondsBuckets.size()) buckets_[i].fetch_add(1, kRelaxed);
  count_.fetch_add(1, kRelaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(std::llround(seconds * 1e9)), kRelaxed);
}

void Histogram::write(std::string& out, std::string_view name, std::string_view labels) const {
  // Observations landing while this is written may be in one line and not
  // the next; +Inf and the count are kept at least the last bucket's total,
  // so the series stays cumulative.
  std::uint64_t cumulative = 0;
  const std::string sep = labels.empty() ? "" : ",";
  for (std::size_t i = 0; i < kSecondsBuckets.size(); ++i) {
    cumulative += buckets_[i].load(kRelaxed);
    out.append(name).append("_bucket{").append(labels).append(sep).append("le=\"");
    append_number(out, kSecondsBuckets[i]);
    out.append("\"} ");
    append_number(out, cumulative);
    out.append("\n");
  }
  const auto count = std::max(count_.load(kRelaxed), cumulative);
  out.append(name).append("_bucket{").append(labels).append(sep).append("le=\"+Inf\"} ");
  append_number(out, count);
  out.append("\n").append(name).append("_sum");
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ");
  append_number(out, static_cast<double>(sum_ns_.load(kRelaxed)) / 1e9);
  out.append("\n").append(name).append("_count");
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ");
  append_number(out, count);
  out.append("\n");
}

void Registry::name_scripts(const std::vector<std::string>& scripts) {
  for (const auto& s : scripts) {
    if (scripts_.count(s)) continue;
    names_.push_back(std::make_unique<std::string>(s));
    scripts_.emplace(*names_.back(), std::make_unique<ScriptStats>());
  }
}

ScriptStats& Registry::stats_for(std::string_view script) {
  const auto it = scripts_.find(script);
  return it == scripts_.end() ? others_ : *it->second;
}

void Registry::observe_request(std::string_view script, int status, double seconds) {
  auto& s = stats_for(script);
  const int slot = status - ScriptStats::kFirstStatus;
  if (slot >= 0 && slot < static_cast<int>(s.by_status.size())) s.by_status[slot].fetch_add(1, kRelaxed);
  s.latency.observe(seconds);
}

std::string Registry::text() const {
  std::string out;
  out.reserve(16384);
  // Script names are this program's own ("[A-Za-z0-9_]+.php"): nothing to escape.
  std::vector<std::pair<std::string_view, const ScriptStats*>> all;
  for (const auto& [name, stats] : scripts_) all.emplace_back(name, stats.get());
  std::sort(all.begin(), all.end());
  all.emplace_back("otros", &others_);

  header(out, "orbia_http_requests_total", "counter", "HTTP requests answered, by API script and status.");
  for (const auto& [name, stats] : all) {
    for (std::size_t i = 0; i < stats->by_status.size(); ++i) {
      const auto n = stats->by_status[i].load(kRelaxed);
      if (n == 0) continue;
      out.append("orbia_http_requests_total{script=\"").append(name).append("\",status=\"");
      out.append(std::to_string(i + ScriptStats::kFirstStatus)).append("\"} ");
      append_number(out, n);
      out.append("\n");
    }
  }
  header(out, "orbia_http_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer's last, by API script.");
  for (const auto& [name, stats] : all) {
    if (stats->latency.count() == 0) continue;
    stats->latency.write(out, "orbia_http_request_duration_seconds", "script=\"" + std::string(name) + "\"");
  }
  gauge(out, "orbia_connected_workstations", "Workstations bound to a realtime connection now.",
        connected_workstations.load(kRelaxed));
  gauge(out, "orbia_offline_command_queue", "Commands held for workstations that are off.",
        offline_commands.load(kRelaxed));
  gauge(out, "orbia_receipt_ops_pending", "Delivery receipts waiting for the next batch.",
        receipt_ops_pending.load(kRelaxed));
  gauge(out, "orbia_receipt_batches_waiting", "Receipt batches handed to the store and not yet written.",
        receipt_batches_waiting.load(kRelaxed));
  header(out, "orbia_broadcast_fanout_seconds", "histogram",
         "Time to hand an alert or a command to every connected workstation.");
  broadcast_fanout.write(out, "orbia_broadcast_fanout_seconds", "");
  header(out, "orbia_store_errors_total", "counter",
         "Store operations that failed (constraint refusals aside).");
  out.append("orbia_store_errors_total ");
  append_number(out, store_errors.load(kRelaxed));
  out.append("\n");
  return out;
}

Registry& global() {
  static Registry registry;
  return registry;
}

}  // namespace orbia::metrics
