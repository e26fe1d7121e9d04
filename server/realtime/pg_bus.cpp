/*
 * Carries JSON messages between processes through PostgreSQL notifications. publish() only queues
 * encoded text and signals an eventfd, so callers do not wait for the database. The thread in
 * run() owns the connection: each pass empties the queue, then hands what arrived to deliver(). A
 * database error leaves the inner loop as an exception, and the outer loop connects again after a
 * pause, with the unsent messages still queued. outgoing_ is shared between threads under mutex_.
 */
#include "realtime/pg_bus.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "socketio/random_id.h"

namespace orbia::realtime {

using nlohmann::json;

namespace {

// The LISTEN statement in run() spells this name out again, so the two must change together.
constexpr const char* kChannel = "orbia_bus";
// PostgreSQL refuses notification payloads of 8,000 bytes or more.
constexpr std::size_t kMaxNotifyBytes = 7900;
// Messages published while the link is down wait, up to this many.
constexpr std::size_t kMaxWaiting = 100000;
constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr auto kSweepEvery = std::chrono::seconds(30);

using Conn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Letters and digits only, so that the instance reads as one word.
std::string instance_suffix() {
  std::string out;
  while (out.size() < 8) {
    for (char c : sio::random_id())
      if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < 8) out.push_back(c);
  }
  return out;
}

struct PgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one statement with text parameters and throws on any status but success, which run() treats
// as a lost link. PQexecParams takes a single command per call, so BEGIN and COMMIT are calls of
// their own.
Result exec(PGconn* c, const char* sql, std::initializer_list<const char*> params = {}) {
  std::vector<const char*> values(params);
  Result r(PQexecParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
           &PQclear);
  const auto status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw PgError(PQerrorMessage(c));
  return r;
}

}  // namespace

// The random suffix keeps two processes with the same node name apart: run() discards messages
// whose sender equals instance_, so with a shared value they would ignore each other.
PgBus::PgBus(std::string conninfo, const std::string& node, LogSink log)
    : conninfo_(std::move(conninfo)),
      instance_((node.empty() ? std::string("nodo") : node) + "-" + instance_suffix()),
      log_(log ? std::move(log) : stderr_log_sink()) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
}

PgBus::~PgBus() {
  // The thread polls wake_fd_, so it has to be joined before the descriptor is closed.
  stop();
  ::close(wake_fd_);
}

void PgBus::start() {
  thread_ = std::thread([this] { run(); });
}

void PgBus::stop() {
  if (!thread_.joinable()) return;
  // The flag goes up before both signals, so the thread finds it set when it wakes from the retry
  // pause or the poll. Nothing lowers it again: a later start() would end at once.
  stopping_ = true;
  retry_.notify_all();
  wake();
  thread_.join();
}

void PgBus::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void PgBus::publish(std::string topic, json body) {
  std::string text = json{{"t", std::move(topic)}, {"f", instance_}, {"b", std::move(body)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard lock(mutex_);
    if (outgoing_.size() >= kMaxWaiting) {
      log_("error",
           json{{"event", "cluster_bus_dropped"}, {"error", "too many messages waiting for the link"}});
      return;
    }
    outgoing_.push_back(std::move(text));
  }
  wake();
}

void PgBus::run() {
  bool had_link = false;
  while (!stopping_) {
    Conn conn(PQconnectdb(conninfo_.c_str()), &PQfinish);
    try {
      if (PQstatus(conn.get()) != CONNECTION_OK) throw PgError(PQerrorMessage(conn.get()));
      // "relation already exists, skipping" and the like are not for the log.
      PQsetNoticeProcessor(
          conn.get(), [](void*, const char*) {}, nullptr);
      // Nodes starting together would race to create the table: one at a time.
      exec(conn.get(), "BEGIN");
      // COMMIT releases this lock, so the next node finds the table already committed. Every node
      // must use the same number.
      exec(conn.get(), "SELECT pg_advisory_xact_lock(7262846120387)");
      exec(conn.get(),
           "CREATE TABLE IF NOT EXISTS orbia_bus_mensajes (id BIGSERIAL PRIMARY KEY, "
           "creado TIMESTAMPTZ NOT NULL DEFAULT now(), cuerpo TEXT NOT NULL)");
      exec(conn.get(), "COMMIT");
      exec(conn.get(), "LISTEN orbia_bus");
      connected_ = true;
      log_("info", json{{"event", "cluster_bus_connected"}, {"instance", instance_}});
      // Whatever came while the link was down is lost: caches start over.
      if (had_link) gap();
      had_link = true;
      auto last_sweep = std::chrono::steady_clock::now();
      const int sock = PQsocket(conn.get());
      while (!stopping_) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        ::poll(fds, 2, 1000);
        // The counter is cleared before the queue is read: a publish() after this point raises it
        // again, and the next poll returns at once.
        if (fds[1].revents & POLLIN) {
          std::uint64_t n = 0;
          [[maybe_unused]] auto r = ::read(wake_fd_, &n, sizeof n);
        }
        // Send what waits, oldest first; a message leaves the queue only once sent.
        for (;;) {
          std::string text;
          {
            std::lock_guard lock(mutex_);
            if (outgoing_.empty()) break;
            // Copied, not moved, so a failed send leaves the message intact for the next
            // connection. publish() only appends and this thread alone removes, so the front is
            // still this message at pop_front().
            text = outgoing_.front();
          }
          if (text.size() <= kMaxNotifyBytes) {
            exec(conn.get(), "SELECT pg_notify($1, $2)", {kChannel, text.c_str()});
          } else {
            // Outside a transaction the INSERT commits by itself, so the row is visible before any
            // node hears of its id. A text of 7,900 bytes still goes inline; one of 7,901 comes
            // here.
            auto row = exec(conn.get(), "INSERT INTO orbia_bus_mensajes (cuerpo) VALUES ($1) RETURNING id",
                            {text.c_str()});
            const std::string ref =
                json{{"r", std::string(PQgetvalue(row.get(), 0, 0))}, {"f", instance_}}.dump();
            exec(conn.get(), "SELECT pg_notify($1, $2)", {kChannel, ref.c_str()});
          }
          std::lock_guard lock(mutex_);
          outgoing_.pop_front();
        }
        if (!PQconsumeInput(conn.get())) throw PgError(PQerrorMessage(conn.get()));
        // The exec() calls above may have taken in notifications too, so this drains on every
        // pass, whether or not the socket was readable.
        while (PGnotify* n = PQnotifies(conn.get())) {
          std::unique_ptr<PGnotify, decltype(&PQfreemem)> note(n, &PQfreemem);
          json m = json::parse(note->extra, nullptr, false);
          if (!m.is_object() || m.value("f", "") == instance_) continue;  // our own, or not ours
          if (m.contains("r") && m["r"].is_string()) {
            const std::string id = m["r"].get<std::string>();
            auto row = exec(conn.get(), "SELECT cuerpo FROM orbia_bus_mensajes WHERE id = $1", {id.c_str()});
            if (PQntuples(row.get()) != 1) {
              log_("error",
                   json{{"event", "cluster_bus_dropped"}, {"error", "message row " + id + " is gone"}});
              continue;
            }
            m = json::parse(PQgetvalue(row.get(), 0, 0), nullptr, false);
            if (!m.is_object()) continue;
          }
          BusMessage msg{m.value("t", ""), m.contains("b") ? m["b"] : json(), m.value("f", "")};
          try {
            deliver(msg);
          } catch (const std::exception& e) {
            log_("error", json{{"event", "cluster_bus_failed"}, {"topic", msg.topic}, {"error", e.what()}});
          }
        }
        if (std::chrono::steady_clock::now() - last_sweep >= kSweepEvery) {
          last_sweep = std::chrono::steady_clock::now();
          exec(conn.get(), "DELETE FROM orbia_bus_mensajes WHERE creado < now() - interval '1 minute'");
        }
      }
    } catch (const std::exception& e) {
      // Once a link has been up, an outage is logged once and the failed retries stay silent;
      // before the first link every failed attempt is logged.
      if (connected_.exchange(false) || !had_link) {
        log_("error", json{{"event", "cluster_bus_disconnected"}, {"error", e.what()}});
      }
    }
    connected_ = false;
    conn.reset();
    std::unique_lock lock(mutex_);
    retry_.wait_for(lock, kRetryDelay, [this] { return stopping_.load(); });
  }
}

}  // namespace orbia::realtime
