#include "rollout.h"

#include <sodium.h>

#include <array>

namespace orbia::api {

namespace {

bool reaches(const store::Release& r, std::string_view device_id, std::optional<store::Id> sede) {
  if (rollout_slot(device_id, r.id) < r.porcentaje) return true;
  // An empty target adds nobody (Target::reaches would answer everyone).
  return !r.destino.everyone() && r.destino.reaches(device_id, sede);
}

}  // namespace

int rollout_slot(std::string_view device_id, store::Id release_id) {
  const std::string input = std::string(device_id) + "/" + std::to_string(release_id);
  std::array<unsigned char, 8> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  std::uint64_t n = 0;
  for (unsigned char b : digest) n = (n << 8) | b;
  return static_cast<int>(n % 100);
}

bool in_rollout(const store::Release& r, std::string_view device_id, std::optional<store::Id> sede) {
  return r.porcentaje >= 100 || reaches(r, device_id, sede);
}

bool offered_to(const store::Release& r, std::optional<std::string_view> device_id,
                std::optional<store::Id> sede) {
  if (r.estado != "activa") return false;
  if (r.porcentaje >= 100) return true;
  return device_id && reaches(r, *device_id, sede);
}

const store::Release* release_for(const std::vector<store::Release>& newest_first,
                                  std::optional<std::string_view> device_id, std::optional<store::Id> sede) {
  for (const auto& r : newest_first)
    if (offered_to(r, device_id, sede)) return &r;
  return nullptr;
}

std::int64_t audience_of(const store::Release& r, const std::vector<std::string>& device_ids,
                         const std::unordered_map<std::string, store::Id>& site_of) {
  if (r.porcentaje >= 100) return static_cast<std::int64_t>(device_ids.size());
  std::int64_t n = 0;
  for (const auto& id : device_ids) {
    const auto s = site_of.find(id);
    if (reaches(r, id, s == site_of.end() ? std::nullopt : std::optional<store::Id>(s->second))) ++n;
  }
  return n;
}

}  // namespace orbia::api
