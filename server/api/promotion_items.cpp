/*
 * Keeps each promotion's rendered text between reads, keyed by id and guarded by its stamp. A read
 * passes the store a test for stamps already held, renders the full rows that come back, then
 * walks the stamps in list order to build the items. Entries absent from that walk are dropped at
 * the end.
 */
#include "promotion_items.h"

#include <stdexcept>
#include <string_view>

#include "render.h"

namespace orbia::api {

PromotionItems::Read PromotionItems::read(store::Store& store) {
  const auto began = std::chrono::steady_clock::now();
  std::function<bool(const store::PromotionStamp&)> known;
  if (!known_.empty()) {
    known = [this](const store::PromotionStamp& s) {
      const auto k = known_.find(s.id);
      return k != known_.end() && k->second.stamp == s;
    };
  }
  auto records = std::make_shared<store::PromotionListRead>(store.read_promotion_list(known));
  auto& stored = *records;
  const auto reading = std::chrono::steady_clock::now() - began;
  std::vector<const store::Promotion*> changed;
  changed.reserve(stored.full.size());
  for (const auto& p : stored.full) changed.push_back(&p);
  auto texts = promotion_item_texts(changed);
  std::unordered_map<store::Id, ItemText> fresh;
  fresh.reserve(texts.size());
  // Texts come back in the order of the rows passed in, so index i pairs each with its id.
  for (std::size_t i = 0; i < texts.size(); ++i) fresh.emplace(stored.full[i].id, std::move(texts[i]));

  const auto pass = ++pass_;
  known_.reserve(stored.list.size());
  auto items = std::make_shared<ListItems>();
  items->reserve(stored.list.size());
  for (auto& s : stored.list) {
    auto& k = known_[s.id];
    if (auto f = fresh.find(s.id); f != fresh.end()) {
      k.text = f->second;
    } else if (!k.text.owner || !(k.stamp == s)) {
      // The store sent neither its row nor a stamp this reader holds.
      throw std::runtime_error("la lista de promociones cambió mientras se leía");
    }
    // After this move `s` may be emptied, so the item below is built from k.stamp.
    if (!(k.stamp == s)) k.stamp = std::move(s);
    k.pass = pass;
    items->push_back({k.stamp.id, k.stamp.destino, k.text});
  }
  // Entries not marked in this pass belong to promotions no longer listed.
  std::erase_if(known_, [pass](const auto& k) { return k.second.pass != pass; });
  return {std::move(items), fresh.size(), reading, std::move(records)};
}

std::string list_text_of(const ListItems& items, const std::function<bool(const ListItem&)>& keep,
                         std::string memory) {
  // Views into the items' texts, so `items` must stay alive until the join has copied them.
  std::vector<std::string_view> texts;
  texts.reserve(items.size());
  for (const auto& i : items)
    if (!keep || keep(i)) texts.emplace_back(i.text.text);
  return promotion_list_joined(texts, std::move(memory));
}

}  // namespace orbia::api
