#pragma once
// Socket.IO v5 packets: <type>[<attachments>-][<namespace>,][<ack id>][<json>].
// Binary values travel as separate messages after the text packet; in the
// JSON they are {"_placeholder":true,"num":n}. Here they are nlohmann::json
// binary values, so handlers see one argument list whatever its content.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"

namespace orbia::sio {

using json = nlohmann::json;

enum class PacketType : int {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6,
};

struct Packet {
  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  std::optional<json> data;
  std::size_t attachments = 0;  // binary packets only
};

struct DecodeResult {
  std::optional<Packet> packet;
  std::string error;  // set when packet is empty
};

struct CodecLimits {
  std::size_t max_attachments = 10;
  std::size_t max_depth = kMaxJsonDepth;  // JSON nesting; deeper payloads are refused
};

// Decodes one text packet and checks its payload against its type (CONNECT:
// object or nothing; DISCONNECT: nothing; EVENT: array starting with a
// non-reserved name; ACK: array; CONNECT_ERROR: object or string).
DecodeResult decode_packet(std::string_view text, const CodecLimits& limits = {});

// Collects the binary messages that follow a BINARY_EVENT / BINARY_ACK.
class BinaryAssembler {
 public:
  explicit BinaryAssembler(Packet head);
  // True once every announced attachment has arrived.
  bool add(std::string bytes);
  // The packet as EVENT / ACK with placeholders replaced by binary values;
  // an error when a placeholder points outside the attachments.
  DecodeResult finish();

 private:
  Packet head_;
  std::vector<std::string> buffers_;
};

struct EncodedPacket {
  std::string text;                      // Socket.IO text, no Engine.IO prefix
  std::vector<std::string> attachments;  // binary messages, in order
};

// Encodes a packet; EVENT and ACK whose data hold binary values become
// BINARY_EVENT / BINARY_ACK with placeholders and attachments.
EncodedPacket encode_packet(Packet packet);

// Names the client may not use for events (they mean something to the
// libraries themselves).
bool is_reserved_event(std::string_view name);

}  // namespace orbia::sio
