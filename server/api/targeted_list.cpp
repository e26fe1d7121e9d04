#include "targeted_list.h"

#include <algorithm>

#include "render.h"
#include "routes.h"

namespace orbia::api {

namespace {

// Distinct answers kept at once: far more than an organisation's sites; a
// flood of made-up targets cannot grow the cache past it.
constexpr std::size_t kMaxAnswers = 4096;

}  // namespace

void TargetedPromotionLists::rebuild(store::Store& store, std::uint64_t generation) {
  promotions_ = store.list_promotions();
  targeted_.clear();
  for (const auto& p : promotions_)
    if (!p.destino.everyone()) targeted_.push_back(&p);
  site_of_.clear();
  for (auto& d : store.device_sites()) site_of_.emplace(std::move(d.device_id), d.sede_id);
  answers_.clear();
  generation_ = generation;
}

std::shared_ptr<const EncodedText> TargetedPromotionLists::encoded_for(store::Store& store,
                                                                       PromotionListCache& all,
                                                                       std::string_view device_id) {
  std::unique_lock lock(mutex_);
  // Read the generation before the list, as the shared cache does: a write
  // in between leaves an older number, and the next request rebuilds.
  const auto generation = all.generation(store);
  if (generation_ != generation) rebuild(store, generation);
  if (targeted_.empty()) {
    lock.unlock();
    return all.encoded(store);
  }
  std::optional<store::Id> sede;
  if (auto s = site_of_.find(std::string(device_id)); s != site_of_.end()) sede = s->second;
  std::vector<store::Id> key;
  for (const auto* p : targeted_)
    if (p->destino.reaches(device_id, sede)) key.push_back(p->id);
  if (auto known = answers_.find(key); known != answers_.end()) return known->second;
  std::vector<const store::Promotion*> list;
  for (const auto& p : promotions_)
    if (p.destino.everyone() || std::binary_search(key.begin(), key.end(), p.id)) list.push_back(&p);
  auto body = encode_compressed(*encode_identity(promotion_list_text(list)));
  if (answers_.size() >= kMaxAnswers) answers_.clear();
  answers_.emplace(std::move(key), body);
  return body;
}

}  // namespace orbia::api
