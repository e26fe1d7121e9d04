// The script table of the API and what every handler is given.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "file_store.h"
#include "http_message.h"
#include "list_cache.h"
#include "request.h"
#include "store.h"
#include "targeted_list.h"
#include "throttle.h"

namespace orbia::api {

enum class Access { Public, Staff, Admin };

// When several nodes share one store: whether the link to the others is up
// (part of /readyz), and how to tell them this node changed the promotion list.
struct ClusterLink {
  std::function<bool()> ready;
  std::function<void()> promotions_changed;
};

struct Services {
  Config& config;
  store::Store& store;
  FileStore& files;
  GuessThrottle& throttle;
  PromotionListCache promotions_cache;
  TargetedPromotionLists targeted_lists;
  ClusterLink cluster;
};

class Context {
 public:
  Context(const Request& req, Response& res, const Input& in, Services& s)
      : req(req), res(res), in(in), s(s) {}

  const Request& req;
  Response& res;
  const Input& in;
  Services& s;

  // The caller's identity from "Authorization: Bearer", checked against the
  // role; throws 401 without a live session and 403 for a lesser role.
  const store::SessionIdentity& require(Access access);
  // The identity when a valid token came, without demanding one.
  const std::optional<store::SessionIdentity>& identity();
  // The identity already resolved from this request's header (before its
  // body was read), so it is not looked up again.
  void preset_identity(std::optional<store::SessionIdentity> who);

  // The client's address: the connection's own, unless it comes from a
  // trusted proxy, whose X-Forwarded-For then names it.
  std::string client_address() const;

  // The audit entry of a staff action by the caller (when signed in), from
  // its address.
  store::AuditEntry audit_entry(std::string_view action, std::string_view target = {},
                                std::string_view detail = {});
  // The same for an action whose author is not a session (a login).
  store::AuditEntry audit_entry_as(std::optional<store::Id> user_id, std::string_view username,
                                   std::string_view action, std::string_view target = {},
                                   std::string_view detail = {});
  // Runs `write`, one call of a store write operation, with `entry` in that
  // write's own transaction, and answers what the write answered: the log
  // holds the action exactly when it happened, and a failure to record it
  // undoes the action and fails the request (see Store::audited).
  template <typename Write>
  auto audited(const store::AuditEntry& entry, Write&& write,
               const std::function<void(store::AuditEntry&, const store::WriteFacts&)>& complete = {}) {
    using Result = decltype(write());
    if constexpr (std::is_void_v<Result>) {
      s.store.audited(entry, write, complete);
    } else {
      std::optional<Result> out;
      s.store.audited(
          entry, [&] { out.emplace(write()); }, complete);
      return std::move(*out);
    }
  }
  // An entry that is the whole of what the action writes (a failed login).
  // A failure to record it is logged: the request fails anyway.
  void record_audit(const store::AuditEntry& entry);

 private:
  bool resolved_ = false;
  std::optional<store::SessionIdentity> who_;
};

// Completes the entry of an action that creates something: its target is
// the id the store gave it.
void audit_names_new_row(store::AuditEntry& e, const store::WriteFacts& facts);

// The refusal (401 without a live session, 403 for a lesser role) of a caller
// for a script that needs `access`, or nothing when the caller may go on.
// `token_sent`: the request carried an Authorization header.
std::optional<ApiError> access_refusal(const std::optional<store::SessionIdentity>& who, bool token_sent,
                                       Access access);

// The client behind `remote` given its X-Forwarded-For header: the nearest
// address that is not a trusted proxy, read from the right (a client can
// write anything on the left). `remote` itself when it is not trusted.
std::string forwarded_client(const std::string& remote, std::string_view forwarded_for,
                             const std::vector<std::string>& trusted);

// A handler answers the success body; refusals are thrown as ApiError.
using Handler = std::function<Json(Context&)>;

struct Route {
  Access access = Access::Public;
  Handler handler;
};

// Per script, per method ("GET" / "POST").
struct ScriptRoutes {
  std::map<std::string, Route> by_method;
  // Largest body this script takes, before multipart overhead.
  std::uint64_t max_body = 0;
  // Who may send a body past the form limit (at least the method's own
  // access): the server asks before it reads the body, so nobody else makes
  // it take in an upload.
  Access uploader = Access::Public;
};

using RouteTable = std::map<std::string, ScriptRoutes>;

void add_promotion_routes(RouteTable& t, const Config& c);
void add_review_routes(RouteTable& t, const Config& c);
void add_account_routes(RouteTable& t, const Config& c);
void add_fleet_routes(RouteTable& t, const Config& c);
void add_support_routes(RouteTable& t, const Config& c);
void add_stats_routes(RouteTable& t, const Config& c);
void add_site_routes(RouteTable& t, const Config& c);
void add_embed_routes(RouteTable& t, const Config& c);

// A pasted external link refused at a save: only plainly not a URL (no
// http(s) address in it); a link the check finds fault with is saved.
void require_link_shape(std::string_view url_externa);
// Checks the saved promotion's embedded link and keeps what it found: the
// warning for the editor, or nothing when the page can be framed (or the
// link is not framed at all).
std::optional<std::string> check_saved_link(Services& s, store::Id promocion_id,
                                            std::string_view url_externa);

// The target field `name` ({"sedes": [ids], "equipos": [device ids]}, or
// empty / "todos" for every workstation): nothing when absent; refused with a
// Spanish 400 when malformed, naming nothing, or naming a site that does not
// exist.
std::optional<store::Target> target_field(Context& ctx, std::string_view name = "destino");
// The `device_id` a workstation names in a list request, when it names one.
std::optional<std::string> device_query(const Input& in);

// The promotion list for a workstation (its targets' list) or for anyone.
std::shared_ptr<const EncodedText> promotion_list_for(Services& s, std::optional<std::string_view> device);
// The list's answer in `coding`, or the 304 for a client that holds it: the
// list-specific header lines and the shared body.
void fill_promotion_list_answer(Response& res, const std::shared_ptr<const EncodedText>& list, Coding coding,
                                bool not_modified);

// Names compare the way people search them: letter case and accents aside.
std::string fold_name(std::string_view s);

void add_audit_routes(RouteTable& t, const Config& c);

// The days "desde" to "hasta" ("YYYY-MM-DD", both included) in Guatemala
// (UTC-6) as [from, to) in unix seconds, at most 400 days; a Spanish 400
// otherwise.
struct LocalPeriod {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
LocalPeriod local_period(const Input& in);

// Stores the exit password that verify_admin_password.php checks.
void set_exit_password_hash(store::Store& store, const std::string& password);

// A workstation's or batch's id: required, at most 100 characters, no
// control characters.
std::string identifier_field(const Input& in, std::string_view name);

// The refusal (409) of a save based on an older version of `what` (e.g.
// "esta promoción"): someone else saved it in between.
ApiError stale_edit(std::string_view what);

// {"success": true} followed by `extra`'s members.
Json ok(Json extra = Json::object());

}  // namespace orbia::api
