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
