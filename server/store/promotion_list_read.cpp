#include "store.h"

namespace orbia::store {

PromotionListRead Store::read_promotion_list(const std::function<bool(const PromotionStamp&)>&) {
  PromotionListRead out;
  out.full = list_promotions();
  out.list.reserve(out.full.size());
  for (const auto& p : out.full)
    out.list.push_back(
        {p.id, p.version, p.orden, p.updated_at, p.laboratorio_id, 0, p.created_by, p.destino});
  return out;
}

}  // namespace orbia::store
