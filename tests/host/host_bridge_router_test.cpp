// The command table and the native end of the page bridge: not-found texts,
// the token and origin checks that keep other documents out, and replies
// that settle exactly once.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_router.h"
#include "command_table.h"
#include "completion.h"

namespace orbia::host {
namespace {

using nlohmann::json;

// Records how a call was settled.
struct Outcome {
  std::optional<json> resolved;
  std::optional<std::string> rejected;
  int settlements = 0;

  Completion completion() {
    return Completion([this](json v) { resolved = std::move(v), ++settlements; },
                      [this](std::string e) { rejected = std::move(e), ++settlements; });
  }
};

class CommandNotFound : public testing::TestWithParam<const char*> {};

TEST_P(CommandNotFound, RejectsWithTheNameInTheText) {
  CommandTable table;
  table.add("dock_window", [](const json&, Completion done) { done.resolve(); });
  Outcome outcome;
  table.call(GetParam(), json::object(), outcome.completion());
  ASSERT_TRUE(outcome.rejected);
  EXPECT_EQ(*outcome.rejected, std::string("command ") + GetParam() + " not found");
  EXPECT_FALSE(outcome.resolved);
}

INSTANTIATE_TEST_SUITE_P(Names, CommandNotFound,
                         testing::Values("no_such_command", "", "Dock_Window", "dock window", "órbita"));

TEST(CommandTable, PassesArgumentsAndTurnsExceptionsIntoRejections) {
  CommandTable table;
  json seen;
  table.add("dock_window", [&](const json& args, Completion done) {
    seen = args;
    done.resolve();
  });
  table.add("broken", [](const json&, Completion) { throw std::runtime_error("no native handle"); });

  Outcome ok;
  table.call("dock_window", json{{"edge", "left"}}, ok.completion());
  EXPECT_EQ(seen, (json{{"edge", "left"}}));
  ASSERT_TRUE(ok.resolved);
  EXPECT_TRUE(ok.resolved->is_null());

  Outcome failed;
  table.call("broken", json::object(), failed.completion());
  EXPECT_EQ(failed.rejected, "no native handle");
}

TEST(Completion, SettlesOnlyOnceEvenFromCopies) {
  Outcome outcome;
  Completion first = outcome.completion();
  Completion copy = first;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the case
  first.resolve(json("1.7.1"));
  copy.reject("late");
  copy.resolve(json(2));
  EXPECT_EQ(outcome.settlements, 1);
  EXPECT_EQ(outcome.resolved, json("1.7.1"));
  EXPECT_FALSE(outcome.rejected);
  EXPECT_TRUE(copy.settled());
}

class Router : public testing::Test {
 protected:
  Router() : router_(new_bridge_token(), table_) {
    table_.add("dock_window", [this](const json& args, Completion done) {
      command_args_ = args;
      done.resolve();
    });
    router_.add_operation("window.show", [this](const json&, Completion done) {
      ++shown_;
      done.resolve();
    });
  }

  std::string message(const std::string& op, json params = json::object(),
                      std::optional<std::string> token = std::nullopt) {
    json m{{"op", op}, {"params", std::move(params)}};
    m["token"] = token ? *token : router_.token();
    return m.dump();
  }

  CommandTable table_;
  BridgeRouter router_;
  std::optional<json> command_args_;
  int shown_ = 0;
};

TEST_F(Router, TokensAreLongAndFreshPerRun) {
  EXPECT_EQ(router_.token().size(), 64u);
  EXPECT_NE(router_.token(), new_bridge_token());
}

TEST_F(Router, RunsTheOperationAndTheCommands) {
  Outcome shown;
  router_.handle(message("window.show"), true, shown.completion());
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(shown.resolved);

  Outcome docked;
  router_.handle(message("invoke", {{"command", "dock_window"}, {"args", {{"edge", "right"}}}}), true,
                 docked.completion());
  EXPECT_EQ(command_args_, (json{{"edge", "right"}}));

  // Missing arguments reach the command as an empty object.
  Outcome bare;
  router_.handle(message("invoke", {{"command", "dock_window"}}), true, bare.completion());
  EXPECT_EQ(command_args_, json::object());
}

TEST_F(Router, UnknownCommandThroughTheBridgeGetsTheNotFoundText) {
  Outcome outcome;
  router_.handle(message("invoke", {{"command", "launch_rockets"}, {"args", json::object()}}), true,
                 outcome.completion());
  EXPECT_EQ(outcome.rejected, "command launch_rockets not found");
}

TEST_F(Router, OperationNotOfferedIsRejected) {
  Outcome outcome;
  router_.handle(message("updater.check"), true, outcome.completion());
  EXPECT_EQ(outcome.rejected, "operation updater.check not found");
  EXPECT_EQ(router_.operation_names(), (std::vector<std::string>{"invoke", "window.show"}));
}

struct Refusal {
  const char* name;
  bool from_app_document;
  std::optional<std::string> token;  // empty: the right one
  bool drop_token;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RouterRefuses : public Router, public testing::WithParamInterface<Refusal> {};

TEST_P(RouterRefuses, CallsThatDoNotComeFromTheAppDocument) {
  const Refusal& r = GetParam();
  std::string text;
  if (r.drop_token) {
    text = json{{"op", "window.show"}, {"params", json::object()}}.dump();
  } else {
    text = message("window.show", json::object(), r.token);
  }
  Outcome outcome;
  router_.handle(text, r.from_app_document, outcome.completion());
  EXPECT_EQ(outcome.rejected, std::string(kBridgeRefused)) << r.name;
  EXPECT_EQ(shown_, 0) << r.name;

  Outcome command;
  std::string invoke = r.drop_token ? json{{"op", "invoke"}, {"params", {{"command", "dock_window"}}}}.dump()
                                    : message("invoke", {{"command", "dock_window"}}, r.token);
  router_.handle(invoke, r.from_app_document, command.completion());
  EXPECT_EQ(command.rejected, std::string(kBridgeRefused)) << r.name;
  EXPECT_FALSE(command_args_) << r.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RouterRefuses,
                         testing::Values(Refusal{"no_token", true, std::nullopt, true},
                                         Refusal{"wrong_token", true, std::string(64, '0'), false},
                                         Refusal{"empty_token", true, std::string(), false},
                                         Refusal{"right_token_other_document", false, std::nullopt, false}),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Router, MalformedMessagesAreRejected) {
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "{\"token\":1}"}) {
    Outcome outcome;
    router_.handle(text, true, outcome.completion());
    ASSERT_TRUE(outcome.rejected) << text;
    EXPECT_NE(*outcome.rejected, "") << text;
    EXPECT_EQ(shown_, 0) << text;
  }
  Outcome no_op;
  router_.handle(json{{"token", router_.token()}}.dump(), true, no_op.completion());
  EXPECT_EQ(no_op.rejected, std::string(kBridgeMalformed));
}

TEST(ExitCodeParam, ANumberInIntsRangeOrZero) {
  const std::vector<std::pair<json, int>> cases = {
      {json::object(), 0},       {json{{"code", 3}}, 3},     {json{{"code", -1}}, -1},
      {json{{"code", 2.9}}, 2},  {json{{"code", "3"}}, 0},   {json{{"code", nullptr}}, 0},
      {json{{"code", 1e12}}, 0}, {json{{"code", -1e12}}, 0}, {json{{"code", true}}, 0},
  };
  for (const auto& [params, code] : cases) EXPECT_EQ(exit_code_param(params), code) << params.dump();
}

}  // namespace
}  // namespace orbia::host
