#include "socketio/internal/client.h"
#include "socketio/internal/core.h"
#include "socketio/internal/engine_session.h"
#include "socketio/internal/fan_out.h"
#include "socketio/server.h"

namespace orbia::sio {

Prepared prepare_event(std::string_view nsp, std::string_view event, json args) {
  json data = json::array();
  data.push_back(event);
  if (args.is_array()) {
    for (auto& a : args) data.push_back(std::move(a));
  } else if (!args.is_null()) {
    data.push_back(std::move(args));
  }
  Packet p;
  p.type = PacketType::Event;
  p.nsp = std::string(nsp);
  p.data = std::move(data);
  auto encoded = encode_packet(std::move(p));
  Prepared out;
  out.frames.reserve(1 + encoded.attachments.size());
  out.frames.push_back(text_frame("4" + encoded.text));
  for (auto& a : encoded.attachments) out.frames.push_back(binary_frame(std::move(a)));
  return out;
}

Socket::Socket(std::string id, Namespace& nsp, detail::Client* client, json auth, std::string remote_address)
    : id_(std::move(id)),
      nsp_(&nsp),
      client_(client),
      auth_(auth.is_object() && auth.empty() ? json() : std::move(auth)),
      remote_address_(std::move(remote_address)) {}

const json& Socket::auth() const {
  static const json empty = json::object();
  return auth_.is_null() ? empty : auth_;
}

void Socket::send_packet(Packet p) {
  if (client_) client_->send_packet(std::move(p));
}

void Socket::emit(std::string_view event, json args) {
  if (!client_) return;
  send(prepare_event(nsp_->name(), event, std::move(args)));
}

void Socket::emit_with_ack(std::string_view event, json args, std::function<void(json)> on_ack) {
  if (!client_) return;
  json data = json::array();
  data.push_back(event);
  if (args.is_array()) {
    for (auto& a : args) data.push_back(std::move(a));
  } else if (!args.is_null()) {
    data.push_back(std::move(args));
  }
  const auto id = next_ack_id_++;
  if (!pending_acks_) pending_acks_ = std::make_unique<decltype(pending_acks_)::element_type>();
  pending_acks_->emplace(id, std::move(on_ack));
  Packet p;
  p.type = PacketType::Event;
  p.nsp = nsp_->name();
  p.id = id;
  p.data = std::move(data);
  send_packet(std::move(p));
}

void Socket::on_ack(std::uint64_t id, json args) {
  if (!pending_acks_) return;  // none asked for
  auto it = pending_acks_->find(id);
  if (it == pending_acks_->end()) return;  // unknown or already answered: ignored
  auto fn = std::move(it->second);
  pending_acks_->erase(it);
  if (fn) fn(std::move(args));
}

void Socket::send(const Prepared& prepared) {
  if (client_) client_->session().send(prepared.frames);
}

void Socket::disconnect() {
  if (!client_) return;
  Packet p;
  p.type = PacketType::Disconnect;
  p.nsp = nsp_->name();
  client_->send_packet(std::move(p));
  client_->remove(*this, "server namespace disconnect");
}

Namespace::Namespace(detail::ServerCore& core, std::string name) : core_(core), name_(std::move(name)) {}

void Namespace::emit(std::string_view event, json args, const Socket* except) {
  send(prepare_event(name_, event, std::move(args)), except);
}

void Namespace::send(const Prepared& prepared, const Socket* except) {
  if (prepared.frames.size() == 1 && !prepared.frames.front().alone &&
      members_.size() >= detail::kFanOutMinConnections) {
    // Connections with nothing pending take the message in one parallel
    // round of sends; the others queue it behind what they wait for.
    std::vector<detail::WsTransport*> idle;
    idle.reserve(members_.size());
    for (Socket* s : members_) {
      if (s == except || !s->client_) continue;
      auto& session = s->client_->session();
      if (auto* ws = session.idle_websocket())
        idle.push_back(ws);
      else
        session.send(prepared.frames);
    }
    detail::fan_out(idle, prepared.frames.front());
    return;
  }
  for (Socket* s : members_) {
    if (s == except || !s->client_) continue;
    s->client_->session().send(prepared.frames);
  }
}

void Namespace::for_each(const std::function<void(Socket&)>& fn) const {
  std::vector<std::shared_ptr<Socket>> snapshot;
  snapshot.reserve(members_.size());
  for (Socket* s : members_) snapshot.push_back(s->shared_from_this());
  for (auto& s : snapshot) fn(*s);
}

void Namespace::add(const std::shared_ptr<Socket>& s) {
  s->member_index_ = members_.size();
  members_.push_back(s.get());
  if (!on_connection_) return;
  try {
    on_connection_(*s);
  } catch (const std::exception& e) {
    core_.log("connection handler of " + name_ + " failed: " + e.what());
  }
}

void Namespace::remove(Socket& s, std::string_view reason) {
  if (s.member_index_ >= members_.size() || members_[s.member_index_] != &s) return;
  Socket* moved = members_.back();
  members_[s.member_index_] = moved;
  moved->member_index_ = s.member_index_;
  members_.pop_back();
  if (!on_disconnect_) return;
  try {
    on_disconnect_(s, reason);
  } catch (const std::exception& e) {
    core_.log("disconnect handler of " + name_ + " failed: " + e.what());
  }
}

void Namespace::dispatch(Socket& s, Packet& p) {
  json& args = *p.data;
  std::string event = args[0].is_string() ? args[0].get<std::string>() : args[0].dump();
  args.erase(args.begin());
  auto it = handlers_.find(event);
  if (it == handlers_.end()) return;
  AckFn ack;
  if (p.id) {
    ack = [weak = s.weak_from_this(), id = *p.id, sent = std::make_shared<bool>(false)](json reply) {
      if (*sent) return;
      *sent = true;
      auto socket = weak.lock();
      if (!socket || !socket->connected()) return;
      if (!reply.is_array()) reply = json::array({std::move(reply)});
      Packet a;
      a.type = PacketType::Ack;
      a.nsp = socket->nsp().name();
      a.id = id;
      a.data = std::move(reply);
      socket->send_packet(std::move(a));
    };
  }
  try {
    it->second(s, args, ack);
  } catch (const std::exception& e) {
    core_.log("handler for \"" + event + "\" on " + name_ + " failed: " + e.what());
  }
}

}  // namespace orbia::sio
