#pragma once
// The Socket.IO state of one Engine.IO session: its namespace sockets, the
// binary packet being assembled, and the connect timeout.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "socketio/internal/engine_session.h"
#include "socketio/packet.h"

namespace orbia::sio {
class Socket;
class Namespace;
}  // namespace orbia::sio

namespace orbia::sio::detail {

class Client final : public EngineListener {
 public:
  Client(ServerCore& core, EngineSession& session);
  ~Client() override;

  void on_open() override;
  void on_text(std::string_view text) override;
  void on_binary(std::string bytes) override;
  void on_close(std::string_view reason) override;

  EngineSession& session() { return session_; }
  void send_packet(Packet p);
  // The socket leaves on the server's initiative.
  void remove(Socket& s, std::string_view reason);

 private:
  void dispatch(Packet& p);
  void connect(const std::string& nsp, json auth);
  void fail(std::string_view why);

  ServerCore& core_;
  EngineSession& session_;
  std::vector<std::shared_ptr<Socket>> sockets_;
  // Only while a binary packet's attachments arrive (rare, and large).
  std::unique_ptr<BinaryAssembler> assembling_;
  std::unique_ptr<boost::asio::steady_timer> connect_timer_;
};

}  // namespace orbia::sio::detail
