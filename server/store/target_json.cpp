#include "store/target_json.h"

#include <algorithm>
#include <set>
#include <string>

namespace orbia {

namespace {

bool device_id_ok(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return !s.empty() && s.size() <= kMaxTargetDeviceId &&
         std::none_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<store::Target> refused(TargetRefusal* why, TargetRefusal reason) {
  *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<store::Target> read_target(const nlohmann::json& value, TargetRefusal* why) {
  *why = TargetRefusal::None;
  if (!value.is_object()) return refused(why, TargetRefusal::NotObject);
  std::set<store::Id> sedes;
  std::set<std::string> equipos;
  if (auto it = value.find("sedes"); it != value.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxTargetSites) return refused(why, TargetRefusal::BadSites);
    for (const auto& v : *it) {
      if (!v.is_number_integer() || v.get<std::int64_t>() <= 0) return refused(why, TargetRefusal::BadSites);
      sedes.insert(v.get<std::int64_t>());
    }
  }
  if (auto it = value.find("equipos"); it != value.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxTargetDevices) return refused(why, TargetRefusal::BadDevices);
    for (const auto& v : *it) {
      if (!device_id_ok(v)) return refused(why, TargetRefusal::BadDevices);
      equipos.insert(v.get<std::string>());
    }
  }
  if (sedes.empty() && equipos.empty()) return refused(why, TargetRefusal::Empty);
  store::Target t;
  t.sedes.assign(sedes.begin(), sedes.end());
  t.equipos.assign(equipos.begin(), equipos.end());
  return t;
}

}  // namespace orbia
