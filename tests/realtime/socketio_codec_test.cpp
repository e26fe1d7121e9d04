// Wire codecs of the Socket.IO server: Engine.IO packets and payloads,
// Socket.IO packets with binary attachments, and the send queue.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "socketio/base64.h"
#include "socketio/engine_packet.h"
#include "socketio/frame_queue.h"
#include "socketio/packet.h"
#include "socketio/random_id.h"

using namespace orbia::sio;

namespace {

// A binary value's bytes as a plain vector: compared with nlohmann's binary
// type itself, == is ambiguous in C++20 for clang (rewritten candidates).
using Bytes = std::vector<std::uint8_t>;
const Bytes& bytes_of(const json& value) { return value.get_binary(); }

struct DecodeCase {
  std::string text;
  PacketType type;
  std::string nsp;
  std::optional<std::uint64_t> id;
  std::string data;  // dump of the payload, "" when absent
  std::size_t attachments;
};

TEST(SocketIoPacket, DecodesValidPackets) {
  const DecodeCase cases[] = {
      {"0", PacketType::Connect, "/", std::nullopt, "", 0},
      {"0{\"token\":\"123\"}", PacketType::Connect, "/", std::nullopt, "{\"token\":\"123\"}", 0},
      {"0/custom,", PacketType::Connect, "/custom", std::nullopt, "", 0},
      {"0/custom,{\"a\":1}", PacketType::Connect, "/custom", std::nullopt, "{\"a\":1}", 0},
      {"0/custom", PacketType::Connect, "/custom", std::nullopt, "", 0},
      {"1", PacketType::Disconnect, "/", std::nullopt, "", 0},
      {"1/admin,", PacketType::Disconnect, "/admin", std::nullopt, "", 0},
      {"2[\"hello\",1]", PacketType::Event, "/", std::nullopt, "[\"hello\",1]", 0},
      {"2/admin,456[\"project:delete\",123]", PacketType::Event, "/admin", 456, "[\"project:delete\",123]",
       0},
      {"212[\"x\"]", PacketType::Event, "/", 12, "[\"x\"]", 0},
      {"2[42,\"numeric event\"]", PacketType::Event, "/", std::nullopt, "[42,\"numeric event\"]", 0},
      {"3/admin,456[]", PacketType::Ack, "/admin", 456, "[]", 0},
      {"4{\"message\":\"Not authorized\"}", PacketType::ConnectError, "/", std::nullopt,
       "{\"message\":\"Not authorized\"}", 0},
      {"51-[\"hello\",{\"_placeholder\":true,\"num\":0}]", PacketType::BinaryEvent, "/", std::nullopt,
       "[\"hello\",{\"_placeholder\":true,\"num\":0}]", 1},
      {"62-/admin,456[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]",
       PacketType::BinaryAck, "/admin", 456,
       "[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_packet(c.text);
    ASSERT_TRUE(r.packet.has_value()) << r.error;
    EXPECT_EQ(r.packet->type, c.type);
    EXPECT_EQ(r.packet->nsp, c.nsp);
    EXPECT_EQ(r.packet->id, c.id);
    EXPECT_EQ(r.packet->data ? r.packet->data->dump() : "", c.data);
    EXPECT_EQ(r.packet->attachments, c.attachments);
  }
}

TEST(SocketIoPacket, RefusesMalformedPackets) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty"},
      {"7", "unknown packet type"},
      {"a[\"x\"]", "unknown packet type"},
      {"2{}", "invalid payload"},  // event payload must be an array
      {"2[]", "invalid payload"},  // ... with a name
      {"2[{}]", "invalid payload"},
      {"2[\"connect\"]", "invalid payload"},  // reserved names
      {"2[\"disconnect\",1]", "invalid payload"},
      {"2", "invalid payload"},                                // no arguments at all
      {"2abc[\"message-with-ack\",1]", "bad payload format"},  // bad ack id
      {"21234567890123456[\"x\"]", "bad ack id"},
      {"3[]", "bad ack id"},  // an acknowledgement needs an id
      {"3/admin,{}", "invalid payload"},
      {"1[1]", "invalid payload"},  // disconnect carries nothing
      {"0[]", "invalid payload"},   // auth must be an object
      {"0\"text\"", "invalid payload"},
      {"2[\"x\",", "bad payload format"},
      {"5[\"x\"]", "illegal attachments"},
      {"50-[\"x\"]", "illegal attachments"},
      {"5x-[\"x\"]", "illegal attachments"},
      {"511-[\"x\"]", "too many attachments"},
      {"2[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"deep\"]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "nested too deeply"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    auto r = decode_packet(text);
    EXPECT_FALSE(r.packet.has_value());
    EXPECT_NE(r.error.find(why), std::string::npos) << "error was: " << r.error;
  }
}

TEST(SocketIoPacket, DepthGuardIgnoresBracketsInsideStrings) {
  auto r = decode_packet("2[\"msg\",\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\\\"[[[[\"]");
  ASSERT_TRUE(r.packet.has_value()) << r.error;
}

TEST(SocketIoPacket, AssemblesBinaryAttachmentsInOrder) {
  auto head = decode_packet(
      "52-/custom,7[\"message\",{\"_placeholder\":true,\"num\":1},"
      "{\"a\":{\"_placeholder\":true,\"num\":0}}]");
  ASSERT_TRUE(head.packet);
  BinaryAssembler assembler(std::move(*head.packet));
  EXPECT_FALSE(assembler.add(std::string("\x01\x02", 2)));
  EXPECT_TRUE(assembler.add(std::string("\x00\xff\x10", 3)));
  auto done = assembler.finish();
  ASSERT_TRUE(done.packet) << done.error;
  EXPECT_EQ(done.packet->type, PacketType::Event);
  EXPECT_EQ(done.packet->nsp, "/custom");
  EXPECT_EQ(done.packet->id, 7u);
  const json& data = *done.packet->data;
  ASSERT_TRUE(data[1].is_binary());
  EXPECT_EQ(bytes_of(data[1]), (Bytes{0x00, 0xff, 0x10}));
  ASSERT_TRUE(data[2]["a"].is_binary());
  EXPECT_EQ(bytes_of(data[2]["a"]), (Bytes{0x01, 0x02}));
}

TEST(SocketIoPacket, RefusesPlaceholderOutsideAttachments) {
  for (const char* text :
       {"51-[\"m\",{\"_placeholder\":true,\"num\":1}]", "51-[\"m\",{\"_placeholder\":true,\"num\":-1}]",
        "51-[\"m\",{\"_placeholder\":true,\"num\":\"0\"}]"}) {
    SCOPED_TRACE(text);
    auto head = decode_packet(text);
    ASSERT_TRUE(head.packet);
    BinaryAssembler assembler(std::move(*head.packet));
    ASSERT_TRUE(assembler.add("x"));
    EXPECT_FALSE(assembler.finish().packet);
  }
}

TEST(SocketIoPacket, EncodesPackets) {
  struct Case {
    Packet packet;
    std::string text;
    std::size_t attachments;
  };
  auto bin = [](std::initializer_list<std::uint8_t> b) { return json::binary(std::vector<std::uint8_t>(b)); };
  std::vector<Case> cases;
  cases.push_back(
      {Packet{PacketType::Connect, "/", std::nullopt, json{{"sid", "abc"}}, 0}, "0{\"sid\":\"abc\"}", 0});
  cases.push_back(
      {Packet{PacketType::ConnectError, "/random", std::nullopt, json{{"message", "Invalid namespace"}}, 0},
       "4/random,{\"message\":\"Invalid namespace\"}", 0});
  cases.push_back({Packet{PacketType::Disconnect, "/custom", std::nullopt, std::nullopt, 0}, "1/custom,", 0});
  cases.push_back(
      {Packet{PacketType::Event, "/", std::nullopt, json::array({"hi", 1, "ñ"}), 0}, "2[\"hi\",1,\"ñ\"]", 0});
  cases.push_back({Packet{PacketType::Ack, "/custom", 12, json::array({1, bin({1, 2})}), 0},
                   "61-/custom,12[1,{\"_placeholder\":true,\"num\":0}]", 1});
  cases.push_back({Packet{PacketType::Event, "/", std::nullopt,
                          json::array({"m", json{{"x", bin({3})}, {"y", bin({4})}}}), 0},
                   "52-[\"m\",{\"x\":{\"_placeholder\":true,\"num\":0},"
                   "\"y\":{\"_placeholder\":true,\"num\":1}}]",
                   2});
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto enc = encode_packet(c.packet);
    EXPECT_EQ(enc.text, c.text);
    EXPECT_EQ(enc.attachments.size(), c.attachments);
  }
}

TEST(SocketIoPacket, BinaryRoundTripKeepsBytes) {
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Packet p{PacketType::Event, "/custom", 3, json::array({"message", json::binary(bytes), "tail"}), 0};
  auto enc = encode_packet(p);
  ASSERT_EQ(enc.attachments.size(), 1u);
  auto head = decode_packet(enc.text);
  ASSERT_TRUE(head.packet) << head.error;
  BinaryAssembler assembler(std::move(*head.packet));
  ASSERT_TRUE(assembler.add(enc.attachments[0]));
  auto back = assembler.finish();
  ASSERT_TRUE(back.packet);
  EXPECT_EQ(bytes_of((*back.packet->data)[1]), bytes);
  EXPECT_EQ((*back.packet->data)[2], "tail");
}

TEST(SocketIoPacket, InvalidUtf8FromTheApplicationDoesNotThrow) {
  Packet p{PacketType::Event, "/", std::nullopt, json::array({"m", std::string("\xff\xfe")}), 0};
  EXPECT_NO_THROW(encode_packet(p));
}

TEST(EngineIoPacket, DecodesPollingPayloads) {
  auto packets =
      decode_polling_payload(std::string("4hello\x1e"
                                         "2\x1e"
                                         "bAQID\x1e"
                                         "3probe"));
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 4u);
  EXPECT_EQ((*packets)[0].type, EngineType::Message);
  EXPECT_EQ((*packets)[0].data, "hello");
  EXPECT_EQ((*packets)[1].type, EngineType::Ping);
  EXPECT_TRUE((*packets)[2].binary);
  EXPECT_EQ((*packets)[2].data, std::string("\x01\x02\x03"));
  EXPECT_EQ((*packets)[3].type, EngineType::Pong);
  EXPECT_EQ((*packets)[3].data, "probe");
}

TEST(EngineIoPacket, RefusesMalformedPollingPayloads) {
  for (const std::string& body : {std::string(""), std::string("7x"), std::string("4a\x1e"),
                                  std::string("\x1e"
                                              "4a"),
                                  std::string("b!!!!"),
                                  std::string("4ok\x1e"
                                              "9bad")}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decode_polling_payload(body));
  }
}

TEST(EngineIoPacket, EncodesPollingPayloadWithBinary) {
  std::vector<Frame> frames{control_frame(EngineType::Open, "{}"), text_frame("42[\"a\"]"),
                            binary_frame(std::string("\x01\x02\x03\x04", 4))};
  EXPECT_EQ(encode_polling_payload(frames), std::string("0{}\x1e"
                                                        "42[\"a\"]\x1e"
                                                        "bAQIDBA=="));
}

TEST(Base64, DecodesStrictly) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::string()},
      {"AQID", std::string("\x01\x02\x03")},
      {"AQIDBA==", std::string("\x01\x02\x03\x04", 4)},
      {"AQIDBA", std::string("\x01\x02\x03\x04", 4)},  // unpadded
      {"aGk=", std::string("hi")},
      {"A", std::nullopt},
      {"AQ=D", std::nullopt},
      {"AQ D", std::nullopt},
      {"AQ-D", std::nullopt},
      {"AQIDBA===", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(base64_decode(in), want);
  }
  EXPECT_EQ(base64_encode(std::string("\x00\xff", 2)), "AP8=");
}

TEST(FrameQueue, KeepsOrderAndByteCountAcrossCompaction) {
  FrameQueue q;
  std::size_t next_in = 0;
  std::size_t next_out = 0;
  // Interleave pushes and pops so the read index crosses the compaction
  // threshold many times while the queue never empties.
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 100; ++i) q.push(text_frame(std::to_string(next_in++)));
    for (int i = 0; i < 90; ++i) {
      Frame f;
      ASSERT_TRUE(q.pop(f));
      ASSERT_EQ(*f.bytes, std::to_string(next_out++));
    }
  }
  EXPECT_EQ(q.size(), next_in - next_out);
  std::size_t bytes = 0;
  for (std::size_t i = next_out; i < next_in; ++i) bytes += std::to_string(i).size();
  EXPECT_EQ(q.bytes(), bytes);
  auto rest = q.take_all();
  ASSERT_EQ(rest.size(), next_in - next_out);
  EXPECT_EQ(*rest.front().bytes, std::to_string(next_out));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(RandomId, UrlSafeAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto id = random_id();
    ASSERT_EQ(id.size(), 20u);
    ASSERT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
