// The PostgreSQL backend of the store, for deployments where several servers
// share one database. Every operation is one transaction (those that read,
// decide and write take turns across servers; batches from the fleet run side
// by side under row locks); migrations are applied when it opens; counters
// other servers must see, such as the promotion list's generation, live in
// the database.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "clock.h"
#include "postgresql/database.h"
#include "store.h"

namespace orbia::store {

struct PostgresOptions {
  std::size_t connections = 8;
  std::int64_t session_ttl_seconds = 30LL * 24 * 3600;
  // How often the promotion list's counter is read for other servers' writes.
  std::chrono::milliseconds generation_poll{250};
};

namespace pg {
// The counter's value bump_generation left in this thread's current write
// (0: it did not run).
std::int64_t& generation_bumped();
}  // namespace pg

class PostgresStore final : public Store {
 public:
  // `url` is a libpq connection string or postgresql:// URL.
  PostgresStore(const std::string& url, PostgresOptions options);
  ~PostgresStore() override;

  // SessionResolver
  std::optional<SessionIdentity> resolve_session(std::string_view token) override;
  // DevicePresence
  void device_connected(std::string_view device_id, std::string_view device_name,
                        std::optional<std::string_view> user_code) override;
  void device_disconnected(std::string_view device_id) override;
  void apply_presence(const std::vector<Change>& changes) override;
  void presence_heartbeat(std::string_view node, std::int64_t now_ms, std::int64_t timeout_ms) override;
  std::size_t online_elsewhere(std::string_view node, std::int64_t live_since_ms,
                               const std::vector<std::string>* among) override;

  std::int64_t count_users() override;
  Outcome create_user(std::string_view username, std::string_view password_hash, std::string_view role,
                      Id* new_id) override;
  std::optional<UserCredentials> find_credentials(std::string_view username) override;
  std::vector<User> list_users() override;
  std::optional<User> find_user(Id id) override;
  DeleteUserResult delete_user(Id target, Id requester) override;
  Outcome update_user(Id id, const UserChange& change) override;

  void create_session(Id user_id, std::string_view token_digest, std::int64_t expires_at) override;
  std::optional<SessionIdentity> resolve_session_digest(std::string_view token_digest, std::int64_t now,
                                                        std::int64_t ttl, std::int64_t renew_below) override;
  bool revoke_session(std::string_view token_digest) override;
  std::int64_t revoke_user_sessions(Id user_id) override;

  std::vector<Promotion> list_promotions() override;
  std::optional<Promotion> find_promotion(Id id) override;
  Id create_promotion(const NewPromotion& p) override;
  Outcome update_promotion(Id id, const PromotionChange& change, std::optional<ImagePair>* replaced) override;
  bool laboratory_exists(Id id) override;
  Outcome save_order(const std::vector<OrderEntry>& order) override;
  std::optional<RemovedImages> delete_promotion(Id id) override;
  RemovedImages delete_all_promotions() override;
  std::uint64_t promotions_generation() const override;
  std::vector<ImagePair> all_promotion_images() override;

  std::optional<Id> create_report(Id promocion_id, std::string_view motivo,
                                  std::string_view motivo_otro) override;
  std::vector<Report> list_reports() override;
  Outcome proceed_report(Id id) override;
  Outcome solve_report(Id id) override;
  Outcome reject_report(Id id, std::string_view motivo,
                        const std::function<std::string(const std::string&)>& notice) override;
  bool delete_report(Id id) override;

  std::vector<Notification> list_notifications(Id user_id, int limit) override;
  bool mark_notification_read(Id id, Id user_id) override;

  std::vector<Laboratory> list_laboratories() override;
  Outcome create_laboratory(std::string_view nombre, std::string_view clave, std::optional<Id> created_by,
                            Id* new_id) override;
  std::vector<Laboratory> search_laboratories(std::string_view clave_fragment, int limit) override;
  Outcome rename_laboratory(Id id, std::string_view nombre, std::string_view clave,
                            std::optional<std::int64_t> expected_version) override;

  std::vector<Release> list_releases() override;
  Outcome create_release(const Release& r,
                         const std::function<bool(const std::optional<std::string>&)>& accept,
                         Id* new_id) override;
  std::optional<Release> withdraw_release(std::optional<Id> id, std::optional<std::string> version) override;
  Outcome change_rollout(Id id, const RolloutChange& change, Release* after) override;
  UpdateReportAnswer record_update_result(std::string_view version, const UpdateResult& r,
                                          const std::function<bool(const Release&)>& offered) override;
  std::unordered_map<Id, UpdateTally> update_tallies() override;

  Id create_ticket(const Ticket& t, std::string_view owner_key_digest) override;
  std::vector<Ticket> list_tickets() override;
  bool set_ticket_state(Id id, std::string_view estado) override;
  bool answer_ticket(Id id, std::string_view respuesta, std::optional<std::string_view> estado) override;
  std::optional<Ticket> find_owned_ticket(Id id, std::string_view owner_key_digest) override;

  void upsert_device(std::string_view device_id, std::string_view nombre,
                     std::optional<std::string_view> user_code) override;
  std::vector<Device> list_devices() override;
  bool delete_device(std::string_view device_id) override;
  void reset_presence() override;

  std::vector<Site> list_sites() override;
  Outcome create_site(std::string_view nombre, std::string_view clave, Id* new_id) override;
  Outcome rename_site(Id id, std::string_view nombre, std::string_view clave) override;
  Outcome delete_site(Id id, std::int64_t now_ms, SiteUse* use) override;
  Outcome assign_site(const std::vector<std::string>& device_ids, std::optional<Id> sede_id,
                      std::int64_t* changed) override;
  std::vector<Id> missing_sites(const std::vector<Id>& ids) override;
  std::vector<DeviceSite> device_sites() override;
  std::optional<Id> site_of_device(std::string_view device_id) override;
  // TargetResolver
  std::optional<std::vector<std::string>> target_device_ids(const Target& t) override;

  Id create_intervention(std::string_view pc_id, std::string_view user_code, std::string_view tipo,
                         std::string_view motivo) override;
  std::vector<Intervention> list_pending_interventions() override;
  Outcome answer_intervention(Id id, std::string_view estado, Id answered_by) override;

  Reminder create_reminder(const Reminder& r) override;
  std::vector<Reminder> list_active_reminders(std::int64_t now_ms) override;

  // DeliveryLog
  void apply_receipts(const std::vector<ReceiptOp>& ops) override;
  std::vector<StoredCommand> pending_commands(std::int64_t now_ms) override;
  std::optional<StoredCommand> claim_held_command(const std::string& device_id, std::int64_t now_ms) override;
  std::vector<std::string> registered_device_ids() override;
  void prune_receipts(std::int64_t now_ms) override;
  std::vector<MessageReceipts> list_message_receipts(Id sender_id, int limit) override;

  ImpressionBatchResult record_impressions(std::string_view device_id, std::string_view batch_id,
                                           const std::vector<ImpressionEntry>& entries) override;
  StatsAnswer impression_stats(const StatsQuery& q) override;

  void record_link_check(Id promocion_id, std::string_view url, std::string_view aviso) override;
  std::int64_t record_embed_reports(std::string_view device_id,
                                    const std::vector<EmbedReport>& reports) override;
  std::vector<EmbedHealth> embed_health() override;

  std::optional<std::string> get_setting(std::string_view key) override;
  void set_setting(std::string_view key, std::string_view value) override;

  void update_throttle(const std::vector<std::string>& keys, std::int64_t forget_before_ms,
                       const std::function<void(std::vector<ThrottleEntry>&)>& update) override;

  void record_audit(const AuditEntry& entry) override;
  std::vector<AuditEntry> list_audit(const AuditQuery& q) override;
  std::vector<std::string> audit_usernames() override;

  std::string integrity_check() override;

  pg::Pool& pool() { return pool_; }

 private:
  // The entry of an audited() write, inside its transaction (see audit_entry_due).
  void write_due_audit(pg::Connection& c, const WriteFacts& facts = {});
  // A transaction that may change the promotion list: once it commits, the
  // generation moves at once for this server (the poller tells the others).
  template <typename F>
  auto write(F&& work, pg::Isolation level = pg::Isolation::Exclusive) {
    pg::generation_bumped() = 0;
    if constexpr (std::is_void_v<decltype(work(std::declval<pg::Connection&>()))>) {
      pg::transaction(pool_, std::forward<F>(work), level);
      if (pg::generation_bumped()) changed(pg::generation_bumped());
    } else {
      auto out = pg::transaction(pool_, std::forward<F>(work), level);
      if (pg::generation_bumped()) changed(pg::generation_bumped());
      return out;
    }
  }
  // This server wrote: the poller is told the counter's new value first, so
  // it does not count the same write again.
  void changed(std::int64_t counter) {
    raise_seen(counter);
    generation_.fetch_add(1);
  }
  // The counter only grows: a value at or below the one seen is old news
  // (a poll that read just before this server's own write).
  bool raise_seen(std::int64_t counter) {
    auto seen = seen_in_database_.load();
    while (counter > seen)
      if (seen_in_database_.compare_exchange_weak(seen, counter)) return true;
    return false;
  }
  // Reads the counter row; a value not seen before (another server wrote)
  // moves the generation.
  void poll_generation();

  mutable pg::Pool pool_;
  PostgresOptions options_;
  std::atomic<std::int64_t> last_presence_prune_{0};
  // What promotions_generation() answers: this server's own count, moved by
  // its writes and by changes of the database's counter, so the cached list
  // costs no query per request.
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<std::int64_t> seen_in_database_{-1};
  std::mutex poll_mutex_;
  std::condition_variable poll_wake_;
  bool stopping_ = false;
  std::thread poller_;
};

namespace pg {
// The target rows of promotions and reminders.
enum class TargetKind { Promotion, Reminder, Release };
// Replaces the target of one promotion or reminder (inside the caller's transaction).
void write_target(Connection& conn, TargetKind kind, Id owner, const Target& t);
// Every stored target of that kind, by owner id; owners for every workstation are absent.
std::unordered_map<Id, Target> read_targets(Connection& conn, TargetKind kind);
Target read_target(Connection& conn, TargetKind kind, Id owner);
// Counts one more write to the promotion list, inside the writer's transaction.
void bump_generation(Connection& conn);
// Adds an audit entry on `conn` (inside the caller's transaction, if any).
void insert_audit(Connection& conn, const AuditEntry& e);
// Keeps a promotion's title and laboratory for its statistics (proof of view).
void snapshot_promotion(Connection& conn, Id id);
}  // namespace pg

}  // namespace orbia::store
