// The store's own rules that the HTTP tests cannot reach directly: session
// lifetime arithmetic and device presence as the realtime relay reports it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "session_tokens.h"
#include "sqlite_store.h"

using namespace orbia::store;

namespace {

struct TempStore {
  std::filesystem::path dir;
  std::unique_ptr<SqliteStore> store;
  TempStore() {
    char tmpl[] = "/tmp/orbia-store-test-XXXXXX";
    dir = mkdtemp(tmpl);
    SqliteOptions o;
    o.connections = 2;
    o.session_ttl_seconds = 100;
    store = std::make_unique<SqliteStore>(dir / "orbia.db", o);
  }
  ~TempStore() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

Device device(SqliteStore& s, const std::string& id) {
  for (auto& d : s.list_devices())
    if (d.device_id == id) return d;
  ADD_FAILURE() << "no device " << id;
  return {};
}

}  // namespace

TEST(Store, SessionsExpireAreExtendedWhileUsedAndCanBeRevoked) {
  TempStore t;
  Id uid = 0;
  ASSERT_EQ(t.store->create_user("ana", "$argon2id$x", "moderador", &uid), Outcome::Done);
  const auto token = new_session_token();
  const auto digest = token_digest(token);
  EXPECT_NE(digest, token);
  const std::int64_t now = unix_now();
  t.store->create_session(uid, digest, now + 100);

  // Live: the token as the client holds it resolves to the account.
  auto who = t.store->resolve_session(token);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->user_id, uid);
  EXPECT_EQ(who->username, "ana");
  EXPECT_TRUE(who->is_staff());
  EXPECT_FALSE(who->is_admin());

  // Used with more than half its life left: not extended, so it runs out on time.
  EXPECT_TRUE(t.store->resolve_session_digest(digest, now + 40, 100, 50).has_value());
  EXPECT_FALSE(t.store->resolve_session_digest(digest, now + 100, 100, 50).has_value());
  // Used late in its life: extended by a whole lifetime from then.
  t.store->create_session(uid, token_digest("second"), now + 100);
  EXPECT_TRUE(t.store->resolve_session_digest(token_digest("second"), now + 80, 100, 50).has_value());
  EXPECT_TRUE(t.store->resolve_session_digest(token_digest("second"), now + 170, 100, 50).has_value());

  EXPECT_TRUE(t.store->revoke_session(token_digest("second")));
  EXPECT_FALSE(t.store->resolve_session(token_digest("second")).has_value());
  EXPECT_FALSE(t.store->resolve_session("").has_value());
  EXPECT_FALSE(t.store->resolve_session(std::string(1000, 'a')).has_value());
}

TEST(Store, PresenceFollowsTheRealtimeConnection) {
  TempStore t;
  t.store->upsert_device("dev-1", "Caja 1", std::nullopt);
  EXPECT_FALSE(device(*t.store, "dev-1").online);

  t.store->device_connected("dev-1", "Caja Uno", std::string_view("CajaUno12345"));
  auto d = device(*t.store, "dev-1");
  EXPECT_TRUE(d.online);
  EXPECT_EQ(d.nombre, "Caja 1") << "a registered name is kept";
  EXPECT_EQ(d.user_code.value_or(""), "CajaUno12345") << "an empty code is filled in";
  EXPECT_GE(d.ultimo_acceso, unix_now() - 5);

  t.store->device_disconnected("dev-1");
  EXPECT_FALSE(device(*t.store, "dev-1").online);

  // A connection before the first registration is remembered.
  t.store->device_connected("dev-2", "Caja 2", std::nullopt);
  t.store->upsert_device("dev-2", "Caja 2", std::string_view("Caja212345"));
  EXPECT_TRUE(device(*t.store, "dev-2").online);

  // Deleting a connected machine and registering it again keeps it online.
  EXPECT_TRUE(t.store->delete_device("dev-2"));
  t.store->upsert_device("dev-2", "Caja 2", std::nullopt);
  EXPECT_TRUE(device(*t.store, "dev-2").online);

  // A restart: nothing is connected yet.
  t.store->reset_presence();
  EXPECT_FALSE(device(*t.store, "dev-2").online);
}

TEST(Store, TheLastAdministratorStays) {
  TempStore t;
  Id a = 0, b = 0;
  t.store->create_user("a", "h", "administrador", &a);
  t.store->create_user("b", "h", "administrador", &b);
  EXPECT_EQ(t.store->delete_user(a, a).kind, DeleteUserResult::Kind::Self);
  EXPECT_EQ(t.store->delete_user(b, a).kind, DeleteUserResult::Kind::Deleted);
  Id m = 0;
  t.store->create_user("m", "h", "moderador", &m);
  EXPECT_GT(m, b) << "ids of deleted accounts are not handed out again";
  EXPECT_EQ(t.store->delete_user(a, m).kind, DeleteUserResult::Kind::LastAdmin);
  EXPECT_EQ(t.store->delete_user(b, a).kind, DeleteUserResult::Kind::NotFound);
  EXPECT_EQ(t.store->integrity_check(), "ok");
}

TEST(Store, PresenceBatchesApplyInOneGoAndUnregisteredIdsAreForgotten) {
  TempStore t;
  t.store->upsert_device("caja", "", std::nullopt);
  using Change = DevicePresence::Change;
  // Connected and gone again within one interval: named, then offline.
  t.store->apply_presence({Change{"caja", "Caja Norte", "CajaNorte1", false}, Change{"ghost-a", "Fantasma A", {}, false},
                           Change{"ghost-b", "Fantasma B", {}, false}, Change{"ghost-on", "Activo", {}, true}});
  auto d = device(*t.store, "caja");
  EXPECT_FALSE(d.online);
  EXPECT_EQ(d.nombre, "Caja Norte") << "the connection filled in the empty name";

  // Interventions name a machine by its presence while the row lives.
  for (const char* pc : {"caja", "ghost-a", "ghost-b", "ghost-on"}) t.store->create_intervention(pc, "u", "exit", "");
  auto names = [&] {
    std::map<std::string, std::string> out;
    for (const auto& i : t.store->list_pending_interventions()) out[i.pc_id] = i.pc_nombre;
    return out;
  };
  EXPECT_EQ(names()["ghost-a"], "Fantasma A");

  // Nothing old enough, but only one offline unregistered row may stay.
  t.store->prune_presence(0, 1);
  auto n = names();
  EXPECT_EQ((n["ghost-a"] == "ghost-a") + (n["ghost-b"] == "ghost-b"), 1) << "exactly one of the two was forgotten";
  EXPECT_EQ(n["ghost-on"], "Activo") << "online ids stay";

  // Everything offline is old enough: unregistered ids go, registered ones stay.
  t.store->prune_presence(unix_now() + 10, 100);
  n = names();
  EXPECT_EQ(n["ghost-a"], "ghost-a");
  EXPECT_EQ(n["ghost-b"], "ghost-b");
  EXPECT_EQ(n["ghost-on"], "Activo");
  EXPECT_EQ(n["caja"], "Caja Norte");
}

TEST(Store, EditsBasedOnAnOldVersionAreRefusedAndWriteNothing) {
  TempStore t;
  Id uid = 0;
  ASSERT_EQ(t.store->create_user("ana", "h", "administrador", &uid), Outcome::Done);
  NewPromotion np;
  np.titulo = "Original";
  np.created_by = uid;
  const Id pid = t.store->create_promotion(np);
  ASSERT_EQ(t.store->find_promotion(pid)->version, 1);

  PromotionChange a;
  a.titulo = "De A";
  a.url_externa = "https://a.example";
  a.expected_version = 1;
  ASSERT_EQ(t.store->update_promotion(pid, a, nullptr), Outcome::Done);
  EXPECT_EQ(t.store->find_promotion(pid)->version, 2);

  // B loaded version 1 and saves only the message: refused, A's edit stays.
  PromotionChange b;
  b.mensaje = "De B";
  b.expected_version = 1;
  const auto gen = t.store->promotions_generation();
  EXPECT_EQ(t.store->update_promotion(pid, b, nullptr), Outcome::Stale);
  auto p = t.store->find_promotion(pid);
  EXPECT_EQ(p->titulo, "De A");
  EXPECT_EQ(p->url_externa, "https://a.example");
  EXPECT_EQ(p->mensaje, "");
  EXPECT_EQ(p->version, 2);
  EXPECT_EQ(t.store->promotions_generation(), gen) << "a refused save leaves the cached list valid";

  // Based on the current version, or on none (an older page), it is stored.
  b.expected_version = 2;
  EXPECT_EQ(t.store->update_promotion(pid, b, nullptr), Outcome::Done);
  b.expected_version.reset();
  b.mensaje = "Sin versión";
  EXPECT_EQ(t.store->update_promotion(pid, b, nullptr), Outcome::Done);
  EXPECT_EQ(t.store->find_promotion(pid)->version, 4);

  // Accounts: role and password, with the same check and the last administrator kept.
  Id mid = 0;
  t.store->create_user("mod", "h", "moderador", &mid);
  t.store->create_session(mid, token_digest("mod-a"), unix_now() + 100);
  t.store->create_session(mid, token_digest("mod-b"), unix_now() + 100);
  UserChange pw;
  pw.password_hash = "h2";
  pw.keep_session_digest = token_digest("mod-b");
  pw.expected_version = 1;
  EXPECT_EQ(t.store->update_user(mid, pw), Outcome::Done);
  EXPECT_EQ(t.store->find_credentials("mod")->password_hash, "h2");
  EXPECT_FALSE(t.store->resolve_session("mod-a").has_value()) << "a new password ends the other sessions";
  EXPECT_TRUE(t.store->resolve_session("mod-b").has_value());
  UserChange promote;
  promote.role = "administrador";
  promote.expected_version = 1;
  EXPECT_EQ(t.store->update_user(mid, promote), Outcome::Stale);
  EXPECT_EQ(t.store->find_user(mid)->role, "moderador");
  promote.expected_version = 2;
  EXPECT_EQ(t.store->update_user(mid, promote), Outcome::Done);
  EXPECT_EQ(t.store->find_user(mid)->role, "administrador");
  UserChange demote;
  demote.role = "moderador";
  EXPECT_EQ(t.store->update_user(uid, demote), Outcome::Done);
  EXPECT_EQ(t.store->update_user(mid, demote), Outcome::Refused) << "the last administrator keeps the role";
  EXPECT_EQ(t.store->update_user(9999, demote), Outcome::NotFound);

  // Laboratories: renamed, with the name's uniqueness and the version check;
  // the promotions' cached list is told, since promotions carry the name.
  Id lab = 0, other = 0;
  t.store->create_laboratory("Ábaco", "abaco", uid, &lab);
  t.store->create_laboratory("Beta", "beta", uid, &other);
  PromotionChange link;
  link.laboratorio_id = std::optional<Id>(lab);
  t.store->update_promotion(pid, link, nullptr);
  EXPECT_EQ(t.store->rename_laboratory(lab, "Beta", "beta", 1), Outcome::Conflict);
  const auto before_rename = t.store->promotions_generation();
  EXPECT_EQ(t.store->rename_laboratory(lab, "Ábaco Norte", "abaco norte", 1), Outcome::Done);
  EXPECT_GT(t.store->promotions_generation(), before_rename);
  EXPECT_EQ(t.store->find_promotion(pid)->laboratorio_nombre.value_or(""), "Ábaco Norte");
  EXPECT_EQ(t.store->rename_laboratory(lab, "Ábaco Sur", "abaco sur", 1), Outcome::Stale);
  EXPECT_EQ(t.store->rename_laboratory(lab, "ábaco norte", "abaco norte", 2), Outcome::Done) << "its own name may change case";
  EXPECT_EQ(t.store->rename_laboratory(9999, "X", "x", std::nullopt), Outcome::NotFound);
  EXPECT_EQ(t.store->integrity_check(), "ok");
}

TEST(Store, TicketAnswersAreReadOnlyWithTheFilingKey) {
  TempStore t;
  Ticket tk;
  tk.nombre = "Caja 3";
  tk.descripcion = "La impresora no imprime";
  const Id id = t.store->create_ticket(tk, token_digest("clave-de-caja-3"));
  EXPECT_FALSE(t.store->find_owned_ticket(id, token_digest("otra")).has_value());
  auto owned = t.store->find_owned_ticket(id, token_digest("clave-de-caja-3"));
  ASSERT_TRUE(owned.has_value());
  EXPECT_FALSE(owned->respuesta.has_value());

  EXPECT_TRUE(t.store->answer_ticket(id, "Cambiamos el tóner", std::string_view("resuelto")));
  owned = t.store->find_owned_ticket(id, token_digest("clave-de-caja-3"));
  EXPECT_EQ(owned->respuesta.value_or(""), "Cambiamos el tóner");
  EXPECT_EQ(owned->estado, "resuelto");
  EXPECT_TRUE(owned->respondido_at.has_value());
  // A second answer without a state keeps the state.
  EXPECT_TRUE(t.store->answer_ticket(id, "Y revisamos el cable", std::nullopt));
  EXPECT_EQ(t.store->list_tickets().at(0).estado, "resuelto");
  EXPECT_EQ(t.store->list_tickets().at(0).respuesta.value_or(""), "Y revisamos el cable");
  EXPECT_FALSE(t.store->answer_ticket(id + 1, "x", std::nullopt));
}

// A store written before edit versions and ticket answers existed opens with
// all its data, every record at version 1.
TEST(Store, OlderStoresKeepTheirDataWhenMigrated) {
  char tmpl[] = "/tmp/orbia-store-test-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const auto file = dir / "orbia.db";
  Id uid = 0, pid = 0, lab = 0, ticket = 0;
  {
    SqliteStore s(file, {});
    s.upsert_device("PC-1", "Caja", std::nullopt);
    s.create_user("ana", "h", "administrador", &uid);
    s.create_laboratory("Ábaco", "abaco", uid, &lab);
    NewPromotion np;
    np.titulo = "Guardada antes";
    np.laboratorio_id = lab;
    np.created_by = uid;
    pid = s.create_promotion(np);
    Ticket tk;
    tk.nombre = "Caja";
    tk.descripcion = "Algo";
    ticket = s.create_ticket(tk, token_digest("k"));
  }
  {
    // Back to the schema before those steps, as an older server left it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const char* sql : {"DROP TABLE recordatorio_destinos", "DROP TABLE promocion_destinos",
                            "DROP INDEX dispositivos_sede",
                            "CREATE TABLE dispositivos_antes (device_id TEXT PRIMARY KEY, nombre TEXT NOT NULL DEFAULT '', "
                            "user_code TEXT, registered_at INTEGER NOT NULL, last_register INTEGER NOT NULL)",
                            "INSERT INTO dispositivos_antes SELECT device_id, nombre, user_code, registered_at, "
                            "last_register FROM dispositivos",
                            "DROP TABLE dispositivos", "ALTER TABLE dispositivos_antes RENAME TO dispositivos",
                            "DROP TABLE sedes",
                            "ALTER TABLE promociones DROP COLUMN version", "ALTER TABLE usuarios DROP COLUMN version",
                            "ALTER TABLE laboratorios DROP COLUMN version", "ALTER TABLE soportes DROP COLUMN respuesta",
                            "ALTER TABLE soportes DROP COLUMN respondido_at",
                            "ALTER TABLE soportes DROP COLUMN clave_digest", "PRAGMA user_version=5"})
      ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  {
    SqliteStore s(file, {});
    auto p = s.find_promotion(pid);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->titulo, "Guardada antes");
    EXPECT_EQ(p->laboratorio_nombre.value_or(""), "Ábaco");
    EXPECT_EQ(p->version, 1);
    EXPECT_EQ(s.find_user(uid)->version, 1);
    EXPECT_EQ(s.list_laboratories().at(0).version, 1);
    EXPECT_EQ(s.list_tickets().at(0).id, ticket);
    EXPECT_FALSE(s.find_owned_ticket(ticket, token_digest("k")).has_value()) << "older tickets have no key";
    // Registered workstations start without a site, promotions for every one.
    ASSERT_EQ(s.list_devices().size(), 1u);
    EXPECT_FALSE(s.list_devices().at(0).sede_id.has_value());
    EXPECT_TRUE(p->destino.everyone());
    Id sede = 0;
    ASSERT_EQ(s.create_site("Sucursal", "sucursal", &sede), Outcome::Done);
    std::int64_t changed = 0;
    EXPECT_EQ(s.assign_site({"PC-1"}, sede, &changed), Outcome::Done);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(s.integrity_check(), "ok");
  }
  std::filesystem::remove_all(dir);
}
