#include "socketio/internal/client.h"

#include <algorithm>

#include "socketio/internal/core.h"
#include "socketio/random_id.h"
#include "socketio/server.h"

namespace orbia::sio::detail {

Client::Client(ServerCore& core, EngineSession& session) : core_(core), session_(session) {}

Client::~Client() {
  // on_close() has normally taken them out already; a namespace must never
  // keep pointing at a socket that nobody owns any more.
  if (!sockets_.empty()) on_close("transport close");
}

void Client::on_open() {
  connect_timer_ = std::make_unique<boost::asio::steady_timer>(core_.io());
  connect_timer_->expires_after(core_.options().connect_timeout);
  std::weak_ptr<EngineSession> weak = session_.weak_from_this();
  connect_timer_->async_wait([this, weak](boost::system::error_code ec) {
    if (ec) return;
    auto s = weak.lock();  // the session owns this client: alive while it is
    if (!s || !sockets_.empty()) return;
    s->close("connect timeout");
  });
}

void Client::fail(std::string_view why) {
  core_.log("engine " + session_.sid() + " from " + session_.remote_address() +
            ": closing on invalid packet (" + std::string(why) + ")");
  session_.close("parse error");
}

void Client::on_text(std::string_view text) {
  if (assembling_) {
    fail("text packet while binary attachments were expected");
    return;
  }
  CodecLimits limits;
  limits.max_attachments = core_.options().max_attachments;
  auto r = decode_packet(text, limits);
  if (!r.packet) {
    fail(r.error);
    return;
  }
  if (r.packet->type == PacketType::BinaryEvent || r.packet->type == PacketType::BinaryAck) {
    assembling_ = std::make_unique<BinaryAssembler>(std::move(*r.packet));
    return;
  }
  dispatch(*r.packet);
}

void Client::on_binary(std::string bytes) {
  if (!assembling_) {
    fail("binary message without a packet announcing it");
    return;
  }
  if (!assembling_->add(std::move(bytes))) return;
  auto r = assembling_->finish();
  assembling_.reset();
  if (!r.packet) {
    fail(r.error);
    return;
  }
  dispatch(*r.packet);
}

void Client::dispatch(Packet& p) {
  auto it =
      std::find_if(sockets_.begin(), sockets_.end(), [&](const auto& s) { return s->nsp().name() == p.nsp; });
  std::shared_ptr<Socket> socket = it == sockets_.end() ? nullptr : *it;
  if (!socket) {
    if (p.type == PacketType::Connect) {
      connect(p.nsp, p.data ? std::move(*p.data) : json::object());
    } else {
      fail("packet for a namespace the client has not joined");
    }
    return;
  }
  switch (p.type) {
    case PacketType::Event: socket->nsp().dispatch(*socket, p); break;
    case PacketType::Ack: socket->on_ack(*p.id, std::move(*p.data)); break;
    case PacketType::Disconnect: remove(*socket, "client namespace disconnect"); break;
    default: fail("unexpected packet type on a joined namespace"); break;
  }
}

void Client::connect(const std::string& nsp, json auth) {
  Namespace* ns = core_.find_namespace(nsp);
  if (!ns) {
    Packet refusal;
    refusal.type = PacketType::ConnectError;
    refusal.nsp = nsp;
    refusal.data = json{{"message", "Invalid namespace"}};
    send_packet(std::move(refusal));
    return;
  }
  auto socket = std::make_shared<Socket>(random_id(), *ns, this, std::move(auth), session_.remote_address());
  sockets_.push_back(socket);
  connect_timer_.reset();
  Packet ok;
  ok.type = PacketType::Connect;
  ok.nsp = nsp;
  ok.data = json{{"sid", socket->id()}};
  Frame answer = text_frame("4" + encode_packet(std::move(ok)).text);
  answer.alone = true;
  session_.send(std::move(answer));
  ns->add(socket);
}

void Client::remove(Socket& s, std::string_view reason) {
  auto keep = s.shared_from_this();
  auto it = std::find_if(sockets_.begin(), sockets_.end(), [&](const auto& p) { return p.get() == &s; });
  if (it == sockets_.end()) return;
  sockets_.erase(it);
  s.client_ = nullptr;
  s.pending_acks_.reset();
  s.nsp().remove(s, reason);
}

void Client::on_close(std::string_view reason) {
  connect_timer_.reset();
  assembling_.reset();
  auto sockets = std::move(sockets_);
  sockets_.clear();
  for (auto& s : sockets) {
    s->client_ = nullptr;
    s->pending_acks_.reset();
    s->nsp().remove(*s, reason);
  }
}

void Client::send_packet(Packet p) {
  auto encoded = encode_packet(std::move(p));
  if (encoded.attachments.empty()) {
    session_.send(text_frame("4" + encoded.text));
    return;
  }
  std::vector<Frame> frames;
  frames.reserve(1 + encoded.attachments.size());
  frames.push_back(text_frame("4" + encoded.text));
  for (auto& a : encoded.attachments) frames.push_back(binary_frame(std::move(a)));
  session_.send(frames);
}

}  // namespace orbia::sio::detail
