#include "socketio/packet.h"

#include <array>
#include <charconv>

#include "common/bounded_json.h"

namespace orbia::sio {
namespace {

constexpr std::array<std::string_view, 6> kReserved = {"connect",       "connect_error", "disconnect",
                                                       "disconnecting", "newListener",   "removeListener"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool payload_valid(PacketType type, const std::optional<json>& data) {
  switch (type) {
    case PacketType::Connect: return !data || data->is_object();
    case PacketType::Disconnect: return !data;
    case PacketType::ConnectError: return data && (data->is_string() || data->is_object());
    case PacketType::Event:
    case PacketType::BinaryEvent:
      if (!data || !data->is_array() || data->empty()) return false;
      if ((*data)[0].is_number()) return true;
      return (*data)[0].is_string() && !is_reserved_event((*data)[0].get_ref<const std::string&>());
    case PacketType::Ack:
    case PacketType::BinaryAck: return data && data->is_array();
  }
  return false;
}

void deconstruct(json& value, std::vector<std::string>& buffers) {
  if (value.is_binary()) {
    const auto& bin = value.get_binary();
    buffers.emplace_back(bin.begin(), bin.end());
    value = json{{"_placeholder", true}, {"num", buffers.size() - 1}};
  } else if (value.is_array() || value.is_object()) {
    for (auto& child : value) deconstruct(child, buffers);
  }
}

bool reconstruct(json& value, const std::vector<std::string>& buffers) {
  if (value.is_object()) {
    auto ph = value.find("_placeholder");
    if (ph != value.end() && ph->is_boolean() && ph->get<bool>()) {
      auto num = value.find("num");
      if (num == value.end() || !num->is_number_integer()) return false;
      const auto n = num->get<std::int64_t>();
      if (n < 0 || static_cast<std::size_t>(n) >= buffers.size()) return false;
      const std::string& b = buffers[static_cast<std::size_t>(n)];
      value = json::binary(std::vector<std::uint8_t>(b.begin(), b.end()));
      return true;
    }
  }
  if (value.is_array() || value.is_object()) {
    for (auto& child : value) {
      if (!reconstruct(child, buffers)) return false;
    }
  }
  return true;
}

DecodeResult fail(std::string why) { return DecodeResult{std::nullopt, std::move(why)}; }

}  // namespace

bool is_reserved_event(std::string_view name) {
  for (auto r : kReserved) {
    if (r == name) return true;
  }
  return false;
}

DecodeResult decode_packet(std::string_view text, const CodecLimits& limits) {
  if (text.empty()) return fail("empty packet");
  if (!is_digit(text[0]) || text[0] > '6') return fail("unknown packet type");
  Packet p;
  p.type = static_cast<PacketType>(text[0] - '0');
  std::size_t i = 1;

  if (p.type == PacketType::BinaryEvent || p.type == PacketType::BinaryAck) {
    const std::size_t dash = text.find('-', i);
    if (dash == std::string_view::npos || dash == i) return fail("illegal attachments");
    std::size_t n = 0;
    const auto* first = text.data() + i;
    const auto* last = text.data() + dash;
    auto [ptr, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || ptr != last || n < 1) return fail("illegal attachments");
    if (n > limits.max_attachments) return fail("too many attachments");
    p.attachments = n;
    i = dash + 1;
  }

  if (i < text.size() && text[i] == '/') {
    const std::size_t comma = text.find(',', i);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    p.nsp.assign(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }

  if (i < text.size() && is_digit(text[i])) {
    std::size_t j = i;
    while (j < text.size() && is_digit(text[j])) ++j;
    // Ids are JavaScript numbers on the client: beyond 2^53 they are no
    // longer exact, so such an id could never be answered correctly.
    if (j - i > 15) return fail("bad ack id");
    std::uint64_t id = 0;
    std::from_chars(text.data() + i, text.data() + j, id);
    p.id = id;
    i = j;
  }

  if (i < text.size()) {
    const std::string_view body = text.substr(i);
    JsonRefusal why = JsonRefusal::None;
    auto data = parse_json_bounded(body, &why, limits.max_depth);
    if (!data) return fail(why == JsonRefusal::TooDeep ? "payload nested too deeply" : "bad payload format");
    p.data = std::move(*data);
  }
  if (!payload_valid(p.type, p.data)) return fail("invalid payload");
  if ((p.type == PacketType::Ack || p.type == PacketType::BinaryAck) && !p.id) {
    return fail("bad ack id");
  }
  return DecodeResult{std::move(p), {}};
}

BinaryAssembler::BinaryAssembler(Packet head) : head_(std::move(head)) {
  buffers_.reserve(head_.attachments);
}

bool BinaryAssembler::add(std::string bytes) {
  buffers_.push_back(std::move(bytes));
  return buffers_.size() >= head_.attachments;
}

DecodeResult BinaryAssembler::finish() {
  Packet p = std::move(head_);
  p.type = p.type == PacketType::BinaryEvent ? PacketType::Event : PacketType::Ack;
  p.attachments = 0;
  if (p.data && !reconstruct(*p.data, buffers_)) return fail("illegal attachments");
  buffers_.clear();
  return DecodeResult{std::move(p), {}};
}

EncodedPacket encode_packet(Packet packet) {
  EncodedPacket out;
  if (packet.data && (packet.type == PacketType::Event || packet.type == PacketType::Ack ||
                      packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck)) {
    deconstruct(*packet.data, out.attachments);
    if (!out.attachments.empty()) {
      packet.type = (packet.type == PacketType::Event || packet.type == PacketType::BinaryEvent)
                        ? PacketType::BinaryEvent
                        : PacketType::BinaryAck;
    } else if (packet.type == PacketType::BinaryEvent) {
      packet.type = PacketType::Event;
    } else if (packet.type == PacketType::BinaryAck) {
      packet.type = PacketType::Ack;
    }
  }
  std::string& s = out.text;
  s.push_back(static_cast<char>('0' + static_cast<int>(packet.type)));
  if (!out.attachments.empty()) {
    s += std::to_string(out.attachments.size());
    s.push_back('-');
  }
  if (!packet.nsp.empty() && packet.nsp != "/") {
    s += packet.nsp;
    s.push_back(',');
  }
  if (packet.id) s += std::to_string(*packet.id);
  if (packet.data) {
    // Replacing rather than throwing keeps one bad string from an
    // application from tearing down a whole broadcast.
    s += packet.data->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return out;
}

}  // namespace orbia::sio
