// The promotion list's items kept rendered from one version of the list to
// the next: a new version reads only the stamps of the store's promotions
// (see PromotionStamp) and renders again only those whose stamp moved, so
// an edit costs one item's rendering and a copy of the others' texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render.h"
#include "store.h"

namespace orbia::api {

struct ListItem {
  store::Id id = 0;
  store::Target destino;  // empty: every workstation
  ItemText text;
};
using ListItems = std::vector<ListItem>;  // in the list's order; never changed once made

class PromotionItems {
 public:
  struct Read {
    std::shared_ptr<const ListItems> items;
    std::size_t rendered = 0;                       // items written anew
    std::chrono::steady_clock::duration reading{};  // of that, in the store
    // The records read, freed with this: after the version is out, since
    // freeing thousands of them takes as long as rendering one.
    std::shared_ptr<const store::PromotionListRead> records;
  };
  // The list as the store holds it now. Not for two threads at once.
  Read read(store::Store& store);

 private:
  struct Known {
    store::PromotionStamp stamp;
    ItemText text;
    std::uint64_t pass = 0;  // the last read that found it
  };
  std::unordered_map<store::Id, Known> known_;
  std::uint64_t pass_ = 0;
};

// The list's answer made of these items: all of them, or those `keep` picks.
std::string list_text_of(const ListItems& items, const std::function<bool(const ListItem&)>& keep = {},
                         std::string memory = {});

}  // namespace orbia::api
