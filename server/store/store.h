// The storage boundary of the server. Handlers speak only to this interface;
// each operation is atomic on its own (it commits whole or not at all), so a
// second backend only has to provide the same operations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audit.h"
#include "devices.h"
#include "embeds.h"
#include "impressions.h"
#include "receipts.h"
#include "records.h"
#include "sessions.h"
#include "sites.h"

namespace orbia::store {

// Outcomes of operations that can be refused for a reason the caller reports.
// Stale: the change named a version older than the stored one (someone else
// saved in between); nothing was written.
enum class Outcome { Done, NotFound, Conflict, Refused, Stale };

struct UpdateReportAnswer {
  // NotFound: no release of that version; Refused: unregistered workstation;
  // Conflict: the release was never offered to it.
  Outcome outcome = Outcome::Done;
  bool repeated = false;  // the same result was already recorded
  bool stopped = false;   // this failure stopped the rollout
};

struct DeleteUserResult {
  enum class Kind { Deleted, NotFound, Self, LastAdmin } kind = Kind::Deleted;
};

// Guessing protection's count for one key (see api/throttle.h); times are
// milliseconds of the wall clock, which every server shares.
struct ThrottleEntry {
  std::int64_t failures = 0;
  std::int64_t last_failure_ms = 0;
  std::int64_t locked_until_ms = 0;
  bool empty() const { return failures == 0 && locked_until_ms == 0; }
};

struct RemovedImages {
  std::int64_t count = 0;
  std::vector<ImagePair> images;  // files the caller deletes after the commit
};

// What a promotion's entry in the list is made of besides its own row,
// which every edit gives a new version: a reorder moves `orden` alone, and
// its laboratory (renamed: a new version of that row; deleted: no id) and its
// target live in tables of their own. Author names never change; a deleted
// author leaves no id.
struct PromotionStamp {
  Id id = 0;
  std::int64_t version = 0;
  std::int64_t orden = 0;
  std::int64_t updated_at = 0;
  std::optional<Id> laboratorio_id;
  std::int64_t laboratorio_version = 0;
  std::optional<Id> created_by;
  Target destino;
  bool operator==(const PromotionStamp&) const = default;
};

struct PromotionListRead {
  std::vector<PromotionStamp> list;  // every promotion of the list, in its order
  std::vector<Promotion> full;       // those the reader did not know, in full, any order
};

class Store : public SessionResolver, public DevicePresence, public DeliveryLog, public TargetResolver {
 public:
  ~Store() override = default;

  // --- accounts
  virtual std::int64_t count_users() = 0;
  // Conflict when the name is taken (names compare case-insensitively).
  virtual Outcome create_user(std::string_view username, std::string_view password_hash,
                              std::string_view role, Id* new_id) = 0;
  virtual std::optional<UserCredentials> find_credentials(std::string_view username) = 0;
  virtual std::vector<User> list_users() = 0;
  virtual std::optional<User> find_user(Id id) = 0;
  virtual DeleteUserResult delete_user(Id target, Id requester) = 0;
  // NotFound, Stale, or Refused when it would leave no administrator.
  virtual Outcome update_user(Id id, const UserChange& change) = 0;

  // --- sessions (the token itself is never stored, only its digest)
  virtual void create_session(Id user_id, std::string_view token_digest, std::int64_t expires_at) = 0;
  // Extends a live session whose remaining time fell below `renew_below`.
  virtual std::optional<SessionIdentity> resolve_session_digest(std::string_view token_digest,
                                                                std::int64_t now, std::int64_t ttl,
                                                                std::int64_t renew_below) = 0;
  virtual bool revoke_session(std::string_view token_digest) = 0;
  virtual std::int64_t revoke_user_sessions(Id user_id) = 0;

  // --- promotions (each with its target; writes that move a workstation
  // between sites bump the generation too, as they change what it is shown)
  // Rejected promotions are left out of the list; `find_promotion` finds any.
  virtual std::vector<Promotion> list_promotions() = 0;
  // The same list, in one read, for a reader that keeps what it read before:
  // every promotion's stamp, and in full those for which `known` is false
  // (all of them when `known` is empty: the reader knows none). This one
  // reads them all in full.
  virtual PromotionListRead read_promotion_list(const std::function<bool(const PromotionStamp&)>& known);
  virtual std::optional<Promotion> find_promotion(Id id) = 0;
  // New promotions go to the end of the saved order.
  virtual Id create_promotion(const NewPromotion& p) = 0;
  // NotFound: no such promotion. Refused: the laboratory does not exist.
  // Stale: `change.expected_version` is not the stored version. On Done, `replaced` receives the image pair
  // the change replaced, if any.
  virtual Outcome update_promotion(Id id, const PromotionChange& change,
                                   std::optional<ImagePair>* replaced) = 0;
  virtual bool laboratory_exists(Id id) = 0;
  // All or nothing: NotFound when any id is unknown.
  virtual Outcome save_order(const std::vector<OrderEntry>& order) = 0;
  virtual std::optional<RemovedImages> delete_promotion(Id id) = 0;
  virtual RemovedImages delete_all_promotions() = 0;
  // Bumped by every write that can change the promotion list's answer.
  virtual std::uint64_t promotions_generation() const = 0;
  // Every image path the promotions refer to (for sweeping orphans).
  virtual std::vector<ImagePair> all_promotion_images() = 0;

  // --- reports
  virtual std::optional<Id> create_report(Id promocion_id, std::string_view motivo,
                                          std::string_view motivo_otro) = 0;
  virtual std::vector<Report> list_reports() = 0;
  // nuevo -> pendiente_revision. Conflict when in another state.
  virtual Outcome proceed_report(Id id) = 0;
  // -> resuelto. The promotion is left as it is: a rejected one returns to
  // the list when its author edits it.
  virtual Outcome solve_report(Id id) = 0;
  // The promotion becomes "rechazada" with the reason and its author gets a
  // notice naming it; the report stays under review until it is solved.
  virtual Outcome reject_report(Id id, std::string_view motivo,
                                const std::function<std::string(const std::string& titulo)>& notice) = 0;
  virtual bool delete_report(Id id) = 0;

  // --- notifications
  virtual std::vector<Notification> list_notifications(Id user_id, int limit) = 0;
  virtual bool mark_notification_read(Id id, Id user_id) = 0;

  // --- laboratories (`clave` is the case-folded name used for uniqueness and search)
  virtual std::vector<Laboratory> list_laboratories() = 0;
  virtual Outcome create_laboratory(std::string_view nombre, std::string_view clave,
                                    std::optional<Id> created_by, Id* new_id) = 0;
  virtual std::vector<Laboratory> search_laboratories(std::string_view clave_fragment, int limit) = 0;
  // NotFound, Conflict (another laboratory has that name) or Stale.
  virtual Outcome rename_laboratory(Id id, std::string_view nombre, std::string_view clave,
                                    std::optional<std::int64_t> expected_version) = 0;

  // --- releases
  // Published ones, newest first, each with its rollout.
  virtual std::vector<Release> list_releases() = 0;
  // `accept` sees the newest stored version (if any) inside the same
  // transaction and decides; Refused when it says no.
  virtual Outcome create_release(const Release& r,
                                 const std::function<bool(const std::optional<std::string>&)>& accept,
                                 Id* new_id) = 0;
  // Withdraws the published release with this id or this version (one of
  // them given): it leaves the list and the manifest, its version stays
  // taken. Answers the release (for its package file), or nothing when no
  // published release matches.
  virtual std::optional<Release> withdraw_release(std::optional<Id> id,
                                                  std::optional<std::string> version) = 0;
  // Widens, pauses or resumes the rollout of a published release; `after`
  // receives it as changed. NotFound; Refused when the change would narrow
  // it (a lower percentage, a site or workstation left out of its target):
  // workstations once offered a release stay offered it.
  virtual Outcome change_rollout(Id id, const RolloutChange& change, Release* after) = 0;
  // Records what became of the release of `version` on a registered
  // workstation: one result per workstation and release, the latest kept,
  // when `offered` says the release (with its target) reached it. A failure
  // that takes the failed workstations past the release's `max_fallos`
  // stops an active rollout, in the same transaction.
  virtual UpdateReportAnswer record_update_result(std::string_view version, const UpdateResult& r,
                                                  const std::function<bool(const Release&)>& offered) = 0;
  // The results of every release that has some, by release id.
  virtual std::unordered_map<Id, UpdateTally> update_tallies() = 0;

  // --- support tickets
  // `owner_key_digest` is the digest of the key the filing workstation keeps.
  virtual Id create_ticket(const Ticket& t, std::string_view owner_key_digest) = 0;
  virtual std::vector<Ticket> list_tickets() = 0;
  virtual bool set_ticket_state(Id id, std::string_view estado) = 0;
  // Stores the answer (and the state, when given); false when there is no such ticket.
  virtual bool answer_ticket(Id id, std::string_view respuesta, std::optional<std::string_view> estado) = 0;
  // The ticket, when `owner_key_digest` is the one it was filed with.
  virtual std::optional<Ticket> find_owned_ticket(Id id, std::string_view owner_key_digest) = 0;

  // --- devices
  virtual void upsert_device(std::string_view device_id, std::string_view nombre,
                             std::optional<std::string_view> user_code) = 0;
  virtual std::vector<Device> list_devices() = 0;
  virtual bool delete_device(std::string_view device_id) = 0;
  // At start nothing is connected yet.
  virtual void reset_presence() = 0;

  // --- sites (`clave` is the case- and accent-folded name used for uniqueness)
  // By name, each with the count of workstations assigned to it.
  virtual std::vector<Site> list_sites() = 0;
  // Conflict when another site has that name.
  virtual Outcome create_site(std::string_view nombre, std::string_view clave, Id* new_id) = 0;
  // NotFound, or Conflict when another site has that name.
  virtual Outcome rename_site(Id id, std::string_view nombre, std::string_view clave) = 0;
  // NotFound; Refused while a promotion or a reminder in force at `now_ms`
  // targets the site (`use` then says how many), since dropping it from their
  // target would widen or empty it. Its workstations are left without a site.
  virtual Outcome delete_site(Id id, std::int64_t now_ms, SiteUse* use) = 0;
  // Puts every listed workstation in the site (none: takes them out of their
  // site), all or nothing. NotFound when the site does not exist; Refused when
  // a device id is not registered (nothing changes). `changed` receives the
  // count of workstations whose site changed.
  virtual Outcome assign_site(const std::vector<std::string>& device_ids, std::optional<Id> sede_id,
                              std::int64_t* changed) = 0;
  // The ids among `ids` that are not sites.
  virtual std::vector<Id> missing_sites(const std::vector<Id>& ids) = 0;
  // Every workstation that belongs to a site.
  virtual std::vector<DeviceSite> device_sites() = 0;
  // The site of a registered workstation, if it has one.
  virtual std::optional<Id> site_of_device(std::string_view device_id) = 0;

  // --- interventions
  virtual Id create_intervention(std::string_view pc_id, std::string_view user_code, std::string_view tipo,
                                 std::string_view motivo) = 0;
  virtual std::vector<Intervention> list_pending_interventions() = 0;
  // Conflict when it was already answered.
  virtual Outcome answer_intervention(Id id, std::string_view estado, Id answered_by) = 0;

  // --- reminders (each with its target)
  virtual Reminder create_reminder(const Reminder& r) = 0;
  virtual std::vector<Reminder> list_active_reminders(std::int64_t now_ms) = 0;

  // --- delivery receipts of alerts and reminders, newest first
  virtual std::vector<MessageReceipts> list_message_receipts(Id sender_id, int limit) = 0;

  // --- proof of view
  // Adds a workstation's batch to the hourly rows, once per batch id: a batch
  // sent again answers `duplicate` and changes nothing. Each promotion's title
  // and laboratory are kept beside its statistics, which outlive it.
  virtual ImpressionBatchResult record_impressions(std::string_view device_id, std::string_view batch_id,
                                                   const std::vector<ImpressionEntry>& entries) = 0;
  virtual StatsAnswer impression_stats(const StatsQuery& q) = 0;

  // --- embed health
  // Keeps what the check of a promotion's frame address found at its save;
  // workstation failures reported for another address are forgotten.
  virtual void record_link_check(Id promocion_id, std::string_view url, std::string_view aviso) = 0;
  // Applies a workstation's reports, one row per promotion and workstation,
  // so a report sent again changes nothing. Answers how many named a
  // promotion that exists.
  virtual std::int64_t record_embed_reports(std::string_view device_id,
                                            const std::vector<EmbedReport>& reports) = 0;
  // The promotions with a warning or a failure on the address they frame now.
  virtual std::vector<EmbedHealth> embed_health() = 0;

  // --- settings
  virtual std::optional<std::string> get_setting(std::string_view key) = 0;
  virtual void set_setting(std::string_view key, std::string_view value) = 0;

  // --- guessing protection shared by every server using this store
  // Hands `update` the entries of `keys` (an empty entry for a key without
  // one), in one transaction with them locked against other servers, and
  // stores what it leaves; an entry left empty is removed, and so is every
  // entry whose last failure is before `forget_before_ms`.
  virtual void update_throttle(const std::vector<std::string>& keys, std::int64_t forget_before_ms,
                               const std::function<void(std::vector<ThrottleEntry>&)>& update) = 0;

  // --- audit log (entries are never changed or removed by the API)
  // An entry on its own, for what changes nothing else (a failed login).
  virtual void record_audit(const AuditEntry& entry) = 0;
  // Runs `write`, one call of a write operation of this store on this
  // thread, with `entry` added to that operation's own transaction: the
  // change and its entry commit together or neither does, and an operation
  // that refuses (NotFound, Stale, ...) writes neither. `complete`, when
  // given, finishes the entry with what only the write knows (the id it
  // gave a new row, how many rows it removed). Answers whether the entry
  // went in; throws whatever the write throws. The writes that take part
  // are those of staff actions: create_user, update_user, delete_user,
  // create_session, set_setting, create_promotion, update_promotion,
  // delete_promotion, delete_all_promotions, the four report actions,
  // create_release, withdraw_release, answer_ticket, set_ticket_state,
  // delete_device, answer_intervention and create_reminder.
  bool audited(const AuditEntry& entry, const std::function<void()>& write,
               const std::function<void(AuditEntry&, const WriteFacts&)>& complete = {});
  // Newest first, at most `q.limit`.
  virtual std::vector<AuditEntry> list_audit(const AuditQuery& q) = 0;
  // The names and actions that occur, for the panel's filters.
  virtual std::vector<std::string> audit_usernames() = 0;

  // --- maintenance
  // "ok" when the store is sound, else the problems found.
  virtual std::string integrity_check() = 0;

 protected:
  // For write operations, inside their transaction at the point where their
  // change goes ahead: the entry audited() waits to see written with it, if
  // any, completed with `facts`. An operation that audits must reach this
  // on every path that commits a change, and on no other.
  std::optional<AuditEntry> audit_entry_due(const WriteFacts& facts = {});
};

}  // namespace orbia::store
