// Routing: which script or file a request names, the script's handler run
// with the caller's identity, and the header lines every answer carries
// (CORS, no sniffing). Blocks on the store; runs on a worker, except for the
// cached promotion list, which the transport answers on its event loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "http_message.h"
#include "routes.h"

namespace orbia::api {

// "<name>.php" when `path` is an API script under `api_prefix` ("/orbia/api/").
std::optional<std::string> script_of(const std::string& path, const std::string& api_prefix);

class Router {
 public:
  Router(Config& config, Services& services);

  // The session resolved from the header before the body was read, when it
  // was: the outer optional says whether it was looked up.
  using Caller = std::optional<std::optional<store::SessionIdentity>>;

  // Fills `res` for `req`, whose path and query are decoded; `body` is what
  // arrived, read as the script's form. Refusals become JSON answers.
  void route(Request& req, Response& res, std::shared_ptr<RequestBody> body, const Caller& caller);

  // The header lines every answer gets, and a JSON body for a refusal that
  // has none. Call once `res` is otherwise complete.
  void finish(const Request& req, Response& res) const;

  // The script a still-encoded target names, and its route for `method`.
  struct Found {
    const ScriptRoutes* script = nullptr;
    const Route* route = nullptr;
  };
  Found find(std::string_view target, std::string_view method) const;

  // The promotion list's own target, answered from memory.
  const std::string& promotion_list_path() const { return promotion_list_path_; }
  // The API script a path names, or "" (the metrics' label).
  std::string script_name(const std::string& path) const { return script_of(path, api_prefix_).value_or(""); }

 private:
  void dispatch(const Request& req, Response& res, const std::string& script, const Caller& caller);
  void health(bool readiness, Response& res);
  void cors(const std::string& origin, Response& res, bool private_network_asked) const;
  void serve_file(FileArea area, const std::string& name, Response& res);

  Config& config_;
  Services& services_;
  RouteTable routes_;
  std::string promotion_list_path_;
  std::string api_prefix_;
};

}  // namespace orbia::api
