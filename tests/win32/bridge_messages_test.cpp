// The WebView2 bridge's wire format and the source check of every message.
#include <gtest/gtest.h>

#include "bridge_messages.h"

namespace orbia::win32 {
namespace {

using nlohmann::json;

struct Source {
  const char* sender;
  const char* top_document;
  bool allowed;
};

class BridgeSourceTest : public testing::TestWithParam<Source> {};

TEST_P(BridgeSourceTest, OnlyTheAppsOwnTopDocument) {
  const Source& s = GetParam();
  EXPECT_EQ(bridge_message_allowed(s.sender, s.top_document), s.allowed)
      << s.sender << " / " << s.top_document;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, BridgeSourceTest,
    testing::Values(Source{"orbia://app/index.html", "orbia://app/index.html", true},
                    Source{"orbia://app/", "orbia://app/index.html#x", true},
                    Source{"https://www.canva.com/design/x/view", "orbia://app/index.html", false},
                    Source{"orbia://app.evil.example/index.html", "orbia://app/index.html", false},
                    Source{"orbia://app@evil/index.html", "orbia://app/index.html", false},
                    Source{"about:blank", "orbia://app/index.html", false},
                    Source{"", "orbia://app/index.html", false},
                    // The view moved on to another document since.
                    Source{"orbia://app/index.html", "https://example.org/", false},
                    Source{"orbia://app/index.html", "", false}));

TEST(BridgeReplyId, ReadsAnIntegerReplyOnly) {
  EXPECT_EQ(bridge_reply_id(R"({"token":"t","op":"invoke","reply":7})"), 7);
  EXPECT_EQ(bridge_reply_id(R"({"reply":0})"), 0);
  EXPECT_EQ(bridge_reply_id(R"({"reply":"7"})"), std::nullopt);
  EXPECT_EQ(bridge_reply_id(R"({"reply":1.5})"), std::nullopt);
  EXPECT_EQ(bridge_reply_id(R"({"op":"invoke"})"), std::nullopt);
  EXPECT_EQ(bridge_reply_id(R"([7])"), std::nullopt);
  EXPECT_EQ(bridge_reply_id("not json"), std::nullopt);
}

TEST(BridgeAnswers, CarryTheCallNumberAndValueOrError) {
  const json ok = json::parse(bridge_answer(4, json{{"available", false}}));
  EXPECT_EQ(ok, (json{{"orbiaHostReply", 4}, {"value", {{"available", false}}}}));
  const json none = json::parse(bridge_answer(5, nullptr));
  EXPECT_TRUE(none.contains("value"));
  EXPECT_TRUE(none["value"].is_null());
  EXPECT_FALSE(none.contains("error"));

  const json failed = json::parse(bridge_failure(6, "command nope not found"));
  EXPECT_EQ(failed, (json{{"orbiaHostReply", 6}, {"error", "command nope not found"}}));
  // A system error text that is not UTF-8 still makes a valid answer.
  const json odd = json::parse(bridge_failure(8, std::string("fallo \xe9 del sistema")));
  EXPECT_EQ(odd["orbiaHostReply"], 8);
  EXPECT_TRUE(odd["error"].is_string());
}

TEST(HostEventScript, NamesTheEventAsAJsonString) {
  EXPECT_EQ(host_event_script("show-exit-modal"),
            R"(window.__orbiaHostDispatch&&window.__orbiaHostDispatch("show-exit-modal"))");
  EXPECT_EQ(host_event_script("a\"b"), R"(window.__orbiaHostDispatch&&window.__orbiaHostDispatch("a\"b"))");
}

}  // namespace
}  // namespace orbia::win32
