#include "bridge_router.h"

#include <sodium.h>

#include <climits>
#include <exception>
#include <stdexcept>

namespace orbia::host {

std::string new_bridge_token() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

int exit_code_param(const nlohmann::json& params) {
  auto code = params.find("code");
  if (code == params.end() || !code->is_number()) return 0;
  double value = code->get<double>();
  if (!(value >= INT_MIN && value <= INT_MAX)) return 0;
  return static_cast<int>(value);
}

BridgeRouter::BridgeRouter(std::string token, const CommandTable& commands)
    : token_(std::move(token)), commands_(commands) {
  operations_.emplace("invoke", [this](const nlohmann::json& params, Completion done) {
    auto command = params.find("command");
    std::string name = command != params.end() && command->is_string() ? command->get<std::string>() : "";
    auto args = params.find("args");
    nlohmann::json arguments = args == params.end() || args->is_null() ? nlohmann::json::object() : *args;
    commands_.call(name, arguments, std::move(done));
  });
}

void BridgeRouter::add_operation(std::string name, Operation op) {
  operations_.insert_or_assign(std::move(name), std::move(op));
}

std::vector<std::string> BridgeRouter::operation_names() const {
  std::vector<std::string> names;
  for (const auto& [name, op] : operations_) names.push_back(name);
  return names;
}

bool BridgeRouter::token_matches(const nlohmann::json& message) const {
  auto it = message.find("token");
  if (it == message.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  return given.size() == token_.size() && !token_.empty() &&
         sodium_memcmp(given.data(), token_.data(), token_.size()) == 0;
}

void BridgeRouter::handle(std::string_view message, bool from_app_document, Completion done) const {
  if (!from_app_document) {
    done.reject(std::string(kBridgeRefused));
    return;
  }
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    done.reject(std::string(kBridgeMalformed));
    return;
  }
  if (!token_matches(parsed)) {
    done.reject(std::string(kBridgeRefused));
    return;
  }
  auto op = parsed.find("op");
  if (op == parsed.end() || !op->is_string()) {
    done.reject(std::string(kBridgeMalformed));
    return;
  }
  auto found = operations_.find(op->get_ref<const std::string&>());
  if (found == operations_.end()) {
    done.reject("operation " + op->get<std::string>() + " not found");
    return;
  }
  auto params = parsed.find("params");
  nlohmann::json arguments =
      params != parsed.end() && params->is_object() ? *params : nlohmann::json::object();
  try {
    found->second(arguments, done);
  } catch (const std::exception& e) {
    done.reject(e.what());
  }
}

}  // namespace orbia::host
