// Delivery receipts: remote commands per machine, and which machines
// displayed each alert or reminder. Written in batches by the realtime relay.
#include "postgresql/pg_store.h"
#include "retention.h"
#include "row_readers.h"

namespace orbia::store {

using pg::Connection;
using pg::transaction;
using pg::with_connection;

namespace {

using namespace retention;

void apply_one(Connection& c, const ReceiptOp& op) {
  using K = ReceiptOp::Kind;
  switch (op.kind) {
    case K::NewCommand: {
      const auto& cmd = op.command;
      c.query(
          "INSERT INTO comandos (clave, device_id, comando, enviado_por, usuario_id, global, creado_ms, "
          "expira_ms, entregado_ms) VALUES ($1, $2, $3, $4, (SELECT id FROM usuarios WHERE id = $5), $6, $7, "
          "$8, $9) "
          "ON CONFLICT DO NOTHING",
          cmd.key, cmd.device_id, cmd.comando, cmd.sent_by, cmd.sent_by_id,
          static_cast<std::int64_t>(cmd.global), cmd.created_ms, cmd.expires_ms, cmd.delivered_ms);
      c.query(
          "UPDATE comandos SET reemplazado = 1 WHERE device_id = $1 AND clave <> $2 AND entregado_ms IS NULL "
          "AND creado_ms <= $3",
          cmd.device_id, cmd.key, cmd.created_ms);
      break;
    }
    case K::Audit: pg::insert_audit(c, op.audit); break;
    case K::Returned:
      c.query(
          "UPDATE comandos SET entregado_ms = NULL WHERE clave = $1 AND ejecutado_ms IS NULL AND rechazo IS NULL",
          op.key);
      break;
    case K::Delivered:
      c.query("UPDATE comandos SET entregado_ms = COALESCE(entregado_ms, $2) WHERE clave = $1", op.key,
              op.at);
      break;
    case K::Acted:
      c.query(
          "UPDATE comandos SET entregado_ms = COALESCE(entregado_ms, $2), ejecutado_ms = "
          "COALESCE(ejecutado_ms, $2) "
          "WHERE clave = $1",
          op.key, op.at);
      break;
    case K::Refused:
      c.query(
          "UPDATE comandos SET entregado_ms = COALESCE(entregado_ms, $2), rechazo = substr($3, 1, 200) "
          "WHERE clave = $1 AND ejecutado_ms IS NULL",
          op.key, op.at, op.text);
      break;
    case K::Superseded:
      c.query("UPDATE comandos SET reemplazado = 1 WHERE clave = $1 AND entregado_ms IS NULL", op.key);
      break;
    case K::NewMessage:
      c.query(
          "INSERT INTO mensajes (clave, tipo, usuario_id, texto, creado_ms, expira_ms) "
          "VALUES ($1, 'alerta', (SELECT id FROM usuarios WHERE id = $2), substr($3, 1, 200), $4, $5) "
          "ON CONFLICT DO NOTHING",
          op.key, op.sender_id, op.text, op.at, op.expires);
      break;
    case K::Recipients:
      // Only messages the store knows (an alert the relay named, a reminder
      // crear_recordatorio.php stored) collect receipts. One statement for
      // the whole fleet rather than one per machine.
      c.query(
          "INSERT INTO recibos (clave, device_id) SELECT $1, d FROM unnest($2::text[]) AS d "
          "WHERE EXISTS (SELECT 1 FROM mensajes WHERE clave = $1) ON CONFLICT DO NOTHING",
          op.key, op.devices);
      break;
    case K::Shown:
    case K::Read: {
      const bool read = op.kind == K::Read;
      c.query(
          "INSERT INTO recibos (clave, device_id, mostrado_ms, leido_ms) SELECT $1, $2, $3, $4::bigint "
          "WHERE EXISTS (SELECT 1 FROM mensajes WHERE clave = $1) "
          "ON CONFLICT (clave, device_id) DO UPDATE SET "
          "mostrado_ms = COALESCE(recibos.mostrado_ms, excluded.mostrado_ms), "
          "leido_ms = COALESCE(recibos.leido_ms, excluded.leido_ms)",
          op.key, op.device_id, op.at, read ? std::optional<std::int64_t>(op.at) : std::nullopt);
      break;
    }
  }
}

}  // namespace

void PostgresStore::apply_receipts(const std::vector<ReceiptOp>& ops) {
  if (ops.empty()) return;
  transaction(
      pool_,
      [&](Connection& c) {
        for (const auto& op : ops) apply_one(c, op);
      },
      pg::Isolation::ReadCommitted);
}

std::vector<StoredCommand> PostgresStore::pending_commands(std::int64_t now_ms) {
  return with_connection(pool_, [&](Connection& c) {
    std::vector<StoredCommand> out;
    for (auto row :
         c.query("SELECT clave, device_id, comando, enviado_por, usuario_id, global, creado_ms, expira_ms "
                 "FROM comandos "
                 "WHERE entregado_ms IS NULL AND reemplazado = 0 AND expira_ms > $1 ORDER BY creado_ms, n",
                 now_ms))
      out.push_back(rows::pending_command(row));
    return out;
  });
}

std::optional<StoredCommand> PostgresStore::claim_held_command(const std::string& device_id,
                                                               std::int64_t now_ms) {
  // One statement: the row is locked as it is picked, and a server that
  // loses the race for it skips it rather than waiting to deliver it twice.
  auto claimed = transaction(
      pool_,
      [&](Connection& c) {
        return c.query(
            "UPDATE comandos SET entregado_ms = $2 WHERE clave = (SELECT clave FROM comandos WHERE device_id "
            "= $1 "
            "AND entregado_ms IS NULL AND reemplazado = 0 AND expira_ms > $2 ORDER BY creado_ms DESC, n DESC "
            "LIMIT 1 FOR UPDATE SKIP LOCKED) AND entregado_ms IS NULL "
            "RETURNING clave, device_id, comando, enviado_por, usuario_id, global, creado_ms, expira_ms",
            device_id, now_ms);
      },
      pg::Isolation::ReadCommitted);
  if (claimed.empty()) return std::nullopt;
  auto cmd = rows::pending_command(claimed.first());
  cmd.delivered_ms = now_ms;
  return cmd;
}

std::vector<std::string> PostgresStore::registered_device_ids() {
  return with_connection(pool_, [](Connection& c) {
    std::vector<std::string> out;
    for (auto row : c.query("SELECT device_id FROM dispositivos")) out.push_back(row.text(0));
    return out;
  });
}

void PostgresStore::prune_receipts(std::int64_t now_ms) {
  transaction(
      pool_,
      [&](Connection& c) {
        c.query("DELETE FROM comandos WHERE creado_ms < $1", now_ms - kCommandKeepMs);
        c.query(
            "DELETE FROM comandos WHERE n IN (SELECT n FROM (SELECT n, ROW_NUMBER() OVER "
            "(PARTITION BY device_id ORDER BY creado_ms DESC, n DESC) AS k FROM comandos) t WHERE k > $1)",
            kCommandsPerDevice);
        c.query("DELETE FROM mensajes WHERE expira_ms < $1", now_ms - kMessageKeepMs);
        c.query(
            "DELETE FROM mensajes WHERE clave NOT IN (SELECT clave FROM mensajes ORDER BY creado_ms DESC "
            "LIMIT "
            "$1)",
            kMessagesKept);
      },
      pg::Isolation::ReadCommitted);
}

std::vector<MessageReceipts> PostgresStore::list_message_receipts(Id sender_id, int limit) {
  return with_connection(pool_, [&](Connection& c) {
    std::vector<MessageReceipts> out;
    for (auto row : c.query("SELECT m.clave, m.tipo, m.texto, m.creado_ms, m.expira_ms, COUNT(r.device_id), "
                            "COUNT(r.mostrado_ms), "
                            "COUNT(r.leido_ms) FROM mensajes m LEFT JOIN recibos r ON r.clave = m.clave "
                            "WHERE m.usuario_id = $1 "
                            "GROUP BY m.clave ORDER BY m.creado_ms DESC, m.clave COLLATE \"C\" DESC LIMIT $2",
                            sender_id, static_cast<std::int64_t>(limit)))
      out.push_back(rows::message_receipts(row));
    return out;
  });
}

}  // namespace orbia::store
