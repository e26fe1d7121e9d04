#include "command_table.h"

#include <exception>

namespace orbia::host {

std::string command_not_found_message(std::string_view name) {
  std::string text = "command ";
  text += name;
  text += " not found";
  return text;
}

void CommandTable::add(std::string name, CommandHandler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

void CommandTable::call(std::string_view name, const nlohmann::json& args, Completion done) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    done.reject(command_not_found_message(name));
    return;
  }
  try {
    it->second(args, done);
  } catch (const std::exception& e) {
    done.reject(e.what());
  }
}

}  // namespace orbia::host
