#pragma once
// Engine.IO v4 packets: a type digit followed by the data. Over WebSocket one
// frame is one packet (a binary frame is a binary message with no type);
// over long-polling a payload joins packets with the record separator 0x1e
// and writes binary messages as "b" + base64.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbia::sio {

enum class EngineType : char {
  Open = '0',
  Close = '1',
  Ping = '2',
  Pong = '3',
  Message = '4',
  Upgrade = '5',
  Noop = '6',
};

struct EnginePacket {
  EngineType type = EngineType::Noop;
  std::string data;
  bool binary = false;  // only for Message
};

// One text packet (a WebSocket text frame or one polling record, "b" records
// excluded). nullopt for an empty text or an unknown type.
std::optional<EnginePacket> decode_engine_text(std::string_view text);

// A whole long-polling POST body. nullopt when any record is malformed: the
// session is then closed, as a half-applied payload would desynchronise it.
std::optional<std::vector<EnginePacket>> decode_polling_payload(std::string_view body);

// An outgoing frame, shared between every connection a broadcast reaches:
// text frames carry their Engine.IO type digit, binary frames the raw bytes.
struct Frame {
  std::shared_ptr<const std::string> bytes;
  bool binary = false;
  // Over WebSocket, sent in a write of its own, and what follows waits a
  // moment after it (the namespace CONNECT answer: clients that handle one
  // message per wake-up must not get the connection handler's first packets
  // in the same read). Long-polling batches it like any other.
  bool alone = false;

  std::size_t size() const { return bytes ? bytes->size() : 0; }
};

Frame text_frame(std::string text);
Frame binary_frame(std::string bytes);
Frame control_frame(EngineType type, std::string_view data = {});

// Joins frames into one long-polling response body.
std::string encode_polling_payload(const std::vector<Frame>& frames);

}  // namespace orbia::sio
