// The native commands the page calls by name with one object of named
// arguments. Modules register their commands at start-up, before the page
// loads; afterwards the table is only read.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "completion.h"

namespace orbia::host {

// A command settles `done` itself, now or later and from any thread.
using CommandHandler = std::function<void(const nlohmann::json& args, Completion done)>;

// The rejection text for a name that is not in the table.
std::string command_not_found_message(std::string_view name);

class CommandTable {
 public:
  // Adds or replaces a command.
  void add(std::string name, CommandHandler handler);
  bool contains(std::string_view name) const;

  // Runs the command; an unknown name is rejected with the not-found text and
  // an exception escaping the handler rejects with its message.
  void call(std::string_view name, const nlohmann::json& args, Completion done) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace orbia::host
