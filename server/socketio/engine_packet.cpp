#include "socketio/engine_packet.h"

#include "socketio/base64.h"

namespace orbia::sio {
namespace {
constexpr char kRecordSeparator = '\x1e';
}

std::optional<EnginePacket> decode_engine_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char t = text.front();
  if (t < '0' || t > '6') return std::nullopt;
  EnginePacket p;
  p.type = static_cast<EngineType>(t);
  p.data.assign(text.substr(1));
  return p;
}

std::optional<std::vector<EnginePacket>> decode_polling_payload(std::string_view body) {
  std::vector<EnginePacket> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find(kRecordSeparator, start);
    const std::string_view record =
        body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!record.empty() && record.front() == 'b') {
      auto bytes = base64_decode(record.substr(1));
      if (!bytes) return std::nullopt;
      EnginePacket p;
      p.type = EngineType::Message;
      p.data = std::move(*bytes);
      p.binary = true;
      out.push_back(std::move(p));
    } else {
      auto p = decode_engine_text(record);
      if (!p) return std::nullopt;
      out.push_back(std::move(*p));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

Frame text_frame(std::string text) {
  return Frame{std::make_shared<const std::string>(std::move(text)), false};
}

Frame binary_frame(std::string bytes) {
  return Frame{std::make_shared<const std::string>(std::move(bytes)), true};
}

Frame control_frame(EngineType type, std::string_view data) {
  std::string s;
  s.reserve(1 + data.size());
  s.push_back(static_cast<char>(type));
  s.append(data);
  return text_frame(std::move(s));
}

std::string encode_polling_payload(const std::vector<Frame>& frames) {
  std::string body;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i) body.push_back(kRecordSeparator);
    if (frames[i].binary) {
      body.push_back('b');
      body += base64_encode(*frames[i].bytes);
    } else {
      body += *frames[i].bytes;
    }
  }
  return body;
}

}  // namespace orbia::sio
