// Proof of view: workstations post the impressions they counted, in batches;
// administrators read the statistics.
#include "clock.h"
#include "field_labels.h"
#include "routes.h"
#include "time_text.h"

namespace orbia::api {

namespace {

// Checked before the loop, so an oversized list is refused without examining its entries; exactly
// 500 entries still pass.
constexpr std::size_t kMaxBatchEntries = 500;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
// Workstations keep a batch they could not send for at most this long.
constexpr std::int64_t kOldestHour = 400 * kDay;
// Counts both end dates: `hasta` may lie at most 399 days after `desde`.
constexpr std::int64_t kMaxRangeDays = 400;

// Reads one integer field of entry `at`, with both bounds inclusive. The index is zero-based, so
// the message adds 1. A missing field, a string or a fraction such as 5.0 fails the type test
// before any conversion. An unsigned value above INT64_MAX turns negative on conversion and falls
// below `lo`, because callers here pass positive or zero lower bounds.
std::int64_t whole(const nlohmann::json& e, const char* name, std::int64_t lo, std::int64_t hi,
                   std::size_t at) {
  auto it = e.find(name);
  if (it == e.end() || !it->is_number_integer() || it->get<std::int64_t>() < lo ||
      it->get<std::int64_t>() > hi)
    throw ApiError(400, "La impresión " + std::to_string(at + 1) + " tiene un campo " + name + " no válido.");
  return it->get<std::int64_t>();
}

// Validates the whole batch before calling the store, so one bad entry rejects the request and
// nothing from it is recorded. An empty array passes and reaches the store with no entries.
Json record_impressions(Context& ctx) {
  const auto device = identifier_field(ctx.in, "device_id");
  const auto batch = identifier_field(ctx.in, "lote");
  const auto text = ctx.in.text("impresiones");
  // With exceptions off, malformed or missing text gives a discarded value, which is not an array,
  // so the next check answers both with a 400.
  nlohmann::json list = nlohmann::json::parse(text.value_or(""), nullptr, false);
  if (!list.is_array()) throw ApiError(400, "Las impresiones deben ser una lista.");
  if (list.size() > kMaxBatchEntries)
    throw ApiError(400, "Un lote admite como mucho " + std::to_string(kMaxBatchEntries) + " impresiones.");
  // Read once, so that every entry is judged against the same time window.
  const auto now = store::unix_now();
  std::vector<store::ImpressionEntry> entries;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    if (!e.is_object()) throw ApiError(400, "La impresión " + std::to_string(i + 1) + " no es un objeto.");
    store::ImpressionEntry entry;
    entry.promocion_id = whole(e, "promocion_id", 1, INT64_MAX, i);
    // Accepts up to one hour ahead of the server's clock, which leaves room for a workstation
    // whose clock runs fast.
    entry.hora = whole(e, "hora", now - kOldestHour, now + kHour, i);
    // Hours are Unix seconds on an exact boundary: 7200 passes, 7260 leaves a remainder of 60 and
    // is refused.
    if (entry.hora % kHour != 0)
      throw ApiError(400, "La impresión " + std::to_string(i + 1) + " no empieza en una hora exacta.");
    entry.impresiones = whole(e, "impresiones", 0, 100000, i);
    auto s = e.find("segundos");
    // Fractions are allowed here, unlike the integer fields. The type test must precede
    // `get<double>()`, which throws on a non-number.
    if (s == e.end() || !s->is_number() || s->get<double>() < 0 || s->get<double>() > kHour)
      throw ApiError(400, "La impresión " + std::to_string(i + 1) + " tiene un campo segundos no válido.");
    entry.segundos = s->get<double>();
    entries.push_back(entry);
  }
  const auto r = ctx.s.store.record_impressions(device, batch, entries);
  return ok({{"message", r.duplicate ? "Lote ya recibido." : "Impresiones registradas."},
             {"duplicado", r.duplicate},
             {"registradas", r.stored},
             {"ignoradas", r.ignored}});
}

// A "YYYY-MM-DD" as the start of that day in Guatemala (store::kStatsDayStart).
std::int64_t local_day(const Input& in, const char* name) {
  const auto v = trim(in.optional_text(name, 20));
  // The length is tested first, so the indexing stays in range. A missing field arrives as empty
  // text and fails here too.
  const bool shaped = v.size() == 10 && v[4] == '-' && v[7] == '-';
  // Local midnight is 06:00 UTC, so "1970-01-02" becomes 108000 seconds.
  auto ms = shaped ? parse_iso_ms(v + "T00:00:00-06:00") : std::nullopt;
  if (!ms) throw ApiError(400, field_sentence(name, "debe", "deben", " ser una fecha AAAA-MM-DD."));
  return *ms / 1000;
}

}  // namespace

LocalPeriod local_period(const Input& in) {
  // `hasta` is included in full by moving the end to the next local midnight; `to` itself is
  // exclusive. Equal dates therefore span 86400 seconds.
  LocalPeriod p{local_day(in, "desde"), local_day(in, "hasta") + kDay};
  // A final date one day before the initial one gives `to == from`, hence `<=`.
  if (p.to <= p.from) throw ApiError(400, "La fecha final es anterior a la inicial.");
  if ((p.to - p.from) / kDay > kMaxRangeDays)
    throw ApiError(400, "El periodo admite como mucho " + std::to_string(kMaxRangeDays) + " días.");
  return p;
}

namespace {

Json statistics(Context& ctx) {
  store::StatsQuery q;
  const auto period = local_period(ctx.in);
  q.from = period.from;
  q.to = period.to;
  const auto by = trim(ctx.in.optional_text("agrupar", 20));
  // Without `agrupar`, the results are grouped by laboratory; unknown values are refused instead
  // of falling back.
  if (by.empty() || by == "laboratorio")
    q.by = store::StatsGrouping::Laboratory;
  else if (by == "promocion")
    q.by = store::StatsGrouping::Promotion;
  else if (by == "equipo")
    q.by = store::StatsGrouping::Device;
  else if (by == "sede")
    q.by = store::StatsGrouping::Site;
  else
    throw ApiError(400, "La agrupación debe ser por laboratorio, promoción, sede o equipo.");
  q.laboratorio_id = ctx.in.optional_id("laboratorio_id");
  // One day is drawn by the hour, longer ranges by the day.
  q.hourly_series = q.to - q.from == kDay;
  const auto a = ctx.s.store.impression_stats(q);
  Json groups = Json::array();
  for (const auto& g : a.grupos)
    groups.push_back({{"clave", g.clave},
                      {"nombre", g.nombre},
                      {"laboratorio", g.laboratorio},
                      {"impresiones", g.impresiones},
                      {"equipos", g.equipos},
                      {"horas", g.segundos / kHour}});
  Json series = Json::array();
  for (const auto& p : a.serie)
    series.push_back(
        {{"inicio", iso_utc(p.inicio)}, {"impresiones", p.impresiones}, {"horas", p.segundos / kHour}});
  // `hasta` goes out as the exclusive end, so a one-day query reports 06:00 UTC of the following
  // day.
  return ok({{"desde", iso_utc(q.from)},
             {"hasta", iso_utc(q.to)},
             {"intervalo", q.hourly_series ? "hora" : "dia"},
             {"impresiones", a.impresiones},
             {"equipos", a.equipos},
             {"horas", a.segundos / kHour},
             {"grupos", std::move(groups)},
             {"serie", std::move(series)}});
}

}  // namespace

void add_stats_routes(RouteTable& t, const Config& c) {
  const auto small = c.max_form_bytes;
  // Posted by workstations, which identify themselves by their id as they do
  // when they register.
  t["registrar_impresiones.php"] = {{{"POST", {Access::Public, record_impressions}}}, small};
  t["get_estadisticas.php"] = {{{"GET", {Access::Admin, statistics}}}, small};
}

}  // namespace orbia::api
