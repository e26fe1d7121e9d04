#include "bridge_script.h"

#include <string_view>

namespace orbia::host {

extern const std::string_view kBridgeScript;  // generated from bridge_script.js

namespace {

void replace_once(std::string& text, std::string_view placeholder, const std::string& value) {
  auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string bridge_script_for(const BridgeRouter& router) {
  std::string script(kBridgeScript);
  replace_once(script, "@ORBIA_BRIDGE_TOKEN@", router.token());
  replace_once(script, "@ORBIA_BRIDGE_OPERATIONS@", nlohmann::json(router.operation_names()).dump());
  return script;
}

}  // namespace orbia::host
