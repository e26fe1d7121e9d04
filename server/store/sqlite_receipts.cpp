// Delivery receipts: remote commands per machine, and which machines
// displayed each alert or reminder. Written in batches by the realtime relay.
#include "retention.h"
#include "row_readers.h"
#include "sqlite_store.h"

namespace orbia::store {

using sqlite::Transaction;

namespace {

using namespace retention;

void apply_one(sqlite::Connection& conn, const ReceiptOp& op) {
  using K = ReceiptOp::Kind;
  switch (op.kind) {
    case K::NewCommand: {
      const auto& c = op.command;
      conn.prepare(
              "INSERT OR IGNORE INTO comandos (clave, device_id, comando, enviado_por, usuario_id, global, "
              "creado_ms, "
              "expira_ms, entregado_ms) VALUES (?1, ?2, ?3, ?4, "
              "(SELECT id FROM usuarios WHERE id = ?5), ?6, ?7, ?8, ?9)")
          .bind_all(c.key, c.device_id, c.comando, c.sent_by, c.sent_by_id,
                    static_cast<std::int64_t>(c.global), c.created_ms, c.expires_ms, c.delivered_ms)
          .run();
      conn.prepare(
              "UPDATE comandos SET reemplazado = 1 WHERE device_id = ?1 AND clave <> ?2 AND entregado_ms IS NULL "
              "AND creado_ms <= ?3")
          .bind_all(c.device_id, c.key, c.created_ms)
          .run();
      break;
    }
    case K::Returned:
      conn.prepare(
              "UPDATE comandos SET entregado_ms = NULL WHERE clave = ?1 AND ejecutado_ms IS NULL AND rechazo IS NULL")
          .bind_all(op.key)
          .run();
      break;
    case K::Audit: insert_audit(conn, op.audit); break;
    case K::Delivered:
      conn.prepare("UPDATE comandos SET entregado_ms = COALESCE(entregado_ms, ?2) WHERE clave = ?1")
          .bind_all(op.key, op.at)
          .run();
      break;
    case K::Acted:
      conn.prepare(
              "UPDATE comandos SET entregado_ms = COALESCE(entregado_ms, ?2), ejecutado_ms = "
              "COALESCE(ejecutado_ms, ?2) "
              "WHERE clave = ?1")
          .bind_all(op.key, op.at)
          .run();
      break;
    case K::Refused:
      conn.prepare(
              "UPDATE comandos SET entregado_ms = COALESCE(entregado_ms, ?2), rechazo = substr(?3, 1, 200) "
              "WHERE clave = ?1 AND ejecutado_ms IS NULL")
          .bind_all(op.key, op.at, op.text)
          .run();
      break;
    case K::Superseded:
      conn.prepare("UPDATE comandos SET reemplazado = 1 WHERE clave = ?1 AND entregado_ms IS NULL")
          .bind_all(op.key)
          .run();
      break;
    case K::NewMessage:
      conn.prepare(
              "INSERT OR IGNORE INTO mensajes (clave, tipo, usuario_id, texto, creado_ms, expira_ms) "
              "VALUES (?1, 'alerta', (SELECT id FROM usuarios WHERE id = ?2), substr(?3, 1, 200), ?4, ?5)")
          .bind_all(op.key, op.sender_id, op.text, op.at, op.expires)
          .run();
      break;
    case K::Recipients:
      // Only messages the store knows (an alert the relay named, a reminder
      // crear_recordatorio.php stored) collect receipts.
      for (const auto& device : op.devices) {
        conn.prepare(
                "INSERT OR IGNORE INTO recibos (clave, device_id) SELECT ?1, ?2 "
                "WHERE EXISTS (SELECT 1 FROM mensajes WHERE clave = ?1)")
            .bind_all(op.key, device)
            .run();
      }
      break;
    case K::Shown:
    case K::Read: {
      const bool read = op.kind == K::Read;
      conn.prepare(
              "INSERT INTO recibos (clave, device_id, mostrado_ms, leido_ms) SELECT ?1, ?2, ?3, ?4 "
              "WHERE EXISTS (SELECT 1 FROM mensajes WHERE clave = ?1) "
              "ON CONFLICT (clave, device_id) DO UPDATE SET mostrado_ms = COALESCE(mostrado_ms, "
              "excluded.mostrado_ms), "
              "leido_ms = COALESCE(leido_ms, excluded.leido_ms)")
          .bind_all(op.key, op.device_id, op.at, read ? std::optional<std::int64_t>(op.at) : std::nullopt)
          .run();
      break;
    }
  }
}

}  // namespace

void SqliteStore::apply_receipts(const std::vector<ReceiptOp>& ops) {
  if (ops.empty()) return;
  auto conn = pool_.acquire();
  Transaction tx(*conn, sqlite::Durability::ProcessCrash);
  for (const auto& op : ops) apply_one(*conn, op);
  tx.commit();
}

std::vector<StoredCommand> SqliteStore::pending_commands(std::int64_t now_ms) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT clave, device_id, comando, enviado_por, usuario_id, global, creado_ms, expira_ms FROM comandos "
      "WHERE entregado_ms IS NULL AND reemplazado = 0 AND expira_ms > ?1 ORDER BY creado_ms, rowid");
  st.bind_all(now_ms);
  std::vector<StoredCommand> out;
  while (st.step()) out.push_back(rows::pending_command(st));
  return out;
}

std::optional<StoredCommand> SqliteStore::claim_held_command(const std::string& device_id,
                                                             std::int64_t now_ms) {
  auto conn = pool_.acquire();
  Transaction tx(*conn);
  std::optional<StoredCommand> cmd;
  {
    auto st = conn->prepare(
        "SELECT clave, device_id, comando, enviado_por, usuario_id, global, creado_ms, expira_ms FROM comandos "
        "WHERE device_id = ?1 AND entregado_ms IS NULL AND reemplazado = 0 AND expira_ms > ?2 "
        "ORDER BY creado_ms DESC, rowid DESC LIMIT 1");
    st.bind_all(device_id, now_ms);
    if (!st.step()) return std::nullopt;
    cmd = rows::pending_command(st);
  }
  conn->prepare("UPDATE comandos SET entregado_ms = ?2 WHERE clave = ?1").bind_all(cmd->key, now_ms).run();
  tx.commit();
  cmd->delivered_ms = now_ms;
  return cmd;
}

std::vector<std::string> SqliteStore::registered_device_ids() {
  auto conn = pool_.acquire();
  auto st = conn->prepare("SELECT device_id FROM dispositivos");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

void SqliteStore::prune_receipts(std::int64_t now_ms) {
  auto conn = pool_.acquire();
  Transaction tx(*conn, sqlite::Durability::ProcessCrash);
  conn->prepare("DELETE FROM comandos WHERE creado_ms < ?1").bind_all(now_ms - kCommandKeepMs).run();
  conn->prepare(
          "DELETE FROM comandos WHERE rowid IN (SELECT rowid FROM (SELECT rowid, ROW_NUMBER() OVER "
          "(PARTITION BY device_id ORDER BY creado_ms DESC, rowid DESC) AS n FROM comandos) WHERE n > ?1)")
      .bind_all(kCommandsPerDevice)
      .run();
  conn->prepare("DELETE FROM mensajes WHERE expira_ms < ?1").bind_all(now_ms - kMessageKeepMs).run();
  conn->prepare(
          "DELETE FROM mensajes WHERE clave NOT IN (SELECT clave FROM mensajes ORDER BY creado_ms DESC LIMIT "
          "?1)")
      .bind_all(kMessagesKept)
      .run();
  tx.commit();
}

std::vector<MessageReceipts> SqliteStore::list_message_receipts(Id sender_id, int limit) {
  auto conn = pool_.acquire();
  auto st = conn->prepare(
      "SELECT m.clave, m.tipo, m.texto, m.creado_ms, m.expira_ms, COUNT(r.device_id), COUNT(r.mostrado_ms), "
      "COUNT(r.leido_ms) FROM mensajes m LEFT JOIN recibos r ON r.clave = m.clave WHERE m.usuario_id = ?1 "
      "GROUP BY m.clave ORDER BY m.creado_ms DESC, m.clave DESC LIMIT ?2");
  st.bind_all(sender_id, static_cast<std::int64_t>(limit));
  std::vector<MessageReceipts> out;
  while (st.step()) out.push_back(rows::message_receipts(st));
  return out;
}

}  // namespace orbia::store
