// The Store interface's rules, checked against both backends: SQLite in a
// temporary file and PostgreSQL on a private server this program starts
// (tests/lib/postgres.sh), a database of its own for every test. Then what
// only one backend has: SQLite's older files, PostgreSQL's several servers on
// one database and its restarts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "migration_list.h"
#include "postgresql/migrations.h"
#include "postgresql/pg_store.h"
#include "session_tokens.h"
#include "sqlite/database.h"
#include "sqlite/migrations.h"
#include "sqlite_store.h"

using namespace orbia::store;

namespace {

// mkdtemp overwrites the six X in the template and creates the directory, so the template has to
// be a writable array and not a pointer to a literal. The caller owns the directory and has to
// remove it.
std::filesystem::path temp_dir() {
  char tmpl[] = "/tmp/orbia-store-test-XXXXXX";
  return mkdtemp(tmpl);
}

// Runs tests/lib/postgres.sh; answers its output's first line.
std::string postgres_script(const std::string& command, const std::filesystem::path& dir) {
  // The two paths are quoted for the shell so that spaces in them survive. ORBIA_SOURCE_DIR is
  // joined to its neighbours at compile time and therefore has to be defined as a string literal.
  const std::string cmd =
      "bash '" ORBIA_SOURCE_DIR "/tests/lib/postgres.sh' " + command + " '" + dir.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  // Gathers all that the script prints to standard output and cuts the trailing newlines, so the
  // result can be used as a URL directly when the script prints nothing else.
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // pclose waits for the script and hands back its exit status. A server that did not start thus
  // ends in an exception here, and not in an empty or half-made URL further on.
  if (pclose(p) != 0) throw std::runtime_error(cmd + " failed");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// This program's PostgreSQL server, started on first use and stopped at exit.
class PostgresServer {
 public:
  // A function-local static is built on the first call, so a run filtered to the SQLite tests
  // starts no server at all.
  static PostgresServer& get() {
    static PostgresServer server;
    return server;
  }
  // The stop comes before the removal because the server works inside dir_. An exception leaving a
  // destructor would end the program, so a failed stop is swallowed and the removal still gets its
  // turn.
  ~PostgresServer() {
    try {
      postgres_script("stop", dir_ / "pg");
    } catch (...) {
    }
    std::filesystem::remove_all(dir_);
  }
  // A new, empty database; answers its URL.
  std::string new_database() {
    // The counter is raised before use: the first test gets conformance_1, the next one
    // conformance_2, and no test sees another's rows.
    const std::string name = "conformance_" + std::to_string(++databases_);
    pg::Connection admin(url_);
    admin.script(("CREATE DATABASE " + name).c_str());  // a name of this program's own
    // Swaps whatever follows the last slash for the new name: a URL ending in /x becomes one
    // ending in /conformance_1. This relies on url_ having the database name as its last part.
    return url_.substr(0, url_.rfind('/') + 1) + name;
  }
  // Leaves the directory in place, so the databases are still there for a later start().
  void kill() { postgres_script("kill", dir_ / "pg"); }
  // The URL that the script prints is dropped here. Stores opened earlier keep the one they were
  // given, so the restarted server has to answer at the same place.
  void start() { postgres_script("start", dir_ / "pg"); }

 private:
  PostgresServer() : dir_(temp_dir()) {
    // mkdtemp makes the directory accessible to its owner alone. The execute bits let another
    // account pass through it to dir_/pg, without being able to list it.
    std::filesystem::permissions(dir_,
                                 std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    url_ = postgres_script("start", dir_ / "pg");
  }
  std::filesystem::path dir_;
  std::string url_;
  int databases_ = 0;
};

// One backend's store for a test, and more stores on the same data (another
// server process, or the same one restarted).
class StoreConformance : public ::testing::TestWithParam<std::string> {
 protected:
  // The URL or the directory has to be set before open(), which reads them. GoogleTest builds a
  // new fixture object for each test, so each starts on empty data.
  void SetUp() override {
    if (GetParam() == "postgresql") {
      url_ = PostgresServer::get().new_database();
    } else {
      dir_ = temp_dir();
    }
    store = open();
  }
  // The store goes first, so that it no longer uses its files when they are deleted. For
  // PostgreSQL dir_ stays empty and nothing is removed here; the databases remain until the
  // server's own directory goes.
  void TearDown() override {
    store.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Each call builds a further store on the same URL or file with the same options, which is how a
  // test gets its second server or a reopened one. The caller owns the result and must drop it
  // before TearDown.
  std::unique_ptr<Store> open() {
    if (GetParam() == "postgresql") {
      PostgresOptions o;
      o.connections = 4;
      o.session_ttl_seconds = 100;
      // A short interval keeps the test with two servers quick: a store notices another's write
      // when it next reads the counter.
      o.generation_poll = std::chrono::milliseconds(20);
      return std::make_unique<PostgresStore>(url_, o);
    }
    SqliteOptions o;
    o.connections = 4;
    o.session_ttl_seconds = 100;
    return std::make_unique<SqliteStore>(dir_ / "orbia.db", o);
  }
  bool postgres() const { return GetParam() == "postgresql"; }

  std::unique_ptr<Store> store;

 private:
  std::filesystem::path dir_;
  std::string url_;
};

// Looks the machine up in the full list. ADD_FAILURE marks the test as failed but does not stop
// it, so a missing id gives a default Device and the caller's next expectations run on that.
Device device(Store& s, const std::string& id) {
  for (auto& d : s.list_devices())
    if (d.device_id == id) return d;
  ADD_FAILURE() << "no device " << id;
  return {};
}

// An SQLite store with its own directory, for the tests outside the parameterised suite. The
// directory's initialiser runs before the constructor body, which needs the path; the destructor
// closes the store before it deletes the files.
struct TempStore {
  std::filesystem::path dir = temp_dir();
  std::unique_ptr<SqliteStore> store;
  TempStore() {
    SqliteOptions o;
    o.connections = 2;
    store = std::make_unique<SqliteStore>(dir / "orbia.db", o);
  }
  ~TempStore() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

Id new_promotion(Store& s, const std::string& titulo, Id author,
                 std::optional<ImagePair> imagen = std::nullopt) {
  NewPromotion np;
  np.titulo = titulo;
  np.created_by = author;
  np.imagen = std::move(imagen);
  return s.create_promotion(np);
}

}  // namespace

// The lambda turns the parameter into the end of the test's name, as in "/sqlite". GoogleTest
// accepts letters, digits and underscores there, so a new backend's name has to keep to them.
INSTANTIATE_TEST_SUITE_P(Backends, StoreConformance, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The comparison covers the names and their order, so a step added to one backend alone, or in
// another place, fails here. Both version numbers are held to the shared constant as well.
TEST(StoreSchema, BothBackendsFollowTheOneListOfSteps) {
  const std::vector<std::string_view> names(std::begin(kMigrationNames), std::end(kMigrationNames));
  EXPECT_EQ(sqlite::step_names(), names);
  EXPECT_EQ(pg::step_names(), names);
  EXPECT_EQ(sqlite::schema_version(), kSchemaVersion);
  EXPECT_EQ(pg::schema_version(), kSchemaVersion);
}

TEST_P(StoreConformance, SessionsExpireAreExtendedWhileUsedAndCanBeRevoked) {
  auto& t = *this;
  Id uid = 0;
  ASSERT_EQ(t.store->create_user("ana", "$argon2id$x", "moderador", &uid), Outcome::Done);
  const auto token = new_session_token();
  // create_session receives the digest, while resolve_session takes the token the client holds and
  // has to arrive at the same digest by itself.
  const auto digest = token_digest(token);
  EXPECT_NE(digest, token);
  const std::int64_t now = unix_now();
  t.store->create_session(uid, digest, now + 100);

  // Live: the token as the client holds it resolves to the account.
  auto who = t.store->resolve_session(token);
  // A fatal check, because the lines below dereference the result.
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->user_id, uid);
  EXPECT_EQ(who->username, "ana");
  EXPECT_TRUE(who->is_staff());
  EXPECT_FALSE(who->is_admin());

  // Used with more than half its life left: not extended, so it runs out on time.
  EXPECT_TRUE(t.store->resolve_session_digest(digest, now + 40, 100, 50).has_value());
  // At now + 40 there were 60 of the 100 seconds left, more than the 50 given as last argument, so
  // the end stayed at now + 100. That moment itself is already too late: a session lives strictly
  // before its end.
  EXPECT_FALSE(t.store->resolve_session_digest(digest, now + 100, 100, 50).has_value());
  // Used late in its life: extended by a whole lifetime from then.
  t.store->create_session(uid, token_digest("second"), now + 100);
  // Here 20 seconds are left, fewer than 50, so the end moves from now + 100 to now + 180.
  EXPECT_TRUE(t.store->resolve_session_digest(token_digest("second"), now + 80, 100, 50).has_value());
  // This moment lies after the first end and before the new one, so it passes only if the use at
  // now + 80 was stored.
  EXPECT_TRUE(t.store->resolve_session_digest(token_digest("second"), now + 170, 100, 50).has_value());

  EXPECT_TRUE(t.store->revoke_session(token_digest("second")));
  EXPECT_FALSE(t.store->resolve_session(token_digest("second")).has_value());
  // Malformed tokens, the empty one and one of 1000 characters, are answered like unknown ones,
  // with no session and no exception.
  EXPECT_FALSE(t.store->resolve_session("").has_value());
  EXPECT_FALSE(t.store->resolve_session(std::string(1000, 'a')).has_value());
}

TEST_P(StoreConformance, PresenceFollowsTheRealtimeConnection) {
  auto& t = *this;
  t.store->upsert_device("dev-1", "Caja 1", std::nullopt);
  EXPECT_FALSE(device(*t.store, "dev-1").online);

  // The name differs from the registered one on purpose. The row has a name but no code, so the
  // connection may supply the code and must leave the name alone.
  t.store->device_connected("dev-1", "Caja Uno", std::string_view("CajaUno12345"));
  auto d = device(*t.store, "dev-1");
  EXPECT_TRUE(d.online);
  EXPECT_EQ(d.nombre, "Caja 1") << "a registered name is kept";
  EXPECT_EQ(d.user_code.value_or(""), "CajaUno12345") << "an empty code is filled in";
  // The five seconds allow for a slow run between the connection and this check.
  EXPECT_GE(d.ultimo_acceso, unix_now() - 5);

  t.store->device_disconnected("dev-1");
  EXPECT_FALSE(device(*t.store, "dev-1").online);

  // A connection before the first registration is remembered.
  t.store->device_connected("dev-2", "Caja 2", std::nullopt);
  // Registering says nothing about a connection, so the online state seen below can come only from
  // the presence recorded before the row existed.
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

TEST_P(StoreConformance, TheLastAdministratorStays) {
  auto& t = *this;
  Id a = 0, b = 0;
  t.store->create_user("a", "h", "administrador", &a);
  t.store->create_user("b", "h", "administrador", &b);
  // The target comes first, the requester second. Deleting oneself is refused as Self even here,
  // where b would remain as administrator.
  EXPECT_EQ(t.store->delete_user(a, a).kind, DeleteUserResult::Kind::Self);
  EXPECT_EQ(t.store->delete_user(b, a).kind, DeleteUserResult::Kind::Deleted);
  Id m = 0;
  t.store->create_user("m", "h", "moderador", &m);
  // b was the newest account when it was deleted, which is the case where a plain "highest id plus
  // one" would give its number to m.
  EXPECT_GT(m, b) << "ids of deleted accounts are not handed out again";
  // The requester is m, so the refusal cannot be Self: it comes from a being the one administrator
  // left.
  EXPECT_EQ(t.store->delete_user(a, m).kind, DeleteUserResult::Kind::LastAdmin);
  EXPECT_EQ(t.store->delete_user(b, a).kind, DeleteUserResult::Kind::NotFound);
  EXPECT_EQ(t.store->integrity_check(), "ok");
}

TEST(Store, PresenceBatchesApplyInOneGoAndUnregisteredIdsAreForgotten) {
  TempStore t;
  t.store->upsert_device("caja", "", std::nullopt);
  using Change = DevicePresence::Change;
  // Connected and gone again within one interval: named, then offline.
  t.store->apply_presence(
      {Change{"caja", "Caja Norte", "CajaNorte1", false}, Change{"ghost-a", "Fantasma A", {}, false},
       Change{"ghost-b", "Fantasma B", {}, false}, Change{"ghost-on", "Activo", {}, true}});
  auto d = device(*t.store, "caja");
  EXPECT_FALSE(d.online);
  EXPECT_EQ(d.nombre, "Caja Norte") << "the connection filled in the empty name";

  // Interventions name a machine by its presence while the row lives.
  for (const char* pc : {"caja", "ghost-a", "ghost-b", "ghost-on"})
    t.store->create_intervention(pc, "u", "exit", "");
  // Maps each waiting intervention's machine id to the name shown for it. With no name known the
  // id itself is shown, so "ghost-a" reading as "ghost-a" means that its presence row is gone.
  auto names = [&] {
    std::map<std::string, std::string> out;
    for (const auto& i : t.store->list_pending_interventions()) out[i.pc_id] = i.pc_nombre;
    return out;
  };
  EXPECT_EQ(names()["ghost-a"], "Fantasma A");

  // Nothing old enough, but only one offline unregistered row may stay.
  t.store->prune_presence(0, 1);
  auto n = names();
  // The two comparisons add up as 0 or 1 each. Both ids went offline in the same batch, so the
  // test leaves open which one is dropped.
  EXPECT_EQ((n["ghost-a"] == "ghost-a") + (n["ghost-b"] == "ghost-b"), 1)
      << "exactly one of the two was forgotten";
  EXPECT_EQ(n["ghost-on"], "Activo") << "online ids stay";

  // Everything offline is old enough: unregistered ids go, registered ones stay.
  t.store->prune_presence(unix_now() + 10, 100);
  // The cutoff ten seconds ahead makes each offline row old enough, while the limit of 100 rows is
  // out of reach. What disappeared therefore went because of its age.
  n = names();
  EXPECT_EQ(n["ghost-a"], "ghost-a");
  EXPECT_EQ(n["ghost-b"], "ghost-b");
  EXPECT_EQ(n["ghost-on"], "Activo");
  // This one is offline as well, but it is registered, and that keeps its name.
  EXPECT_EQ(n["caja"], "Caja Norte");
}

TEST_P(StoreConformance, EditsBasedOnAnOldVersionAreRefusedAndWriteNothing) {
  auto& t = *this;
  Id uid = 0;
  ASSERT_EQ(t.store->create_user("ana", "h", "administrador", &uid), Outcome::Done);
  NewPromotion np;
  np.titulo = "Original";
  np.created_by = uid;
  const Id pid = t.store->create_promotion(np);
  // Versions start at 1 and go up by one with each stored change; the numbers expected further
  // down count on that.
  ASSERT_EQ(t.store->find_promotion(pid)->version, 1);

  PromotionChange a;
  a.titulo = "De A";
  a.url_externa = "https://a.example";
  // The version the editor had loaded. The store compares it with the current one before it writes
  // anything.
  a.expected_version = 1;
  ASSERT_EQ(t.store->update_promotion(pid, a, nullptr), Outcome::Done);
  EXPECT_EQ(t.store->find_promotion(pid)->version, 2);

  // B loaded version 1 and saves only the message: refused, A's edit stays.
  PromotionChange b;
  // The two edits touch different fields and still collide: the check is on the whole record, not
  // field by field.
  b.mensaje = "De B";
  b.expected_version = 1;
  // Taken just before the refused save, so that the comparison below sees the effect of that save
  // alone.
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
  // Two saves went through since version 2, giving 3 and then 4. The one without an expected
  // version skipped the check but still raised the number, so other editors notice it.
  EXPECT_EQ(t.store->find_promotion(pid)->version, 4);

  // Accounts: role and password, with the same check and the last administrator kept.
  Id mid = 0;
  t.store->create_user("mod", "h", "moderador", &mid);
  t.store->create_session(mid, token_digest("mod-a"), unix_now() + 100);
  t.store->create_session(mid, token_digest("mod-b"), unix_now() + 100);
  UserChange pw;
  pw.password_hash = "h2";
  // Names the session that made the change, by its digest, so that the person stays signed in
  // while mod-a is ended.
  pw.keep_session_digest = token_digest("mod-b");
  pw.expected_version = 1;
  EXPECT_EQ(t.store->update_user(mid, pw), Outcome::Done);
  EXPECT_EQ(t.store->find_credentials("mod")->password_hash, "h2");
  EXPECT_FALSE(t.store->resolve_session("mod-a").has_value()) << "a new password ends the other sessions";
  EXPECT_TRUE(t.store->resolve_session("mod-b").has_value());
  UserChange promote;
  promote.role = "administrador";
  // The password change already took the account from version 1 to 2, so this is out of date
  // although it touches the role and not the password.
  promote.expected_version = 1;
  EXPECT_EQ(t.store->update_user(mid, promote), Outcome::Stale);
  EXPECT_EQ(t.store->find_user(mid)->role, "moderador");
  promote.expected_version = 2;
  EXPECT_EQ(t.store->update_user(mid, promote), Outcome::Done);
  EXPECT_EQ(t.store->find_user(mid)->role, "administrador");
  UserChange demote;
  demote.role = "moderador";
  // This succeeds because mid became an administrator just above. Afterwards mid is the last one,
  // which is why the same change to mid is refused.
  EXPECT_EQ(t.store->update_user(uid, demote), Outcome::Done);
  EXPECT_EQ(t.store->update_user(mid, demote), Outcome::Refused) << "the last administrator keeps the role";
  EXPECT_EQ(t.store->update_user(9999, demote), Outcome::NotFound);

  // Laboratories: renamed, with the name's uniqueness and the version check;
  // the promotions' cached list is told, since promotions carry the name.
  Id lab = 0, other = 0;
  // The first text is the name as shown, the second the folded form by which names are compared.
  t.store->create_laboratory("Ábaco", "abaco", uid, &lab);
  t.store->create_laboratory("Beta", "beta", uid, &other);
  PromotionChange link;
  link.laboratorio_id = std::optional<Id>(lab);
  t.store->update_promotion(pid, link, nullptr);
  // The version given is the current one, so the refusal is due to the name alone. It also leaves
  // the version at 1, which the next rename relies on.
  EXPECT_EQ(t.store->rename_laboratory(lab, "Beta", "beta", 1), Outcome::Conflict);
  const auto before_rename = t.store->promotions_generation();
  EXPECT_EQ(t.store->rename_laboratory(lab, "Ábaco Norte", "abaco norte", 1), Outcome::Done);
  EXPECT_GT(t.store->promotions_generation(), before_rename);
  EXPECT_EQ(t.store->find_promotion(pid)->laboratorio_nombre.value_or(""), "Ábaco Norte");
  // The first rename raised the version to 2, so a second editor still holding 1 is turned away.
  EXPECT_EQ(t.store->rename_laboratory(lab, "Ábaco Sur", "abaco sur", 1), Outcome::Stale);
  // The folded form is the one this laboratory already has. The uniqueness check has to leave out
  // its own row, or a change of capitals would count as a conflict.
  EXPECT_EQ(t.store->rename_laboratory(lab, "ábaco norte", "abaco norte", 2), Outcome::Done)
      << "its own name may change case";
  EXPECT_EQ(t.store->rename_laboratory(9999, "X", "x", std::nullopt), Outcome::NotFound);
  EXPECT_EQ(t.store->integrity_check(), "ok");
}

TEST_P(StoreConformance, TicketAnswersAreReadOnlyWithTheFilingKey) {
  auto& t = *this;
  Ticket tk;
  tk.nombre = "Caja 3";
  tk.descripcion = "La impresora no imprime";
  // The store receives the digest of a key that the filer keeps. Reading the answer takes both the
  // ticket's number and that key, so guessing numbers is not enough.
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
  // An id that does not exist is reported as false, and no ticket is made for it.
  EXPECT_FALSE(t.store->answer_ticket(id + 1, "x", std::nullopt));
}

// A store written before edit versions and ticket answers existed opens with
// all its data, every record at version 1.
TEST(Store, OlderStoresKeepTheirDataWhenMigrated) {
  char tmpl[] = "/tmp/orbia-store-test-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const auto file = dir / "orbia.db";
  // Declared outside the three blocks because the ids handed out by the first are looked up again
  // in the third, after the migration.
  Id uid = 0, pid = 0, lab = 0, ticket = 0;
  {
    // Fills a store at the current schema. The block ends the store's life, so the plain
    // connection below finds the file closed.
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
    Release rel;
    rel.version = "1.7.0";
    rel.plataforma = "windows-x86_64";
    rel.archivo = "uploads/releases/a.exe";
    rel.firma = "f";
    ASSERT_EQ(s.create_release(
                  rel, [](const auto&) { return true; }, nullptr),
              Outcome::Done);
  }
  {
    // Back to the schema before those steps, as an older server left it
    // (a statement split over two lines is parenthesised: not a lost comma).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Undoes the later steps by hand while the rows stay. dispositivos is rebuilt through a copy
    // that keeps five columns, and its index is dropped first. Lowering user_version to 5 at the
    // end is what makes the next opening apply the later steps again. A step newly added to the
    // schema needs its undoing in this list too, or it would meet a file that already has it.
    for (const char* sql :
         {"DROP TABLE actualizacion_resultados",
          "DROP TABLE actualizacion_destinos",
          "ALTER TABLE actualizaciones DROP COLUMN porcentaje",
          "ALTER TABLE actualizaciones DROP COLUMN estado",
          "ALTER TABLE actualizaciones DROP COLUMN max_fallos",
          "DROP TABLE enlace_fallos",
          "DROP TABLE enlace_revisiones",
          "ALTER TABLE presencia DROP COLUMN nodo",
          "DROP TABLE nodos",
          "DROP TABLE recordatorio_destinos",
          "DROP TABLE promocion_destinos",
          "DROP INDEX dispositivos_sede",
          ("CREATE TABLE dispositivos_antes (device_id TEXT PRIMARY KEY, nombre TEXT NOT NULL DEFAULT '', "
           "user_code TEXT, registered_at INTEGER NOT NULL, last_register INTEGER NOT NULL)"),
          ("INSERT INTO dispositivos_antes SELECT device_id, nombre, user_code, registered_at, "
           "last_register FROM dispositivos"),
          "DROP TABLE dispositivos",
          "ALTER TABLE dispositivos_antes RENAME TO dispositivos",
          "DROP TABLE sedes",
          "DROP TABLE intentos",
          "ALTER TABLE promociones DROP COLUMN version",
          "ALTER TABLE usuarios DROP COLUMN version",
          "ALTER TABLE laboratorios DROP COLUMN version",
          "ALTER TABLE soportes DROP COLUMN respuesta",
          "ALTER TABLE soportes DROP COLUMN respondido_at",
          "ALTER TABLE soportes DROP COLUMN clave_digest",
          "DROP TABLE auditoria",
          "PRAGMA user_version=5"})
      ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
          << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  {
    // Opening the file is what migrates it; no separate call is needed.
    SqliteStore s(file, {});
    auto p = s.find_promotion(pid);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->titulo, "Guardada antes");
    EXPECT_EQ(p->laboratorio_nombre.value_or(""), "Ábaco");
    // The version column was dropped above, so this 1 is the value the migration gives to rows
    // that were already there.
    EXPECT_EQ(p->version, 1);
    EXPECT_EQ(s.find_user(uid)->version, 1);
    EXPECT_EQ(s.list_laboratories().at(0).version, 1);
    EXPECT_EQ(s.list_tickets().at(0).id, ticket);
    // The key is the right one, but its digest went with the dropped column and cannot be restored
    // by adding the column again.
    EXPECT_FALSE(s.find_owned_ticket(ticket, token_digest("k")).has_value()) << "older tickets have no key";
    // Registered workstations start without a site, promotions for every one.
    ASSERT_EQ(s.list_devices().size(), 1u);
    EXPECT_FALSE(s.list_devices().at(0).sede_id.has_value());
    EXPECT_TRUE(p->destino.everyone());
    Id sede = 0;
    // From here the recreated tables are also written to, which shows that they work and do not
    // merely exist.
    ASSERT_EQ(s.create_site("Sucursal", "sucursal", &sede), Outcome::Done);
    std::int64_t changed = 0;
    EXPECT_EQ(s.assign_site({"PC-1"}, sede, &changed), Outcome::Done);
    EXPECT_EQ(changed, 1);
    // Embed health starts empty and works on the migrated store.
    EXPECT_TRUE(s.embed_health().empty());
    s.record_link_check(pid, "https://x.example/p", "Aviso.");
    // The result is the number of reports stored. The address is the same as in the link check
    // above, and the single health entry below carries both the machine count and the notice.
    EXPECT_EQ(s.record_embed_reports("PC-1", {{pid, "https://x.example/p", true, "sin_respuesta"}}), 1);
    ASSERT_EQ(s.embed_health().size(), 1u);
    EXPECT_EQ(s.embed_health().at(0).equipos, 1);
    EXPECT_EQ(s.embed_health().at(0).aviso, "Aviso.");
    // A release published before staged rollouts stays offered to the whole fleet.
    const auto releases = s.list_releases();
    ASSERT_EQ(releases.size(), 1u);
    // The three rollout columns were dropped from the old file, so 100, "activa" and no failure
    // limit are what the migration fills in. Other values would change who is offered a release
    // already published.
    EXPECT_EQ(releases[0].porcentaje, 100);
    EXPECT_EQ(releases[0].estado, "activa");
    EXPECT_TRUE(releases[0].destino.everyone());
    EXPECT_FALSE(releases[0].max_fallos.has_value());
    EXPECT_EQ(s.integrity_check(), "ok");
  }
  std::filesystem::remove_all(dir);
}

TEST_P(StoreConformance, NamesAreUniqueWhateverTheirCase) {
  Id a = 0;
  ASSERT_EQ(store->create_user("Ana", "h", "administrador", &a), Outcome::Done);
  // The spelling differs only in capitals and the role is another one, yet it is a conflict.
  // Passing nullptr means that the new id is not wanted.
  EXPECT_EQ(store->create_user("ANA", "h", "moderador", nullptr), Outcome::Conflict);
  ASSERT_TRUE(store->find_credentials("aNa").has_value());
  EXPECT_EQ(store->find_credentials("aNa")->user.id, a);
  // Still one account: the refused creation left no row behind.
  EXPECT_EQ(store->count_users(), 1);

  Id lab = 0;
  ASSERT_EQ(store->create_laboratory("Ábaco", "abaco", a, &lab), Outcome::Done);
  // The shown name differs from the stored one even in its accent. The conflict comes from the
  // shared folded form "abaco".
  EXPECT_EQ(store->create_laboratory("ABACO", "abaco", a, nullptr), Outcome::Conflict);
  EXPECT_TRUE(store->laboratory_exists(lab));
  EXPECT_FALSE(store->laboratory_exists(lab + 100));
}

TEST_P(StoreConformance, PromotionsKeepTheirOrderAndASaveOfTheOrderIsAllOrNothing) {
  Id uid = 0;
  store->create_user("ana", "h", "moderador", &uid);
  const Id a =
      new_promotion(*store, "A", uid, ImagePair{"uploads/a.webp", "uploads/a.png", "uploads/a-m.webp"});
  const Id b = new_promotion(*store, "B", uid);
  const Id c = new_promotion(*store, "C", uid);
  // With titles of one letter the whole order reads as one string, such as "CAB".
  auto titles = [&] {
    std::string out;
    for (const auto& p : store->list_promotions()) out += p.titulo;
    return out;
  };
  EXPECT_EQ(titles(), "ABC") << "new promotions go to the end";
  EXPECT_EQ(store->find_promotion(b)->autor_nombre.value_or(""), "ana");

  // Each pair is a promotion and its new place, so c, a, b get 1, 2, 3 and the list reads "CAB".
  EXPECT_EQ(store->save_order({{c, 1}, {a, 2}, {b, 3}}), Outcome::Done);
  EXPECT_EQ(titles(), "CAB");
  const auto gen = store->promotions_generation();
  // The unknown id stands between two valid ones. A save that wrote as it went would already have
  // moved a when it reached 9999.
  EXPECT_EQ(store->save_order({{a, 1}, {9999, 2}, {c, 3}}), Outcome::NotFound);
  EXPECT_EQ(titles(), "CAB") << "nothing of a refused order was written";
  EXPECT_EQ(store->promotions_generation(), gen);

  // A new picture answers the one it replaced; deleting answers the rest.
  PromotionChange pic;
  pic.imagen = ImagePair{"uploads/a2.webp", "uploads/a2.png", ""};
  std::optional<ImagePair> replaced;
  // The pair that was replaced is handed back through the last argument, so the caller learns
  // which files no longer belong to the promotion.
  ASSERT_EQ(store->update_promotion(a, pic, &replaced), Outcome::Done);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->original, "uploads/a.png");
  EXPECT_EQ(replaced->miniatura, "uploads/a-m.webp");
  EXPECT_EQ(store->all_promotion_images().size(), 3u);
  // A laboratory that does not exist is answered with Refused, a promotion that does not exist
  // with NotFound, so a caller can tell the two apart.
  PromotionChange bad_lab;
  bad_lab.laboratorio_id = std::optional<Id>(777);
  EXPECT_EQ(store->update_promotion(b, bad_lab, nullptr), Outcome::Refused);
  EXPECT_EQ(store->update_promotion(9999, pic, nullptr), Outcome::NotFound);

  auto removed = store->delete_promotion(a);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->count, 1);
  ASSERT_EQ(removed->images.size(), 1u);
  // The deletion answers the picture stored now, a2. The older pair was already handed out by the
  // update, so between them the two answers name all the files that were released.
  EXPECT_EQ(removed->images[0].webp, "uploads/a2.webp");
  EXPECT_FALSE(store->delete_promotion(a).has_value());
  // Two are left to delete, B and C.
  EXPECT_EQ(store->delete_all_promotions().count, 2);
  EXPECT_TRUE(store->list_promotions().empty());
  EXPECT_GT(store->promotions_generation(), gen);
}

TEST_P(StoreConformance, AReportLeadsToARejectionTheAuthorIsToldOf) {
  Id uid = 0;
  store->create_user("ana", "h", "moderador", &uid);
  const Id p = new_promotion(*store, "Oferta", uid);
  // A report on an unknown promotion gets no id.
  EXPECT_FALSE(store->create_report(9999, "spam", "").has_value());
  const auto r = store->create_report(p, "otro", "Precio falso");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(store->list_reports().at(0).motivo_otro, "Precio falso");
  // Moving a report on works once; the second call finds it already moved and answers Conflict.
  EXPECT_EQ(store->proceed_report(*r), Outcome::Done);
  EXPECT_EQ(store->proceed_report(*r), Outcome::Conflict);

  // The store passes the promotion's title to the callback and keeps the returned text as the
  // author's notice, so the wording stays with the caller. Here "Oferta" becomes "Rechazada:
  // Oferta".
  ASSERT_EQ(store->reject_report(*r, "Engañosa", [](const std::string& t) { return "Rechazada: " + t; }),
            Outcome::Done);
  EXPECT_TRUE(store->list_promotions().empty()) << "a rejected promotion leaves the list";
  // The row itself stays, with the reason, and can still be found by its id.
  EXPECT_EQ(store->find_promotion(p)->rechazo_motivo.value_or(""), "Engañosa");
  auto notices = store->list_notifications(uid, 10);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].mensaje, "Rechazada: Oferta");
  EXPECT_TRUE(store->mark_notification_read(notices[0].id, uid));
  EXPECT_FALSE(store->mark_notification_read(notices[0].id, uid + 1)) << "only its own notices";
  EXPECT_EQ(store->list_notifications(uid, 10).at(0).leida, 1);

  // A rejected report can still be solved, once. After that neither solving nor rejecting is
  // accepted.
  EXPECT_EQ(store->solve_report(*r), Outcome::Done);
  EXPECT_EQ(store->solve_report(*r), Outcome::Conflict);
  EXPECT_EQ(store->reject_report(*r, "x", [](const std::string&) { return std::string(); }),
            Outcome::Conflict);
  EXPECT_TRUE(store->delete_report(*r));
  EXPECT_FALSE(store->delete_report(*r));
}

TEST_P(StoreConformance, LaboratorySearchMatchesTheTextLiterally) {
  for (const char* name : {"50% farma", "farmacia sur", "la farma", "f_rma"})
    store->create_laboratory(name, name, std::nullopt, nullptr);
  auto names = [&](std::string_view fragment) {
    std::vector<std::string> out;
    for (const auto& l : store->search_laboratories(fragment, 10)) out.push_back(l.nombre);
    return out;
  };
  // The one name that begins with the fragment leads although it was stored second; the names that
  // merely contain it follow.
  EXPECT_EQ(names("farma"), (std::vector<std::string>{"farmacia sur", "50% farma", "la farma"}))
      << "names that start with it first";
  // In an SQL LIKE pattern the percent sign stands for any text and the underscore for any one
  // character. Left unescaped, both searches would return all four names instead of one.
  EXPECT_EQ(names("%"), (std::vector<std::string>{"50% farma"}));
  EXPECT_EQ(names("_"), (std::vector<std::string>{"f_rma"}));
  EXPECT_EQ(store->search_laboratories("a", 2).size(), 2u);
  EXPECT_EQ(store->list_laboratories().front().nombre, "50% farma");
}

TEST_P(StoreConformance, AReleaseVersionIsNeverUsedTwice) {
  // Starts with a value on purpose. The check that it is empty after the first release then proves
  // that the callback ran and was given nothing, not that it was never called.
  std::optional<std::string> seen = "unset";
  auto accept_newer = [&](const std::optional<std::string>& newest) {
    seen = newest;
    return true;
  };
  Release r{0, "1.0.0", "Primera", "windows-x86_64", "paquetes/1.0.0.zip", "sig", std::nullopt, 0};
  Id first = 0;
  // The callback receives the newest version taken so far and decides whether the new one may be
  // stored.
  ASSERT_EQ(store->create_release(r, accept_newer, &first), Outcome::Done);
  EXPECT_FALSE(seen.has_value()) << "no release before";
  r.version = "1.1.0";
  ASSERT_EQ(store->create_release(r, accept_newer, nullptr), Outcome::Done);
  EXPECT_EQ(seen.value_or(""), "1.0.0");
  EXPECT_EQ(store->list_releases().front().version, "1.1.0");

  // A release can be named by its id or by its version; the argument not used is left empty.
  auto withdrawn = store->withdraw_release(std::nullopt, std::string("1.1.0"));
  ASSERT_TRUE(withdrawn.has_value());
  // The path still says 1.0.0 because r was reused for the second release with only its version
  // changed.
  EXPECT_EQ(withdrawn->archivo, "paquetes/1.0.0.zip");
  EXPECT_FALSE(store->withdraw_release(std::nullopt, std::string("1.1.0")).has_value());
  EXPECT_EQ(store->list_releases().front().version, "1.0.0");
  EXPECT_EQ(store->list_releases().size(), 1u);
  // The withdrawn version still counts as the newest one taken.
  r.version = "1.0.5";
  // This callback refuses when it is told "1.1.0". The Refused answer therefore shows that the
  // withdrawn version, not the listed 1.0.0, was passed in.
  EXPECT_EQ(store->create_release(
                r, [](const auto& newest) { return newest != "1.1.0"; }, nullptr),
            Outcome::Refused);
  EXPECT_EQ(store->list_releases().size(), 1u);
  EXPECT_TRUE(store->withdraw_release(first, std::nullopt).has_value());
  EXPECT_TRUE(store->list_releases().empty());
}

TEST_P(StoreConformance, CommandsAndMessagesKeepTheirReceipts) {
  Id admin = 0;
  store->create_user("admin", "h", "administrador", &admin);
  store->upsert_device("caja-1", "Caja 1", std::nullopt);
  store->upsert_device("caja-2", "Caja 2", std::nullopt);
  // Commands and messages are timed in milliseconds, unlike the sessions, which use unix_now().
  const auto now = unix_now_ms();
  using K = ReceiptOp::Kind;
  auto op = [](K kind) {
    ReceiptOp o;
    o.kind = kind;
    return o;
  };
  // The whole history goes into one list and is applied in its order: a command or message has to
  // come before the receipts that refer to its key.
  std::vector<ReceiptOp> ops;
  for (const char* dev : {"caja-1", "caja-2"}) {
    auto c = op(K::NewCommand);
    c.command = {
        std::string("k-") + dev, dev, "relaunch", "admin", admin, false, now, now + 60000, std::nullopt};
    ops.push_back(c);
  }
  auto delivered = op(K::Delivered);
  delivered.key = "k-caja-1";
  delivered.at = now + 10;
  ops.push_back(delivered);
  auto message = op(K::NewMessage);
  message.key = alert_message_key("m1");
  message.sender_id = admin;
  message.text = "Cierre a las 18:00";
  message.at = now;
  message.expires = now + 60000;
  ops.push_back(message);
  auto recipients = op(K::Recipients);
  recipients.key = message.key;
  // The third id is not registered and contains quotes and a backslash. It must survive however
  // the list is passed to the database, and it still counts as a recipient.
  recipients.devices = {"caja-1", "caja-2", "caja \"3\"\\"};
  ops.push_back(recipients);
  auto shown = op(K::Shown);
  shown.key = message.key;
  shown.device_id = "caja-1";
  shown.at = now + 20;
  ops.push_back(shown);
  // caja-2 reports the message as read without having reported it as shown.
  auto read = op(K::Read);
  read.key = message.key;
  read.device_id = "caja-2";
  read.at = now + 30;
  ops.push_back(read);
  // A receipt for a message that was never stored. It must be skipped without failing the batch it
  // came in.
  auto unknown = op(K::Shown);
  unknown.key = alert_message_key("nunca-enviado");
  unknown.device_id = "caja-1";
  ops.push_back(unknown);
  store->apply_receipts(ops);
  store->apply_receipts(ops);  // a batch written twice counts once

  // caja-1 has confirmed its command, so one is left waiting.
  auto pending = store->pending_commands(now);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].device_id, "caja-2");
  // The expiry moment itself no longer counts as live.
  EXPECT_TRUE(store->pending_commands(now + 60000).empty()) << "expired";
  EXPECT_EQ(device(*store, "caja-1").last_command->state(now), "entregado");
  EXPECT_EQ(device(*store, "caja-2").last_command->state(now), "pendiente");

  auto receipts = store->list_message_receipts(admin, 10);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].texto, "Cierre a las 18:00");
  EXPECT_EQ(receipts[0].recipients, 3);
  // One for caja-1, which reported it, and one for caja-2, which follows from its having read the
  // message.
  EXPECT_EQ(receipts[0].shown, 2) << "read implies shown";
  EXPECT_EQ(receipts[0].read, 1);
  // Compared as sets, because the order of the ids is not part of the rule.
  const auto ids = store->registered_device_ids();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"caja-1", "caja-2"}));

  Reminder rem;
  rem.mensaje = "Inventario";
  rem.created_by = admin;
  rem.expires_at_ms = now + 60000;
  const auto stored = store->create_reminder(rem);
  EXPECT_EQ(store->list_active_reminders(now).at(0).id, stored.id);
  EXPECT_TRUE(store->list_active_reminders(now + 60000).empty());
  EXPECT_EQ(store->list_message_receipts(admin, 10).size(), 2u) << "a reminder collects receipts too";
  // This is 400 days in milliseconds, 34560000000, more than a 32-bit int can hold. The LL on the
  // first factor makes the whole product 64 bits wide.
  store->prune_receipts(now + 400LL * 24 * 3600 * 1000);
  EXPECT_TRUE(store->list_message_receipts(admin, 10).empty());
}

TEST_P(StoreConformance, ImpressionsCountOncePerBatchAndAddUpByDay) {
  Id uid = 0;
  Id lab = 0;
  store->create_user("ana", "h", "moderador", &uid);
  store->create_laboratory("Ábaco", "abaco", uid, &lab);
  NewPromotion np;
  np.titulo = "Oferta";
  np.laboratorio_id = lab;
  np.created_by = uid;
  const Id p = store->create_promotion(np);
  // A whole number of days after kStatsDayStart is the beginning of a statistics day, so day +
  // 3600 falls in the same day but in its second hour.
  const std::int64_t day = kStatsDayStart + 20000 * kStatsDaySeconds;
  const std::vector<ImpressionEntry> batch = {
      {p, day, 3, 30.5}, {p, day + 3600, 2, 10}, {p + 100, day, 1, 1}};
  auto first = store->record_impressions("caja-1", "lote-1", batch);
  EXPECT_FALSE(first.duplicate);
  EXPECT_EQ(first.stored, 2);
  // One unknown promotion does not spoil the batch: the two entries before it are stored.
  EXPECT_EQ(first.ignored, 1) << "a promotion this server never had";
  EXPECT_TRUE(store->record_impressions("caja-1", "lote-1", batch).duplicate);
  // The batch name is the same as caja-1's and it still counts, so a repeat is recognised by
  // machine and batch name together.
  store->record_impressions("caja-2", "lote-1", {{p, day, 4, 4}});

  StatsQuery q;
  q.from = day;
  q.to = day + kStatsDaySeconds;
  auto a = store->impression_stats(q);
  // The sum is 3 + 2 from caja-1 and 4 from caja-2; the batch sent twice adds nothing. The seconds
  // are 30.5 + 10 + 4.
  EXPECT_EQ(a.impresiones, 9);
  EXPECT_EQ(a.equipos, 2);
  EXPECT_DOUBLE_EQ(a.segundos, 44.5);
  ASSERT_EQ(a.grupos.size(), 1u);
  EXPECT_EQ(a.grupos[0].nombre, "Ábaco");
  ASSERT_EQ(a.serie.size(), 1u);

  // The promotion goes; its statistics stay, under the name it had.
  store->delete_promotion(p);
  q.by = StatsGrouping::Promotion;
  q.hourly_series = true;
  a = store->impression_stats(q);
  ASSERT_EQ(a.grupos.size(), 1u);
  EXPECT_EQ(a.grupos[0].nombre, "Oferta");
  // By the hour the two entries of caja-1 fall into separate points, where the daily series above
  // had one.
  EXPECT_EQ(a.serie.size(), 2u);
  q.by = StatsGrouping::Device;
  // The promotion is already deleted, so this filter cannot depend on its row to find the
  // laboratory.
  q.laboratorio_id = lab;
  a = store->impression_stats(q);
  ASSERT_EQ(a.grupos.size(), 2u);
  // The machine with 5 impressions comes ahead of the one with 4.
  EXPECT_EQ(a.grupos[0].clave, "caja-1");
  EXPECT_EQ(a.grupos[0].impresiones, 5);
}

TEST_P(StoreConformance, SettingsAreKeptAndReplaced) {
  EXPECT_FALSE(store->get_setting("salida").has_value());
  store->set_setting("salida", "uno");
  store->set_setting("salida", "dos");
  EXPECT_EQ(store->get_setting("salida").value_or(""), "dos");
  // Opened while the first store is still alive, so the value has to come from the shared data and
  // not from something the first store holds in memory.
  auto reopened = open();
  EXPECT_EQ(reopened->get_setting("salida").value_or(""), "dos");
}

// Writers at once (threads here, processes or servers in production): every
// write lands, and the rules that read before they write still hold.
TEST_P(StoreConformance, ConcurrentWritersKeepTheRules) {
  Id uid = 0;
  store->create_user("ana", "h", "moderador", &uid);
  // Six threads with eight promotions each make 48 in all.
  constexpr int kThreads = 6, kEach = 8;
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        for (int j = 0; j < kEach; ++j) new_promotion(*store, "P" + std::to_string(i * kEach + j), uid);
      });
    for (auto& t : threads) t.join();
  }
  // A set drops duplicates, so it reaches 48 only if no two promotions share a place. Reading the
  // highest place and then writing the next one without a lock in between would let two threads
  // pick the same.
  std::set<std::int64_t> orders;
  for (const auto& p : store->list_promotions()) orders.insert(p.orden);
  EXPECT_EQ(orders.size(), static_cast<std::size_t>(kThreads * kEach))
      << "each new promotion has its own place";

  // Two administrators deleting each other at once: one of them stays, and
  // is one of the pair in the next round.
  Id survivor = 0;
  ASSERT_EQ(store->create_user("admin-0", "h", "administrador", &survivor), Outcome::Done);
  for (int round = 1; round <= 10; ++round) {
    Id rival = 0;
    ASSERT_EQ(store->create_user("admin-" + std::to_string(round), "h", "administrador", &rival),
              Outcome::Done);
    // Holds both threads until each is ready, so that the two deletions overlap as much as
    // possible.
    std::barrier start(2);
    std::atomic<int> deleted{0};
    auto remove = [&](Id target, Id requester) {
      start.arrive_and_wait();
      if (store->delete_user(target, requester).kind == DeleteUserResult::Kind::Deleted) ++deleted;
    };
    std::thread t1(remove, survivor, rival), t2(remove, rival, survivor);
    t1.join();
    t2.join();
    // If both deletions counted two administrators before either wrote, both would succeed and
    // none would be left. The count and the deletion therefore have to act as one step.
    EXPECT_EQ(deleted.load(), 1) << "round " << round;
    std::vector<Id> admins;
    for (const auto& u : store->list_users())
      if (u.role == "administrador") admins.push_back(u.id);
    ASSERT_EQ(admins.size(), 1u) << "round " << round;
    // Carries the one who stayed into the next round, so each round begins with exactly one
    // administrator before its rival is added.
    survivor = admins[0];
  }
}

// A machine that comes back gets the newest command waiting for it once,
// however many servers (threads here) it reaches at the same moment.
TEST_P(StoreConformance, AWaitingCommandIsClaimedOnce) {
  const auto now = unix_now_ms();
  auto command = [&](const std::string& key, std::int64_t created, std::int64_t expires,
                     const char* device = "caja-1") {
    ReceiptOp op;
    op.kind = ReceiptOp::Kind::NewCommand;
    op.command = {key, device, "relaunch", "admin", std::nullopt, false, created, expires, std::nullopt};
    return op;
  };
  // Marks a waiting command as replaced, so that it is no longer handed out.
  auto superseded = [](const std::string& key) {
    ReceiptOp op;
    op.kind = ReceiptOp::Kind::Superseded;
    op.key = key;
    return op;
  };
  // Applied in order, this leaves caja-1 with "ultimo" alone, since the two before it are
  // replaced, and caja-3 with a command that ran out one millisecond ago.
  store->apply_receipts({command("viejo", now - 2000, now + 60000), command("nuevo", now - 1000, now + 60000),
                         superseded("viejo"), superseded("nuevo"), command("ultimo", now - 500, now + 60000),
                         command("vencido", now - 100, now - 1, "caja-3")});
  EXPECT_FALSE(store->claim_held_command("caja-2", now).has_value());
  EXPECT_FALSE(store->claim_held_command("caja-3", now).has_value()) << "an expired one never";

  auto claim_at_once = [&] {
    constexpr int kServers = 8;
    std::barrier start(kServers);
    // Each thread writes to its own slot, so no lock is needed. A slot that stays empty means that
    // the thread got no command.
    std::vector<std::string> keys(kServers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kServers; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (auto c = store->claim_held_command("caja-1", now)) {
          // The command comes back already stamped with the claim's time: claiming and marking as
          // delivered are one step.
          EXPECT_EQ(c->delivered_ms, now);
          keys[i] = c->key;
        }
      });
    for (auto& t : threads) t.join();
    // A multiset keeps duplicates, so a command handed to two threads would show up twice here
    // instead of being hidden.
    std::multiset<std::string> got(keys.begin(), keys.end());
    // Erasing by value removes all the empty slots at once and leaves one key per successful
    // claim.
    got.erase("");
    return got;
  };
  EXPECT_EQ(claim_at_once(), (std::multiset<std::string>{"ultimo"}));
  EXPECT_FALSE(store->claim_held_command("caja-1", now).has_value())
      << "the replaced and the expired ones never";
  // More rounds of one command each, for servers racing for it.
  for (int round = 0; round < 20; ++round) {
    const std::string key = "r" + std::to_string(round);
    store->apply_receipts({command(key, now, now + 60000)});
    // Fatal, so the first lost race ends the test and names its round.
    ASSERT_EQ(claim_at_once(), (std::multiset<std::string>{key})) << "round " << round;
  }
  EXPECT_TRUE(store->pending_commands(now).empty()) << "claimed ones are delivered";
}

TEST_P(StoreConformance, ThrottleCountsAreReadAndWrittenTogether) {
  // The callback sees the stored counts for the keys, in the order they were asked for, and
  // whatever it leaves in the vector is written back.
  store->update_throttle({"u:ana", "a:10.0.0.1"}, 0, [](std::vector<ThrottleEntry>& e) {
    // A fatal assertion inside the lambda leaves the lambda alone, but that is enough to keep the
    // accesses below within bounds.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_TRUE(e[0].empty() && e[1].empty()) << "nothing counted yet";
    // The values are the failures, the time of the last one and the end of the lock.
    e[0] = {3, 1000, 5000};
    e[1] = {1, 1000, 0};
  });
  // The same keys in another order, plus a new one: the entries must follow this call's order, not
  // that of the first call or of the table.
  store->update_throttle({"a:10.0.0.1", "u:ana", "u:otra"}, 0, [](std::vector<ThrottleEntry>& e) {
    EXPECT_EQ(e[0].failures, 1);
    EXPECT_EQ(e[1].locked_until_ms, 5000);
    EXPECT_TRUE(e[2].empty());
    e[0] = {};  // cleared: the row goes
  });
  // Entries whose last failure is too old are forgotten.
  store->update_throttle({"u:ana", "a:10.0.0.1"}, 2000, [](std::vector<ThrottleEntry>& e) {
    // Its last failure was at 1000, before the 2000 given as the second argument. The lock until
    // 5000 does not keep it.
    EXPECT_TRUE(e[0].empty()) << "forgotten";
    EXPECT_TRUE(e[1].empty()) << "removed";
  });

  // Counted from several threads (servers, in production) at once: none is lost.
  constexpr int kThreads = 6, kEach = 10;
  // Each thread reads a count and writes it back one higher. If two could read the same value one
  // failure would be lost, so reading, callback and writing must not interleave for the same key.
  // The total has to be 6 times 10, that is 60.
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < kEach; ++j)
        store->update_throttle({"u:bea", "a:shared"}, 0, [](std::vector<ThrottleEntry>& e) {
          for (auto& x : e) x = {x.failures + 1, 5000, 0};
        });
    });
  for (auto& t : threads) t.join();
  // The callback serves as the reader here: it checks the count and leaves the entry unchanged.
  store->update_throttle({"u:bea"}, 0,
                         [](std::vector<ThrottleEntry>& e) { EXPECT_EQ(e[0].failures, kThreads * kEach); });
}

// Two servers on one PostgreSQL database: what one writes, the other's
// cached promotion list learns from the generation.
TEST_P(StoreConformance, AnotherServersWritesChangeTheGeneration) {
  if (!postgres()) GTEST_SKIP() << "one SQLite file has one server";
  auto other = open();
  Id uid = 0;
  store->create_user("ana", "h", "moderador", &uid);
  const auto before = store->promotions_generation();
  // Taken from each store separately, since the writer sees its own change at once and the other
  // one later.
  const auto others_before = other->promotions_generation();
  const Id p = new_promotion(*other, "Desde el otro", uid);
  EXPECT_GT(other->promotions_generation(), others_before) << "its own write, at once";
  // This server hears of it when it next reads the counter (it polls).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store->promotions_generation() == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(store->promotions_generation(), before);
  EXPECT_EQ(store->find_promotion(p)->titulo, "Desde el otro");
}

// PostgreSQL crashes and comes back: the same store object answers again,
// without a restart of its own.
TEST_P(StoreConformance, TheStoreRecoversWhenPostgresqlComesBack) {
  if (!postgres()) GTEST_SKIP() << "PostgreSQL only";
  Id uid = 0;
  store->create_user("ana", "h", "moderador", &uid);
  // The crash has to hit connections that are already open: replacing broken ones is the case
  // being tested, not connecting for the first time.
  for (int i = 0; i < 4; ++i) store->list_users();  // connections in the pool
  PostgresServer::get().kill();
  // While the server is down a call reports the error to its caller; it does not wait for the
  // server to return.
  EXPECT_THROW(store->count_users(), pg::DatabaseError);
  PostgresServer::get().start();
  // The pooled connections died with the old server process, so this succeeds only if the store
  // opens new ones. The account was committed before the crash and is still there.
  EXPECT_EQ(store->count_users(), 1);
  EXPECT_NE(new_promotion(*store, "Después", uid), 0);
  EXPECT_EQ(store->list_promotions().size(), 1u);
}

// Several nodes on one store: each writes the presence of the ids it holds,
// and a node that stops beating takes its ids offline with it.
TEST_P(StoreConformance, PresenceIsPerNodeAndADeadNodesIdsGoOffline) {
  for (const char* id : {"caja-a", "caja-b", "caja-movida"}) store->upsert_device(id, id, std::nullopt);
  using Change = DevicePresence::Change;
  // The time is an argument throughout, so the test moves the clock by passing larger numbers and
  // needs no sleeping.
  const std::int64_t now = 1'000'000'000;
  // The last argument is how long a node may be silent, in the same unit as the time.
  store->presence_heartbeat("a-1", now, 15000);
  store->presence_heartbeat("b-1", now, 15000);
  store->apply_presence(
      {Change{"caja-a", "A", {}, true, "a-1"}, Change{"caja-movida", "M", {}, true, "a-1"}});
  store->apply_presence({Change{"caja-b", "B", {}, true, "b-1"}});
  // The moved machine registered on b before a saw its old connection go:
  // a's late disconnection leaves it online.
  store->apply_presence({Change{"caja-movida", "M", {}, true, "b-1"}});
  // The row now belongs to b-1, so a disconnection signed a-1 no longer applies. Without the
  // node's name the order of arrival would put a connected machine offline.
  store->apply_presence({Change{"caja-movida", std::nullopt, {}, false, "a-1"}});
  EXPECT_TRUE(device(*store, "caja-movida").online);

  // a stops beating; b beats on. Within the timeout nothing changes, past it a's ids go.
  store->presence_heartbeat("b-1", now + 10000, 15000);
  EXPECT_TRUE(device(*store, "caja-a").online);
  // a-1 has been silent for 16000, more than the 15000 allowed. It is b's beat that takes a's ids
  // offline: a dead node cannot clean up after itself, so the live ones do it.
  store->presence_heartbeat("b-1", now + 16000, 15000);
  EXPECT_FALSE(device(*store, "caja-a").online);
  EXPECT_TRUE(device(*store, "caja-b").online);
  // Last connected through b-1, so the end of a-1 does not touch it.
  EXPECT_TRUE(device(*store, "caja-movida").online);
}

// A node counts the machines that other live nodes hold online, all of them or
// among the ids it names; its own, offline ones and a silent node's are not.
TEST_P(StoreConformance, OnlineElsewhereCountsOtherLiveNodesMachines) {
  using Change = DevicePresence::Change;
  const std::int64_t now = 1'000'000'000;
  store->presence_heartbeat("a-1", now, 15000);
  store->presence_heartbeat("b-1", now, 15000);
  // Its last beat lies 20000 back, before the cutoff of now - 15000 used below, so the machine it
  // holds as online must not be counted.
  store->presence_heartbeat("muerto-1", now - 20000, 15000);
  store->apply_presence({Change{"en-a", "A", {}, true, "a-1"}, Change{"en-b", "B", {}, true, "b-1"},
                         Change{"otra-en-b", "B2", {}, true, "b-1"},
                         Change{"salio-de-b", "S", {}, false, "b-1"},
                         Change{"en-muerto", "M", {}, true, "muerto-1"}});
  const std::vector<std::string> named{"en-a", "en-b", "salio-de-b", "en-muerto", "desconocida"};
  const std::vector<std::string> none;
  struct Case {
    const char* node;
    // A null pointer asks about every id, while a pointer to an empty list asks about none and has
    // to give 0. Treating the two alike would turn an empty selection into the whole fleet.
    const std::vector<std::string>* among;
    std::size_t expected;
  };
  // Seen from a-1 there are en-b and otra-en-b, of which the list names one. From b-1 there is
  // en-a. A node without machines of its own sees all three.
  for (const auto& c : {Case{"a-1", nullptr, 2}, Case{"a-1", &named, 1}, Case{"a-1", &none, 0},
                        Case{"b-1", nullptr, 1}, Case{"b-1", &named, 1}, Case{"otro-1", nullptr, 3}}) {
    EXPECT_EQ(store->online_elsewhere(c.node, now - 15000, c.among), c.expected)
        << c.node << (c.among ? " among the named ids" : " of every id");
  }
}

// A newer command replaces the ones still waiting for its machine, and one
// claimed for a machine that left before it was sent waits again.
TEST_P(StoreConformance, ANewerCommandReplacesAndAReturnedOneWaitsAgain) {
  const auto now = unix_now_ms();
  auto command = [&](const char* key, std::int64_t created) {
    ReceiptOp op{.kind = ReceiptOp::Kind::NewCommand};
    op.command = StoredCommand{key,   "caja",  std::string("cmd-") + key, "ana",       std::nullopt,
                               false, created, created + 60000,           std::nullopt};
    return op;
  };
  // No Superseded entry is sent here: storing "nuevo" for the same machine is what replaces
  // "viejo".
  store->apply_receipts({command("viejo", now - 20), command("nuevo", now - 10)});
  auto claimed = store->claim_held_command("caja", now);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->key, "nuevo");
  EXPECT_FALSE(store->claim_held_command("caja", now).has_value()) << "the older one was replaced";

  // Undoes the claim by its key. The command can then be claimed again, which the check after it
  // shows to work once more and not twice.
  store->apply_receipts({ReceiptOp{.kind = ReceiptOp::Kind::Returned, .key = "nuevo"}});
  claimed = store->claim_held_command("caja", now + 1);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->key, "nuevo");
  // Also shows that returning "nuevo" did not bring the replaced "viejo" back.
  EXPECT_FALSE(store->claim_held_command("caja", now + 1).has_value());
}

// Background batches commit with synchronous=NORMAL, everything else with
// FULL; a pooled connection must never carry the relaxed level to the next
// writer, whether the batch committed, rolled back or failed to begin.
TEST(Store, RelaxedBatchesLeaveTheConnectionDurable) {
  namespace sq = orbia::store::sqlite;
  char tmpl[] = "/tmp/orbia-store-test-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  {
    sq::Connection conn(dir / "t.db");
    conn.exec("CREATE TABLE t (v INTEGER)");
    // Asks the connection itself for its current level, so the checks see what SQLite really
    // applies and not what the wrapper believes.
    auto level = [&conn] {
      auto st = conn.prepare("PRAGMA synchronous");
      EXPECT_TRUE(st.step());
      return st.int64(0);
    };
    // These are the numbers SQLite reports for the two levels.
    constexpr std::int64_t kNormal = 1, kFull = 2;
    ASSERT_EQ(level(), kFull);
    struct Case {
      sq::Durability durability;
      bool commit;
      std::int64_t inside;
    };
    for (const Case c :
         {Case{sq::Durability::ProcessCrash, true, kNormal},
          Case{sq::Durability::ProcessCrash, false, kNormal}, Case{sq::Durability::PowerCut, true, kFull}}) {
      {
        // SQLite does not allow the synchronous level to change inside an open transaction, so it
        // has to be set before BEGIN and put back once the transaction has ended.
        sq::Transaction tx(conn, c.durability);
        conn.exec("INSERT INTO t VALUES (1)");
        EXPECT_EQ(level(), c.inside);
        // Without a commit the end of the block destroys tx, which rolls the insertion back. The
        // level is then checked after either ending.
        if (c.commit) tx.commit();
      }
      EXPECT_EQ(level(), kFull) << "after a " << (c.commit ? "commit" : "rollback");
    }
    // BEGIN refused (a transaction is already open): the level is put back.
    conn.exec("BEGIN");
    // An object whose constructor throws gets no destructor call, so whatever the constructor had
    // changed by then it has to undo itself.
    EXPECT_THROW(sq::Transaction(conn, sq::Durability::ProcessCrash), std::exception);
    conn.exec("ROLLBACK");
    EXPECT_EQ(level(), kFull);
  }
  // The inner block has closed the connection by now, so nothing holds the database file when the
  // directory goes.
  std::filesystem::remove_all(dir);
}
