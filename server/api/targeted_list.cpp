/*
 * Builds and caches the promotion lists of workstations when some promotions are targeted.
 * Workstations reached by the same targeted promotions share one answer, kept in the index of the
 * list version it was made from. The first request for a set gets a plain answer at once and
 * queues a job; a single worker thread then swaps in the compressed form for later requests.
 * `mutex_` guards the queue and the stop flag, while each index has its own mutex for its answers.
 */
#include "targeted_list.h"

#include <algorithm>

#include "list_cache.h"
#include "log.h"

namespace orbia::api {

namespace {

// Distinct answers kept at once: far more than an organisation's sites; a
// flood of made-up targets cannot grow the cache past it.
constexpr std::size_t kMaxAnswers = 4096;

}  // namespace

std::shared_ptr<const TargetIndex> index_targets(store::Store& store,
                                                 std::shared_ptr<const ListItems> items) {
  auto index = std::make_shared<TargetIndex>();
  for (std::size_t i = 0; i < items->size(); ++i)
    if (!(*items)[i].destino.everyone()) index->targeted.push_back(i);
  // No index at all tells `encoded_for()` that the common text suits everyone, and saves reading
  // the device sites.
  if (index->targeted.empty()) return nullptr;
  for (auto& d : store.device_sites()) index->site_of.emplace(std::move(d.device_id), d.sede_id);
  index->items = std::move(items);
  return index;
}

TargetedPromotionLists::~TargetedPromotionLists() {
  {
    // Set under the mutex so the worker cannot miss it between testing its condition and going to
    // sleep. The join comes after the lock is released, because the worker needs the mutex to
    // leave its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const EncodedText> TargetedPromotionLists::encoded_for(store::Store& store,
                                                                       PromotionListCache& all,
                                                                       std::string_view device_id) {
  // `index` refers into `version`, which therefore has to stay in scope until the end.
  const auto version = all.current(store);
  const auto& index = version->targets;
  if (!index) return version->text;
  std::optional<store::Id> sede;
  // A device the store does not know goes on without a site.
  if (auto s = index->site_of.find(std::string(device_id)); s != index->site_of.end()) sede = s->second;
  // The key is the set of targeted promotions that reach this device. If 1 is for everyone and 4
  // and 7 are targeted, a device reached by 7 alone has key {7} and a list of 1 and 7. An empty
  // key is valid too.
  std::vector<store::Id> key;
  const auto& items = *index->items;
  for (const auto i : index->targeted)
    if (items[i].destino.reaches(device_id, sede)) key.push_back(items[i].id);
  {
    std::shared_lock lock(index->mutex);
    if (auto known = index->answers.find(key); known != index->answers.end()) return known->second;
  }
  // The items are rendered already: this is a copy of their texts, made
  // outside any lock; two first requests for one set may both make it.
  auto plain = encode_identity(list_text_of(items, [&](const ListItem& item) {
    return item.destino.everyone() || std::binary_search(key.begin(), key.end(), item.id);
  }));
  {
    std::unique_lock lock(index->mutex);
    // Another request may have stored the same set since the shared lock was released; its answer
    // is used and no second job is queued.
    if (auto known = index->answers.find(key); known != index->answers.end()) return known->second;
    // Emptied before the insert, so the limit holds; sets asked for again are simply rebuilt.
    if (index->answers.size() >= kMaxAnswers) index->answers.clear();
    index->answers.emplace(key, plain);
  }
  compress({index, std::move(key), plain});
  return plain;
}

void TargetedPromotionLists::compress(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // The worker starts with the first job, so a server without targeted promotions never has one.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void TargetedPromotionLists::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // Checked before the queue, so jobs still waiting at shutdown are dropped; their answers just
    // stay plain.
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Compression runs unlocked so that requests queueing new jobs do not wait for it.
    lock.unlock();
    try {
      auto full = encode_compressed(*job.plain);
      std::unique_lock answers(job.index->mutex);
      // Replaced only while that answer is still the one kept.
      if (auto a = job.index->answers.find(job.key); a != job.index->answers.end() && a->second == job.plain)
        a->second = std::move(full);
    } catch (const std::exception& e) {
      log_event("error", {{"event", "targeted_list_compression_failed"}, {"error", e.what()}});
    }
    lock.lock();
  }
}

}  // namespace orbia::api
