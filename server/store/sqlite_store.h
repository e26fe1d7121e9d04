// The SQLite backend of the store: one file in WAL mode, foreign keys on,
// migrations applied when it opens.
#pragma once

#include <atomic>
#include <filesystem>
#include <unordered_map>

#include "clock.h"
#include "sqlite/database.h"
#include "store.h"

namespace orbia::store {

struct SqliteOptions {
  std::size_t connections = 8;
  std::int64_t session_ttl_seconds = 30LL * 24 * 3600;
};

class SqliteStore final : public Store {
 public:
  SqliteStore(const std::filesystem::path& file, SqliteOptions options);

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
  PromotionListRead read_promotion_list(const std::function<bool(const PromotionStamp&)>& known) override;
  std::optional<Promotion> find_promotion(Id id) override;
  Id create_promotion(const NewPromotion& p) override;
  Outcome update_promotion(Id id, const PromotionChange& change, std::optional<ImagePair>* replaced) override;
  bool laboratory_exists(Id id) override;
  Outcome save_order(const std::vector<OrderEntry>& order) override;
  std::optional<RemovedImages> delete_promotion(Id id) override;
  RemovedImages delete_all_promotions() override;
  std::uint64_t promotions_generation() const override { return generation_.load(); }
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
  // Forgets presence of ids register_device.php never recorded: those offline
  // since before `older_than` (unix seconds), and past the newest `keep`.
  // Anyone can open a realtime connection and name any id, so without this
  // the table grows with every id ever named.
  void prune_presence(std::int64_t older_than, std::size_t keep);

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

 private:
  void bump() { generation_.fetch_add(1); }
  // The entry of an audited() write, inside its transaction (see audit_entry_due).
  void write_due_audit(sqlite::Connection& conn, const WriteFacts& facts = {});

  sqlite::Pool pool_;
  SqliteOptions options_;
  std::atomic<std::size_t> listed_{0};  // promotions in the last list read, to size the next
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<std::int64_t> last_presence_prune_{0};
};

// The target rows of promotions, reminders and release rollouts.
enum class TargetKind { Promotion, Reminder, Release };
// Replaces the target of one promotion or reminder (inside the caller's transaction).
void write_target(sqlite::Connection& conn, TargetKind kind, Id owner, const Target& t);
// Every stored target of that kind, by owner id; owners for every workstation are absent.
std::unordered_map<Id, Target> read_targets(sqlite::Connection& conn, TargetKind kind);
Target read_target(sqlite::Connection& conn, TargetKind kind, Id owner);

// Keeps a promotion's title and laboratory for its statistics (proof of view).
void snapshot_promotion(sqlite::Connection& conn, Id id);

// Adds an audit entry on `conn` (inside the caller's transaction, if any).
void insert_audit(sqlite::Connection& conn, const AuditEntry& e);

}  // namespace orbia::store
