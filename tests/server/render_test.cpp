// The list answers written in one pass (promociones.php, get_dispositivos.php)
// against the Json forms they replaced, over a generated store full of
// awkward text: the bytes must be the same, escapes, number spelling and
// replaced invalid UTF-8 included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "promotion_items.h"
#include "render.h"
#include "routes.h"
#include "sqlite_store.h"
#include "time_text.h"

using namespace orbia;
using api::Json;

namespace {

// Every kind of text the two JSON libraries could write differently.
std::vector<std::string> awkward_texts() {
  std::string controls;
  // Covers all 32 codes below 0x20, NUL included, which JSON requires to be escaped. Appending
  // them one by one avoids a literal that would end at the NUL.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += '\x7f';
  // The text with a NUL inside needs its length, 14 bytes, because é takes two. The last entry
  // puts one escape between long runs of plain bytes.
  return {
      "",
      "Oferta \"especial\" de 'verano'",
      "C:\\ruta\\al\\archivo\\",
      "línea\nnueva\ttabulador\rretorno\bretroceso\favance",
      controls,
      std::string("antes\0después", 14),
      "ñandú «hoy» 50 € — ¡sí!",
      "emoji 🎉👍🏽 y 𝄞",
      "separadores \u2028 \u2029 y U+FFFF \xEF\xBF\xBF",
      "</script><b>&amp;</b> / barra",
      "\xF0\x9F\x98",          // cut-off emoji
      "fin cortado \xE2\x82",  // cut-off euro sign
      "\xFF\xFE bytes sueltos \x80",
      "suplente \xED\xA0\x80 solo",  // a UTF-16 surrogate written as UTF-8
      "larga \xC0\xAF forma",        // an overlong "/"
      "fuera de rango \xF4\x90\x80\x80",
      "último válido \xF4\x8F\xBF\xBF",
      std::string(3000, 'x') + "\x1b[1m" + std::string(200, 'y'),
  };
}

// Mixes whole numbers, short fractions, values small or large enough for an exponent, neighbours
// of 1e15, negative zero and fractions that need many digits, since these are where two number
// writers can differ.
const std::vector<double> kIntervals = {1,
                                        5,
                                        10,
                                        86400,
                                        1.5,
                                        0.1,
                                        2.5e-7,
                                        1e20,
                                        123456.789,
                                        1e15,
                                        1e14,
                                        999999999999999.0,
                                        3.0000000000000004,
                                        -0.0,
                                        -3,
                                        1.0 / 3};

// A store in a directory of its own, which lives as long as this object.
struct TempStore {
  std::filesystem::path dir;
  std::unique_ptr<store::SqliteStore> store;
  TempStore() {
    // In memory when the machine has it: thousands of durable writes on a
    // disk would take minutes.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // Held in a std::string because mkdtemp writes the final name into the buffer it is given.
    std::string tmpl = base + "/orbia-render-test-XXXXXX";
    dir = mkdtemp(tmpl.data());
    store::SqliteOptions o;
    o.connections = 2;
    store = std::make_unique<store::SqliteStore>(dir / "orbia.db", o);
  }
  ~TempStore() {
    // The store is destroyed first, so that its database is closed before the directory under it
    // is removed.
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

// Where two texts part, with some of each around it; empty when equal.
std::string difference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  // Ends as the length of the common prefix. When one text is a prefix of the other, this is the
  // length of the shorter one.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // Starts up to 60 bytes before the difference: at byte 1000 the excerpt covers bytes 940 to
  // 1079. The start never passes the end of either text, so substr cannot throw.
  const auto from = at < 60 ? 0 : at - 60;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + "/" +
         std::to_string(actual.size()) + "\nexpected: " + expected.substr(from, 140) +
         "\nactual:   " + actual.substr(from, 140);
}

// Compact output with non-ASCII text left as it is. The replace handler is needed because the
// default one throws on invalid UTF-8, which the awkward texts contain.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// get_dispositivos.php as it was written before, through Json.
Json device_json(const store::Device& d, std::int64_t now_ms) {
  Json j;
  j["device_id"] = d.device_id;
  j["nombre"] = d.nombre;
  // A missing value is written as null, so the key is present for every device.
  j["user_code"] = d.user_code ? Json(*d.user_code) : Json(nullptr);
  j["estado"] = d.online ? "online" : "offline";
  j["ultimo_acceso"] = api::iso_utc(d.ultimo_acceso);
  j["sede_id"] = d.sede_id ? Json(*d.sede_id) : Json(nullptr);
  j["sede"] = d.sede_nombre ? Json(*d.sede_nombre) : Json(nullptr);
  if (d.last_command) {
    const auto& c = *d.last_command;
    // Stored times are in milliseconds and iso_utc is given seconds, hence the division. A step
    // that has not happened yet is null.
    auto shown = [](const std::optional<std::int64_t>& ms) {
      return ms ? Json(api::iso_utc(*ms / 1000)) : Json(nullptr);
    };
    // The state is worked out against now_ms, so a comparison holds only if the other writer gets
    // the same time.
    j["ultimo_comando"] = {{"comando", c.comando},
                           {"estado", c.state(now_ms)},
                           {"enviado_por", c.enviado_por},
                           {"global", c.global},
                           {"fecha", api::iso_utc(c.created_ms / 1000)},
                           {"expira", api::iso_utc(c.expires_ms / 1000)},
                           {"entregado", shown(c.delivered_ms)},
                           {"ejecutado", shown(c.acted_ms)},
                           {"detalle", c.refusal ? Json(*c.refusal) : Json(nullptr)}};
  } else {
    j["ultimo_comando"] = nullptr;
  }
  return j;
}

}  // namespace

// One list is read from the store and given to both writers, so a difference comes from the
// writing and not from the reading.
TEST(Render, PromotionListIsByteForByteTheJsonForm) {
  TempStore t;
  auto& s = *t.store;
  const auto texts = awkward_texts();
  // Wraps around the texts, so any index is valid. The differing multipliers and offsets below put
  // different texts in the fields of one promotion.
  const auto text = [&](std::size_t i) { return texts[i % texts.size()]; };

  std::vector<store::Id> authors, labs;
  for (std::size_t i = 0; i < 6; ++i) {
    store::Id id = 0;
    ASSERT_EQ(
        s.create_user("autor " + std::to_string(i) + " " + text(i * 5), "$argon2id$x", "moderador", &id),
        store::Outcome::Done);
    // Must be saved now: the next call takes the author's id from this variable and writes the
    // laboratory's id over it.
    authors.push_back(id);
    ASSERT_EQ(
        s.create_laboratory("Lab " + std::to_string(i) + text(i * 3), "lab" + std::to_string(i), id, &id),
        store::Outcome::Done);
    labs.push_back(id);
  }

  std::vector<store::Id> sites;
  for (std::size_t i = 0; i < 3; ++i) {
    store::Id id = 0;
    ASSERT_EQ(s.create_site("Sede " + std::to_string(i) + text(i + 2), "sede" + std::to_string(i), &id),
              store::Outcome::Done);
    sites.push_back(id);
  }

  // More than four slices of 1,024: some writer takes two.
  constexpr std::size_t kPromotions = 5000;
  std::vector<store::Id> ids;
  for (std::size_t i = 0; i < kPromotions; ++i) {
    store::NewPromotion p;
    // The number keeps titles distinct even though the texts repeat every 18 promotions.
    p.titulo = text(i) + " #" + std::to_string(i);
    p.mensaje = text(i * 7 + 1) + text(i * 11 + 2);
    // There are 16 intervals against 18 texts, so the same pairing of title text and interval
    // comes back only after 144 promotions.
    p.intervalo_segundos = kIntervals[i % kIntervals.size()];
    p.fijada = i % 5 == 0;
    if (i % 3) p.laboratorio_id = labs[i % labs.size()];
    p.url_externa =
        i % 4 ? text(i + 3) : "https://www.canva.com/design/DAF" + std::to_string(i) + "/view?embed";
    p.schedule.modo_programacion = i % 2 ? "rango" : text(i + 4);
    p.schedule.fecha_inicio = i % 6 ? "2026-01-01" : text(i + 5);
    p.schedule.multiples_fechas = i % 8 ? "[]" : "[{\"inicio\":\"2026-01-01\",\"fin\":\"2026-12-31\"}]";
    p.schedule.meses = text(i + 6);
    p.schedule.dias_semana = i % 9 ? "1,3,5" : "";
    // Remainder 1 gets an image whose third path is empty, remainder 2 one with awkward text in
    // its paths, and the other two none.
    if (i % 4 == 1)
      p.imagen = store::ImagePair{"uploads/promociones/a.webp", "uploads/promociones/a.jpg", ""};
    if (i % 4 == 2) p.imagen = store::ImagePair{text(i), text(i + 1), "uploads/promociones/a-min.webp"};
    p.created_by = authors[i % authors.size()];
    // Some for named workstations or sites, which then carry their target.
    if (i % 7 == 3) p.destino.sedes = {sites[0], sites[i % sites.size()]};
    // When i is also a multiple of 3 both entries are sites[0], so the repeat is cut: 3 keeps one
    // site, while 10 keeps sites 0 and 1.
    if (i % 7 == 3 && sites[0] == sites[i % sites.size()]) p.destino.sedes.resize(1);
    // This can coincide with the sites above: promotion 38 is aimed at both sites and
    // workstations.
    if (i % 11 == 5) p.destino.equipos = {"PC \"caja\" " + std::to_string(i), "pc-" + std::to_string(i)};
    ids.push_back(s.create_promotion(p));
  }
  // A rejection's reason (kept once the author edits it back into the list)
  // and an author that no longer exists.
  for (std::size_t i = 0; i < 40; ++i) {
    // Multiplying by 13 spreads the reports over the list, up to index 507, and no promotion is
    // reported twice.
    const auto report = s.create_report(ids[i * 13], text(i), text(i + 1));
    ASSERT_TRUE(report);
    ASSERT_EQ(s.reject_report(*report, text(i + 2), [](const std::string&) { return std::string("aviso"); }),
              store::Outcome::Done);
    // Only odd rounds are edited back, so 20 of the 40 rejected promotions stay rejected.
    if (i % 2) {
      store::PromotionChange c;
      c.titulo = "editada " + text(i + 3);
      ASSERT_EQ(s.update_promotion(ids[i * 13], c, nullptr), store::Outcome::Done);
    }
  }
  ASSERT_EQ(s.delete_user(authors.back(), authors.front()).kind, store::DeleteUserResult::Kind::Deleted);

  const auto list = s.list_promotions();
  // With 20 left rejected, 4,980 are expected, above the bound of 4,960. This also shows that
  // deleting an author does not take that author's promotions away.
  ASSERT_GT(list.size(), kPromotions - 40);
  Json items = Json::array();
  for (const auto& p : list) items.push_back(api::promotion_json(p));
  const auto expected = dumped(api::ok({{"promociones", std::move(items)}}));
  EXPECT_EQ(difference(expected, api::promotion_list_text(list)), "");

  // The edges on their own, so a failure names the text at fault.
  for (const auto& x : texts) {
    // Built directly and not through the store, with only the title set, so nothing but the
    // writing of this text is tested.
    store::Promotion p;
    p.titulo = x;
    const auto one = dumped(api::ok({{"promociones", Json::array({api::promotion_json(p)})}}));
    // Here non-ASCII characters are escaped too, so the failure message stays readable when the
    // text holds controls or broken bytes.
    EXPECT_EQ(difference(one, api::promotion_list_text({p})), "")
        << Json(x).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  for (double v : kIntervals) {
    store::Promotion p;
    p.intervalo_segundos = v;
    const auto one = dumped(api::ok({{"promociones", Json::array({api::promotion_json(p)})}}));
    EXPECT_EQ(difference(one, api::promotion_list_text({p})), "") << v;
  }
  // The type is spelled out because promotion_list_text is also called with a vector of pointers,
  // and a bare {} would not tell which is meant. The literal also fixes the order of the two keys.
  EXPECT_EQ(api::promotion_list_text(std::vector<store::Promotion>{}),
            R"({"success":true,"promociones":[]})");
}

// The list kept item by item: after each kind of change, the answer made
// of kept and new items is the one written whole from the store, and only
// the items the change touched were written again.
TEST(Render, KeptItemsFollowEveryChange) {
  TempStore t;
  auto& s = *t.store;
  const auto texts = awkward_texts();
  store::Id author = 0, other = 0, lab = 0, lab2 = 0, site = 0;
  ASSERT_EQ(s.create_user("autora", "$argon2id$x", "moderador", &author), store::Outcome::Done);
  ASSERT_EQ(s.create_user("otro", "$argon2id$x", "moderador", &other), store::Outcome::Done);
  ASSERT_EQ(s.create_laboratory("Lab «uno»", "lab uno", author, &lab), store::Outcome::Done);
  ASSERT_EQ(s.create_laboratory("Lab dos", "lab dos", author, &lab2), store::Outcome::Done);
  ASSERT_EQ(s.create_site("Sede norte", "sede norte", &site), store::Outcome::Done);
  // Slices of several writers, and more than a few promotions apart.
  constexpr std::size_t kPromotions = 1200;
  std::vector<store::Id> ids;
  for (std::size_t i = 0; i < kPromotions; ++i) {
    store::NewPromotion p;
    p.titulo = texts[i % texts.size()] + " #" + std::to_string(i);
    p.intervalo_segundos = kIntervals[i % kIntervals.size()];
    // These remainders fix the counts expected later: 120 promotions in each laboratory and, from
    // the author line below, 24 by the second author.
    if (i % 10 == 0) p.laboratorio_id = lab;
    if (i % 10 == 1) p.laboratorio_id = lab2;
    p.created_by = i % 50 == 7 ? other : author;
    if (i == 3) p.destino.sedes = {site};
    ids.push_back(s.create_promotion(p));
  }
  // Must outlive all the checks, because what it keeps from one read is what the next read reuses.
  api::PromotionItems kept;
  // Compares the kept items with a list written afresh from the same store, then checks how many
  // items this read had to write.
  const auto check = [&](std::size_t rendered) {
    const auto read = kept.read(s);
    EXPECT_EQ(difference(api::promotion_list_text(s.list_promotions()), api::list_text_of(*read.items)), "");
    EXPECT_EQ(read.rendered, rendered);
  };
  // The first read has nothing kept and writes all 1,200. The second follows no change, so it must
  // write none.
  check(kPromotions);
  check(0);

  struct Change {
    const char* what;
    std::function<void()> make;
    std::size_t rendered;
  };
  // Only the fields named by the caller are set in the change. The id must belong to a promotion
  // that still exists, or the outcome is not Done.
  const auto edit = [&](store::Id id, store::PromotionChange c) {
    ASSERT_EQ(s.update_promotion(id, c, nullptr), store::Outcome::Done);
  };
  // The order matters, as each change works on what the earlier ones left: the edit that brings a
  // promotion back needs the rejection just before it. Changes that only take an item out of the
  // list expect 0 written.
  const std::vector<Change> changes = {
      {"an edit", [&] { edit(ids[5], {.titulo = "nuevo \"título\""}); }, 1},
      {"a reorder",
       [&] {
         // Both promotions named here get a new position, so two items are written again although
         // their text is untouched.
         ASSERT_EQ(s.save_order({{ids[0], 500}, {ids[1], -1}}), store::Outcome::Done);
       },
       2},
      {"a renamed laboratory",
       [&] {
         // The name appears in the items of that laboratory, so one change to it rewrites all 120
         // of them.
         ASSERT_EQ(s.rename_laboratory(lab, "Lab renombrado", "lab renombrado", std::nullopt),
                   store::Outcome::Done);
       },
       kPromotions / 10},
      {"a new target",
       [&] {
         edit(ids[8], {.destino = store::Target{{site}, {}}});
       },
       1},
      {"a target dropped", [&] { edit(ids[3], {.destino = store::Target{}}); }, 1},
      {"a deleted author",
       [&] { ASSERT_EQ(s.delete_user(other, author).kind, store::DeleteUserResult::Kind::Deleted); },
       kPromotions / 50},
      {"a deleted promotion", [&] { ASSERT_TRUE(s.delete_promotion(ids[9])); }, 0},
      {"a rejected promotion",
       [&] {
         const auto report = s.create_report(ids[11], "motivo", "");
         ASSERT_TRUE(report);
         ASSERT_EQ(s.reject_report(*report, "no", [](const std::string&) { return std::string("aviso"); }),
                   store::Outcome::Done);
       },
       0},
      {"the rejected one edited back", [&] { edit(ids[11], {.mensaje = "corregida"}); }, 1},
      {"a new promotion",
       [&] {
         store::NewPromotion p;
         p.titulo = "la última";
         p.created_by = author;
         ids.push_back(s.create_promotion(p));
       },
       1},
      {"many edits at once",
       [&] {
         // Edits ids[20] to ids[139], clear of the deleted ids[9]. All 120 edits come before a
         // single read, which must pick up every one.
         for (std::size_t i = 20; i < 20 + kPromotions / 10; ++i) edit(ids[i], {.fijada = 1});
       },
       kPromotions / 10},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT inside make returns from that lambda and not from the test, so the check
    // still runs. The trace above names the change.
    c.make();
    check(c.rendered);
  }

  // Some of the items, as one workstation's list is made of them.
  const auto read = kept.read(s);
  const auto all = s.list_promotions();
  std::vector<const store::Promotion*> some;
  // The pointers refer into all, which must stay alive and unmodified while some is in use.
  for (const auto& p : all)
    if (p.id % 3 == 0 || !p.destino.everyone()) some.push_back(&p);
  ASSERT_GT(some.size(), 1u);
  EXPECT_EQ(difference(api::promotion_list_text(some), api::list_text_of(*read.items,
                                                                         [](const api::ListItem& i) {
                                                                           // This has to be the same condition as the one that
                                                                           // filled some, or the two lists would differ through
                                                                           // selection and not through writing.
                                                                           return i.id % 3 == 0 ||
                                                                                  !i.destino.everyone();
                                                                         })),
            "");
}

TEST(Render, DeviceListIsByteForByteTheJsonForm) {
  TempStore t;
  auto& s = *t.store;
  const auto texts = awkward_texts();
  const auto text = [&](std::size_t i) { return texts[i % texts.size()]; };
  // Taken once and used for the commands' times and for both writers, so a command cannot expire
  // between the two renderings.
  const auto now = store::unix_now_ms();

  constexpr std::size_t kDevices = 2000;
  std::vector<store::ReceiptOp> ops;
  for (std::size_t i = 0; i < kDevices; ++i) {
    const auto id = "pc-" + std::to_string(i);
    // Kept in a named string because the optional passed below holds only a view of it.
    const auto code = text(i + 1);
    s.upsert_device(id, text(i) + std::to_string(i),
                    i % 3 ? std::optional<std::string_view>(code) : std::nullopt);
    if (i % 4 == 0) s.device_connected(id, text(i), std::nullopt);
    // Odd devices get no command, which covers the null form of ultimo_comando.
    if (i % 2) continue;
    store::ReceiptOp op;
    op.kind = store::ReceiptOp::Kind::NewCommand;
    op.command.key = "k" + std::to_string(i);
    op.command.device_id = id;
    op.command.comando = i % 4 ? "exit" : text(i + 2);
    op.command.sent_by = text(i + 3);
    op.command.global = i % 3 == 0;
    op.command.created_ms = now - 60000 - static_cast<std::int64_t>(i);
    // Some already past their time: "expirado".
    op.command.expires_ms = i % 10 == 0 ? now - 1000 : now + 3600000;
    // Delivery is set independently of the outcome below: command 2 is delivered with no outcome,
    // command 4 acted on with no delivery time, and command 20 has both and is past its time.
    if (i % 6 == 2) op.command.delivered_ms = now - 30000;
    ops.push_back(op);
    store::ReceiptOp after;
    // The key ties this receipt to its command, which was pushed just before it, so the batch
    // holds them in the order they happened.
    after.key = op.command.key;
    after.at = now - 10000;
    // Of each eight devices, number 4 acts and number 6 refuses with a reason. Numbers 0 and 2 are
    // left without an outcome.
    if (i % 8 == 4) {
      after.kind = store::ReceiptOp::Kind::Acted;
      ops.push_back(after);
    } else if (i % 8 == 6) {
      after.kind = store::ReceiptOp::Kind::Refused;
      after.text = text(i + 4);
      ops.push_back(after);
    }
  }
  // One batch of 1,500 operations: 1,000 commands, 250 acted on and 250 refused.
  s.apply_receipts(ops);
  // Some in a site, named awkwardly too.
  store::Id site = 0;
  ASSERT_EQ(s.create_site("Sede \"Centro\" " + text(3), "sede centro", &site), store::Outcome::Done);
  std::vector<std::string> placed;
  // Every fifth device is placed, 400 in all, so the list holds both named sites and null ones.
  for (std::size_t i = 0; i < kDevices; i += 5) placed.push_back("pc-" + std::to_string(i));
  std::int64_t changed = 0;
  ASSERT_EQ(s.assign_site(placed, site, &changed), store::Outcome::Done);

  const auto list = s.list_devices();
  ASSERT_EQ(list.size(), kDevices);
  Json items = Json::array();
  for (const auto& d : list) items.push_back(device_json(d, now));
  const auto expected = dumped(api::ok({{"dispositivos", std::move(items)}}));
  EXPECT_EQ(difference(expected, api::device_list_text(list, now)), "");
}
