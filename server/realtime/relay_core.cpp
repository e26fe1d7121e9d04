/*
 * Stands between the socket namespace and the feature handlers: it keeps a record per connection,
 * limits the rate of events and checks payloads. An event passes admit(), then payload_of(), then
 * its handler; on() answers a failure of either through refuse(), while on_own_answers() leaves
 * the answer to the handler. Bus messages and gaps are posted to io first, so the handlers and the
 * unlocked maps stay on one thread.
 */
#include "realtime/relay_core.h"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace orbia::realtime {

using sio::AckFn;
using sio::json;
using sio::Socket;

namespace {

// A page sends a handful of events per session change; a burst of this many
// and a steady this-many per second leave every real use untouched.
constexpr double kEventBurst = 60;
// An emptied allowance is full again after two seconds without events.
constexpr double kEventsPerSecond = 30;

constexpr const char* kDemasiados = "Demasiados eventos seguidos; espera un momento.";
constexpr const char* kNoObjeto = "Datos no válidos: se esperaba un objeto.";

// The payload object of an event, or nullptr when the first argument is
// something else.
const json* payload_of(const json& args) {
  if (!args.is_array() || args.empty() || !args[0].is_object()) return nullptr;
  return &args[0];
}

}  // namespace

RelayCore::RelayCore(sio::Namespace& nsp, LogSink log, Bus& bus, boost::asio::io_context& io)
    : nsp_(nsp), log_(log ? std::move(log) : stderr_log_sink()), bus_(bus) {
  // Handlers are all registered before the first message can arrive (the
  // bus starts after the relay is built), and run on the relay's thread.
  bus_.listen(
      [this, &io](const BusMessage& m) {
        // The job carries its own copy of the message, since PgBus passes a reference to a local
        // of its loop. A topic without a handler is ignored.
        boost::asio::post(io, [this, m] {
          auto h = bus_handlers_.find(m.topic);
          if (h != bus_handlers_.end()) h->second(m.body);
        });
      },
      [this, &io] {
        boost::asio::post(io, [this] {
          for (const auto& handler : gap_handlers_) handler();
        });
      });
  nsp_.on_connection([this](Socket& s) {
    Conn c;
    c.allowance = kEventBurst;
    c.refilled = std::chrono::steady_clock::now();
    conns_.emplace(&s, std::move(c));
  });
  nsp_.on_disconnect([this](Socket& s, std::string_view) {
    auto it = conns_.find(&s);
    if (it == conns_.end()) return;
    // Handlers run before the erase because they still need the record: Presence reads device_id
    // from it.
    for (const auto& handler : disconnect_handlers_) handler(s, it->second);
    conns_.erase(it);
  });
}

// The handler keeps only the pointer `event`, which must therefore outlive the registration, as a
// string literal does.
void RelayCore::on(const char* event, Handler handler) {
  nsp_.on(event, [this, event, handler = std::move(handler)](Socket& s, json& args, const AckFn& ack) {
    if (!admit(s, event)) {
      // The reason is left empty because admit() does its own, thinned-out logging.
      refuse(s, event, {}, ack, kDemasiados);
      return;
    }
    const json* payload = payload_of(args);
    if (!payload) {
      refuse(s, event, "payload is not an object", ack, kNoObjeto);
      return;
    }
    handler(s, *payload, ack);
  });
}

// The handler gets nullptr both for too many events and for a payload that is not an object, so it
// must check, and it cannot tell the two apart.
void RelayCore::on_own_answers(const char* event, OwnAnswerHandler handler) {
  nsp_.on(event, [this, event, handler = std::move(handler)](Socket& s, json& args, const AckFn& ack) {
    handler(s, admit(s, event) ? payload_of(args) : nullptr, ack);
  });
}

// One handler per topic: registering again replaces the earlier one, whereas gap and disconnect
// handlers add up.
void RelayCore::on_bus(const char* topic, BusHandler handler) { bus_handlers_[topic] = std::move(handler); }

void RelayCore::on_bus_gap(std::function<void()> handler) { gap_handlers_.push_back(std::move(handler)); }

void RelayCore::on_disconnect(std::function<void(Socket&, Conn&)> handler) {
  disconnect_handlers_.push_back(std::move(handler));
}

Conn* RelayCore::conn(Socket& s) {
  auto it = conns_.find(&s);
  return it == conns_.end() ? nullptr : &it->second;
}

std::vector<std::string> RelayCore::bound_device_ids() const {
  std::vector<std::string> ids;
  ids.reserve(devices_.size());
  for (const auto& [device_id, socket] : devices_) ids.push_back(device_id);
  return ids;
}

bool RelayCore::admit(Socket& s, const char* event) {
  Conn* c = conn(s);
  if (!c) return false;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - c->refilled).count();
  c->refilled = now;
  // Fractions are kept, so refused events do not cost the time already earned. An allowance of 0.4
  // grows to 3.4 after 0.1 s, and admitting the event leaves 2.4.
  c->allowance = std::min(kEventBurst, c->allowance + elapsed * kEventsPerSecond);
  if (c->allowance >= 1) {
    c->allowance -= 1;
    return true;
  }
  // One line per thousand refusals: a flood must not turn into a log flood.
  if (c->dropped++ % 1000 == 0) {
    // Reached when the count was 0, 1000, 2000 and so on; the logged value is already one higher.
    log_("warn", json{{"event", "realtime_refused"},
                      {"realtime_event", event},
                      {"socket", s.id()},
                      {"remote", s.remote_address()},
                      {"reason", "too many events"},
                      {"dropped", c->dropped}});
  }
  return false;
}

// `why` goes to the log and `message` to the client; leaving either empty skips that half, and
// without an ack nothing is answered.
void RelayCore::refuse(const Socket& s, const char* event, std::string_view why, const Ack& ack,
                       std::string_view message) {
  if (!why.empty()) {
    log_("warn", json{{"event", "realtime_refused"},
                      {"realtime_event", event},
                      {"socket", s.id()},
                      {"remote", s.remote_address()},
                      {"reason", why}});
  }
  if (ack && !message.empty()) ack(json::array({json{{"ok", false}, {"message", message}}}));
}

}  // namespace orbia::realtime
