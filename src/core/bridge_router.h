// The native end of the page bridge: one message per call, a JSON text
//   {"token": "<per-run secret>", "op": "<operation>", "params": {...}}
// answered through a Completion. Only the application's own top-level
// document holds the token (the host injects it there alone), so a message
// without it, or from any document that is not the app's, is refused before
// anything runs. See src/README.md for the whole transport.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_table.h"
#include "completion.h"

namespace orbia::host {

inline constexpr std::string_view kBridgeRefused = "bridge call refused";
inline constexpr std::string_view kBridgeMalformed = "malformed bridge message";

// A fresh random token (64 hex digits) for one run of the host.
std::string new_bridge_token();

// The exit code `process.exit` was given: its `code` when that is a number
// within int's range (fractions cut off), otherwise 0.
int exit_code_param(const nlohmann::json& params);

class BridgeRouter {
 public:
  using Operation = std::function<void(const nlohmann::json& params, Completion done)>;

  // "invoke" {command, args} is built in and calls into `commands`.
  BridgeRouter(std::string token, const CommandTable& commands);

  // Adds or replaces an operation such as "window.show" or "updater.check".
  void add_operation(std::string name, Operation op);
  // Every operation offered, "invoke" included; the page's object is built
  // from this list, so an operation not added is not offered at all.
  std::vector<std::string> operation_names() const;

  const std::string& token() const { return token_; }

  // `from_app_document`: the web view currently shows the app's own origin.
  void handle(std::string_view message, bool from_app_document, Completion done) const;

 private:
  bool token_matches(const nlohmann::json& message) const;

  std::string token_;
  const CommandTable& commands_;
  std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace orbia::host
