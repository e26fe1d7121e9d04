/*
 * Records which connection holds each device id and passes the changes to the store. bind() and
 * unbind() keep the device table and each connection's own device_id in step, then leave a change
 * in pending_; flush() sends these as one batch to the worker, where the store calls run. This
 * state has no lock, so it belongs to the relay's thread, and counts made on the worker come back
 * through io_.
 */
#include "realtime/presence.h"

#include <boost/asio/post.hpp>

#include "common/metrics.h"
#include "realtime/events.h"
#include "realtime/relay_payload.h"

namespace orbia::realtime {

using sio::json;
using sio::Socket;

namespace {

// Presence changes within this interval go to the store in one transaction.
constexpr auto kInterval = std::chrono::milliseconds(100);

}  // namespace

Presence::Presence(RelayCore& core, store::DevicePresence& store, BlockingWorker& worker,
                   boost::asio::io_context& io, std::chrono::milliseconds timeout)
    : core_(core),
      store_(store),
      worker_(worker),
      io_(io),
      timer_(io, kInterval, core_.log(), "realtime_presence_failed", [this] { flush(); }),
      timeout_(timeout),
      heartbeat_(io) {
  core_.on_disconnect([this](Socket& s, Conn& c) { unbind(s, c); });
  if (core_.bus().shared()) beat();
}

// Queues one heartbeat and sets the timer for the next. With a timeout of 15,000 ms it beats every
// 5,000 ms, so a single failed write does not use up the timeout. The time is read when the job is
// queued, so a slow worker cannot make the beat look newer than it is.
void Presence::beat() {
  worker_.post([this, now = payload::now_ms()] {
    try {
      store_.presence_heartbeat(core_.bus().instance(), now, timeout_.count());
    } catch (const std::exception& e) {
      core_.log()("error", json{{"event", "realtime_presence_failed"},
                                {"error", std::string("heartbeat: ") + e.what()}});
    }
  });
  heartbeat_.expires_after(timeout_ / 3);
  heartbeat_.async_wait([this](const boost::system::error_code& ec) {
    // release_all() cancels the timer, which arrives here as an error and ends the chain.
    if (!ec) beat();
  });
}

void Presence::count_elsewhere(std::optional<std::vector<std::string>> among, Count then) {
  // The job takes a copy of `then`, because the original is still needed to answer with nothing
  // when the queue refuses the job.
  const bool queued = worker_.try_post([this, among = std::move(among), then]() mutable {
    std::optional<std::size_t> n;
    try {
      n = store_.online_elsewhere(core_.bus().instance(), payload::now_ms() - timeout_.count(),
                                  among ? &*among : nullptr);
    } catch (const std::exception& e) {
      core_.log()("error", json{{"event", "realtime_presence_failed"},
                                {"error", std::string("counting the machines of other nodes: ") + e.what()}});
    }
    boost::asio::post(io_, [then = std::move(then), n] { then(n); });
  });
  if (!queued) boost::asio::post(io_, [then = std::move(then)] { then(std::nullopt); });
}

std::optional<std::string> Presence::bind(Socket& s, const json& payload, const RelayCore::Ack& ack) {
  Conn* c = core_.conn(s);
  if (!c) return std::nullopt;
  auto device_id = payload::short_string(payload, "device_id", payload::kMaxIdLength);
  if (!device_id) {
    core_.refuse(s, events::kRegistrarDispositivo, "device_id missing or not a short text", ack,
                 "Datos no válidos: falta device_id.");
    return std::nullopt;
  }
  const std::string name =
      payload::short_string(payload, "device_name", payload::kMaxTextLength).value_or("");
  const auto user_code = payload::short_string(payload, "user_code", payload::kMaxTextLength);

  // Registering the same id again skips this, so no needless offline change is noted. It runs
  // before the lookup below because it may erase from the same table.
  if (c->device_id != *device_id) unbind(s, *c);
  c->device_id = *device_id;
  auto& bound = core_.devices()[*device_id];
  if (bound && bound.get() != &s) {
    // A newer connection takes the id over (a reloaded page, say); the
    // older one stays connected but no longer receives this id's commands.
    if (Conn* old = core_.conn(*bound)) old->device_id.clear();
  }
  bound = s.shared_from_this();
  note_bound_count();
  note_connected(*device_id, name, user_code);
  return device_id;
}

void Presence::note_bound_count() {
  metrics::global().connected_workstations.store(static_cast<std::int64_t>(core_.devices().size()),
                                                 std::memory_order_relaxed);
}

void Presence::unbind(Socket& s, Conn& c) {
  if (c.device_id.empty()) return;
  auto& devices = core_.devices();
  auto d = devices.find(c.device_id);
  // After a takeover the id belongs to the newer connection: leave it be.
  if (d != devices.end() && d->second.get() == &s) {
    devices.erase(d);
    note_bound_count();
    note_disconnected(c.device_id);
  }
  c.device_id.clear();
}

void Presence::release_all() {
  // The ids are noted while the table still holds them, and each device_id is cleared so that
  // later disconnects find nothing to release. flush_now() comes last to take these changes along.
  for (auto& [id, socket] : core_.devices()) note_disconnected(id);
  core_.devices().clear();
  note_bound_count();
  for (auto& [s, c] : core_.conns()) c.device_id.clear();
  heartbeat_.cancel();
  timer_.flush_now();
}

void Presence::note_connected(const std::string& id, const std::string& name,
                              std::optional<std::string> user_code) {
  // One record per id, so the last state wins: online at 0 ms and offline at 40 ms of the same
  // interval reach the store as a single offline change that keeps the name.
  auto& c = pending_[id];
  c.device_id = id;
  c.device_name = name;
  c.user_code = std::move(user_code);
  c.online = true;
  timer_.arm();
}

void Presence::note_disconnected(const std::string& id) {
  auto& c = pending_[id];
  c.device_id = id;
  c.online = false;
  timer_.arm();
}

void Presence::flush() {
  if (pending_.empty()) return;
  std::vector<store::DevicePresence::Change> batch;
  batch.reserve(pending_.size());
  for (auto& [id, c] : pending_) {
    c.node = core_.bus().instance();
    batch.push_back(std::move(c));
  }
  pending_.clear();
  // At most one batch per interval, so this never crowds the queue.
  worker_.post([this, batch = std::move(batch)] {
    try {
      store_.apply_presence(batch);
    } catch (const std::exception& e) {
      core_.log()("error", json{{"event", "realtime_presence_failed"}, {"error", e.what()}});
    }
  });
}

}  // namespace orbia::realtime
