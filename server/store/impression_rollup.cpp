/*
 * Cuts time into the statistics' days and folds daily rows into one answer. StatsFold::add sums
 * each row's figures and joins its reach bitmap; take then turns the bitmaps into workstation
 * counts and moves the answer out, so it is called once, after the last add. group_by_site and
 * sort_groups work on groups already summed.
 */
#include "impression_rollup.h"

#include <algorithm>

namespace orbia::store {

std::int64_t day_of(std::int64_t t) {
  const auto since = t - kStatsDayStart;
  // Integer division rounds towards zero, so times before the first day start are rounded down by
  // hand: t = 0 gives since = -21600 and days = -1, hence -64800.
  const auto days =
      since >= 0 ? since / kStatsDaySeconds : -((-since + kStatsDaySeconds - 1) / kStatsDaySeconds);
  return kStatsDayStart + days * kStatsDaySeconds;
}

void set_bit(std::string& bits, std::int64_t n) {
  // n must not be negative. Bit 10 lands in byte 1 with value 4, and a shorter string first grows
  // with zero bytes.
  const auto byte = static_cast<std::size_t>(n / 8);
  if (bits.size() <= byte) bits.resize(byte + 1, '\0');
  bits[byte] = static_cast<char>(static_cast<unsigned char>(bits[byte]) | (1u << (n % 8)));
}

void or_into(std::string& into, std::string_view bits) {
  if (into.size() < bits.size()) into.resize(bits.size(), '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) into[i] = static_cast<char>(into[i] | bits[i]);
}

std::int64_t count_bits(const std::string& bits) {
  std::int64_t n = 0;
  for (unsigned char c : bits) n += __builtin_popcount(c);
  return n;
}

void StatsFold::add(const DayRow& row) {
  a_.impresiones += row.impresiones;
  a_.segundos += row.segundos;
  // Joined rather than added: a workstation present on three days is the same bit each time and
  // counts once.
  or_into(reach_, row.equipos);
  auto& p = days_[row.dia];
  p.impresiones += row.impresiones;
  p.segundos += row.segundos;
  // Workstations and sites are grouped from the workstations' own rows.
  if (q_.by == StatsGrouping::Device || q_.by == StatsGrouping::Site) return;
  std::string key;
  if (q_.by == StatsGrouping::Promotion)
    key = std::to_string(row.promocion_id);
  else
    key = row.laboratorio_id ? std::to_string(*row.laboratorio_id) : "";
  // The first row seen for a key names its group; a different title in a later row changes
  // nothing.
  auto [it, fresh] = groups_.try_emplace(key);
  auto& g = it->second;
  if (fresh) {
    g.g.clave = key;
    if (q_.by == StatsGrouping::Promotion) {
      g.g.nombre = row.titulo;
      g.g.laboratorio = row.laboratorio;
    } else {
      g.g.nombre = row.laboratorio.empty() ? "Sin laboratorio" : row.laboratorio;
    }
  }
  g.g.impresiones += row.impresiones;
  g.g.segundos += row.segundos;
  or_into(g.reach, row.equipos);
}

StatsAnswer StatsFold::take() {
  a_.equipos = count_bits(reach_);
  if (q_.by != StatsGrouping::Device && q_.by != StatsGrouping::Site) {
    for (auto& [key, g] : groups_) {
      g.g.equipos = count_bits(g.reach);
      a_.grupos.push_back(std::move(g.g));
    }
  }
  if (!q_.hourly_series) {
    for (const auto& [day, p] : days_) a_.serie.push_back({day, p.impresiones, p.segundos});
  }
  return std::move(a_);
}

std::vector<StatsGroup> group_by_site(std::vector<StatsGroup> devices, const SiteOfDevice& site_of) {
  std::map<std::string, StatsGroup> sites;
  for (const auto& d : devices) {
    auto found = site_of.find(d.clave);
    const auto& [key, name] =
        found != site_of.end() ? found->second : std::pair<std::string, std::string>{"", "Sin sede"};
    auto [it, fresh] = sites.try_emplace(key);
    auto& g = it->second;
    if (fresh) {
      g.clave = key;
      g.nombre = name;
    }
    g.impresiones += d.impresiones;
    // A plain sum, with no bitmap to join: each entry stands for one workstation.
    g.equipos += d.equipos;
    g.segundos += d.segundos;
  }
  std::vector<StatsGroup> out;
  for (auto& [key, g] : sites) out.push_back(std::move(g));
  return out;
}

void sort_groups(StatsAnswer& a) {
  std::sort(a.grupos.begin(), a.grupos.end(), [](const StatsGroup& x, const StatsGroup& y) {
    return x.impresiones != y.impresiones ? x.impresiones > y.impresiones : x.nombre < y.nombre;
  });
}

}  // namespace orbia::store
