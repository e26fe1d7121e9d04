// The audit log: what staff did (deleted, commanded, published, changed an
// account or the exit password, answered a report or a ticket, logged in or
// failed to), who, when and from which address. Entries are only ever added;
// they outlive the accounts they name, so the name is kept as it was.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace orbia::store {

struct AuditEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;  // unix seconds
  std::optional<std::int64_t> user_id;
  std::string username;  // the account (or the name tried, for a failed login)
  std::string action;    // a fixed code, e.g. "promocion_eliminada"
  std::string target;    // what it was done to, e.g. "12" or a device id
  std::string detail;    // a short note (a command's name, a new role)
  std::string address;   // the client's address
};

// What a write tells of its change to complete the entry of the action
// (see Store::audited).
struct WriteFacts {
  std::optional<std::int64_t> new_id;  // the row it created
  std::optional<std::int64_t> count;   // how many rows it removed
  std::optional<std::string> name;     // what the row it changed is called (a release's version)

  static WriteFacts created(std::int64_t id) {
    WriteFacts f;
    f.new_id = id;
    return f;
  }
  static WriteFacts removed(std::int64_t n) {
    WriteFacts f;
    f.count = n;
    return f;
  }
  static WriteFacts named(std::string what) {
    WriteFacts f;
    f.name = std::move(what);
    return f;
  }
};

struct AuditQuery {
  std::string username;                                        // exact, case-insensitive; empty: everyone
  std::string action;                                          // exact; empty: every action
  std::int64_t from = 0;                                       // unix seconds, inclusive
  std::int64_t to = std::numeric_limits<std::int64_t>::max();  // exclusive
  int limit = 1000;                                            // newest first
};

}  // namespace orbia::store
