// Versioned schema. Each step runs once, in order, inside one transaction with
// the bump of PRAGMA user_version, so a store is always at a whole version.
// Never edit a step that has shipped; add a new one.
#include "migrations.h"

#include <string>

#include "migration_list.h"

namespace orbia::store::sqlite {

namespace {

const MigrationStep kSteps[] = {
    // 1: the whole first schema. Ids are never reused (AUTOINCREMENT): pages
    // keep ids of promotions, reports and users across refreshes.
    {"first schema", R"SQL(
CREATE TABLE usuarios (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  username      TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  role          TEXT NOT NULL CHECK (role IN ('administrador', 'moderador')),
  created_at    INTEGER NOT NULL
);

CREATE TABLE sesiones (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  token_digest TEXT NOT NULL UNIQUE,
  usuario_id   INTEGER NOT NULL REFERENCES usuarios(id) ON DELETE CASCADE,
  created_at   INTEGER NOT NULL,
  expires_at   INTEGER NOT NULL
);
CREATE INDEX sesiones_usuario ON sesiones(usuario_id);

CREATE TABLE laboratorios (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  nombre     TEXT NOT NULL,
  clave      TEXT NOT NULL UNIQUE,
  created_by INTEGER REFERENCES usuarios(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE promociones (
  id                 INTEGER PRIMARY KEY AUTOINCREMENT,
  titulo             TEXT NOT NULL,
  mensaje            TEXT NOT NULL DEFAULT '',
  intervalo_segundos REAL NOT NULL,
  fijada             INTEGER NOT NULL DEFAULT 0,
  laboratorio_id     INTEGER REFERENCES laboratorios(id) ON DELETE SET NULL,
  imagen_webp        TEXT,
  imagen_original    TEXT,
  url_externa        TEXT NOT NULL DEFAULT '',
  modo_programacion  TEXT NOT NULL DEFAULT 'rango',
  fecha_inicio       TEXT NOT NULL DEFAULT '',
  fecha_fin          TEXT NOT NULL DEFAULT '',
  fecha_inicio2      TEXT NOT NULL DEFAULT '',
  fecha_fin2         TEXT NOT NULL DEFAULT '',
  multiples_fechas   TEXT NOT NULL DEFAULT '',
  meses              TEXT NOT NULL DEFAULT '',
  semanas_mes        TEXT NOT NULL DEFAULT '',
  dias_semana        TEXT NOT NULL DEFAULT '',
  orden              INTEGER NOT NULL,
  estado             TEXT NOT NULL DEFAULT 'activa',
  rechazo_motivo     TEXT,
  created_by         INTEGER REFERENCES usuarios(id) ON DELETE SET NULL,
  created_at         INTEGER NOT NULL,
  updated_at         INTEGER NOT NULL
);
CREATE INDEX promociones_orden ON promociones(orden, id);

CREATE TABLE reportes (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  promocion_id INTEGER NOT NULL REFERENCES promociones(id) ON DELETE CASCADE,
  motivo       TEXT NOT NULL,
  motivo_otro  TEXT NOT NULL DEFAULT '',
  estado       TEXT NOT NULL DEFAULT 'nuevo',
  created_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL
);
CREATE INDEX reportes_promocion ON reportes(promocion_id);

CREATE TABLE notificaciones (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  usuario_id   INTEGER NOT NULL REFERENCES usuarios(id) ON DELETE CASCADE,
  mensaje      TEXT NOT NULL,
  leida        INTEGER NOT NULL DEFAULT 0,
  promocion_id INTEGER REFERENCES promociones(id) ON DELETE SET NULL,
  created_at   INTEGER NOT NULL
);
CREATE INDEX notificaciones_usuario ON notificaciones(usuario_id, id);

CREATE TABLE actualizaciones (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  version    TEXT NOT NULL UNIQUE,
  notas      TEXT NOT NULL DEFAULT '',
  plataforma TEXT NOT NULL,
  archivo    TEXT NOT NULL,
  firma      TEXT NOT NULL,
  created_by INTEGER REFERENCES usuarios(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE soportes (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  nombre      TEXT NOT NULL,
  descripcion TEXT NOT NULL,
  foto        TEXT,
  estado      TEXT NOT NULL DEFAULT 'nuevo',
  created_at  INTEGER NOT NULL
);

CREATE TABLE dispositivos (
  device_id     TEXT PRIMARY KEY,
  nombre        TEXT NOT NULL DEFAULT '',
  user_code     TEXT,
  registered_at INTEGER NOT NULL,
  last_register INTEGER NOT NULL
);

-- Kept apart from dispositivos: a connection may come before the first
-- registration, and deleting a machine must not forget that it is connected.
CREATE TABLE presencia (
  device_id  TEXT PRIMARY KEY,
  online     INTEGER NOT NULL DEFAULT 0,
  last_seen  INTEGER NOT NULL,
  nombre     TEXT NOT NULL DEFAULT '',
  user_code  TEXT
);

CREATE TABLE intervenciones (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  pc_id       TEXT NOT NULL,
  user_code   TEXT NOT NULL DEFAULT '',
  tipo        TEXT NOT NULL CHECK (tipo IN ('exit', 'relaunch', 'update')),
  motivo      TEXT NOT NULL DEFAULT '',
  estado      TEXT NOT NULL DEFAULT 'pendiente',
  created_at  INTEGER NOT NULL,
  answered_at INTEGER,
  answered_by INTEGER REFERENCES usuarios(id) ON DELETE SET NULL
);
CREATE INDEX intervenciones_estado ON intervenciones(estado, id);

CREATE TABLE recordatorios (
  id                INTEGER PRIMARY KEY AUTOINCREMENT,
  mensaje           TEXT NOT NULL DEFAULT '',
  imagen_url        TEXT,
  duracion_pantalla INTEGER NOT NULL DEFAULT 0,
  created_by        INTEGER REFERENCES usuarios(id) ON DELETE SET NULL,
  expires_at_ms     INTEGER NOT NULL,
  created_at        INTEGER NOT NULL
);
CREATE INDEX recordatorios_expira ON recordatorios(expires_at_ms);

CREATE TABLE ajustes (
  clave TEXT PRIMARY KEY,
  valor TEXT NOT NULL
);
)SQL"},
    // A withdrawn release stays recorded, so its version is never published
    // again with other contents, but leaves the list and the manifest.
    {"withdrawn releases", R"SQL(
ALTER TABLE actualizaciones ADD COLUMN retirada INTEGER NOT NULL DEFAULT 0;
)SQL"},
    // A small copy of each promotion picture for the feed, which shows
    // pictures about 270 px wide and would otherwise decode the display copy
    // (up to 1920 px) for every message. Older records keep NULL here.
    {"feed thumbnails", R"SQL(
ALTER TABLE promociones ADD COLUMN imagen_miniatura TEXT;
)SQL"},
    // Delivery receipts. Every remote command the relay accepts, one row per
    // machine, until it is delivered, carried out or past its expiry; and the
    // machines that displayed each alert or reminder. Both are pruned by age.
    {"delivery receipts", R"SQL(
CREATE TABLE comandos (
  clave        TEXT PRIMARY KEY,
  device_id    TEXT NOT NULL,
  comando      TEXT NOT NULL,
  enviado_por  TEXT NOT NULL DEFAULT '',
  usuario_id   INTEGER REFERENCES usuarios(id) ON DELETE SET NULL,
  global       INTEGER NOT NULL DEFAULT 0,
  creado_ms    INTEGER NOT NULL,
  expira_ms    INTEGER NOT NULL,
  entregado_ms INTEGER,
  ejecutado_ms INTEGER,
  rechazo      TEXT,
  reemplazado  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX comandos_device ON comandos(device_id, creado_ms);

CREATE TABLE mensajes (
  clave      TEXT PRIMARY KEY,
  tipo       TEXT NOT NULL CHECK (tipo IN ('alerta', 'recordatorio')),
  usuario_id INTEGER REFERENCES usuarios(id) ON DELETE SET NULL,
  texto      TEXT NOT NULL DEFAULT '',
  creado_ms  INTEGER NOT NULL,
  expira_ms  INTEGER NOT NULL
);
CREATE INDEX mensajes_usuario ON mensajes(usuario_id, creado_ms);

CREATE TABLE recibos (
  clave       TEXT NOT NULL REFERENCES mensajes(clave) ON DELETE CASCADE,
  device_id   TEXT NOT NULL,
  mostrado_ms INTEGER,
  leido_ms    INTEGER,
  PRIMARY KEY (clave, device_id)
) WITHOUT ROWID;

INSERT INTO mensajes (clave, tipo, usuario_id, texto, creado_ms, expira_ms)
  SELECT 'r:' || id, 'recordatorio', created_by, substr(mensaje, 1, 200), created_at * 1000, expires_at_ms
  FROM recordatorios;
)SQL"},
    // Proof of view. Impressions arrive counted per promotion, workstation and
    // hour, and are kept that way; beside them, rolled up in the same
    // transaction, the days of the statistics' zone per promotion (with the
    // set of workstations reached as a bitmap over their numbers, so distinct
    // workstations over a year are an OR of a few thousand rows) and per
    // workstation. Promotions are not referenced: statistics outlive them,
    // with the title and laboratory kept at the time. Batch ids make a resent
    // batch count once.
    {"proof of view", R"SQL(
CREATE TABLE impresiones_hora (
  hora         INTEGER NOT NULL,
  promocion_id INTEGER NOT NULL,
  device_id    TEXT NOT NULL,
  impresiones  INTEGER NOT NULL,
  segundos     REAL NOT NULL,
  PRIMARY KEY (hora, promocion_id, device_id)
) WITHOUT ROWID;

CREATE TABLE impresiones_dia (
  dia          INTEGER NOT NULL,
  promocion_id INTEGER NOT NULL,
  impresiones  INTEGER NOT NULL,
  segundos     REAL NOT NULL,
  equipos      BLOB NOT NULL,
  PRIMARY KEY (dia, promocion_id)
) WITHOUT ROWID;

CREATE TABLE impresiones_equipo_dia (
  dia         INTEGER NOT NULL,
  device_id   TEXT NOT NULL,
  impresiones INTEGER NOT NULL,
  segundos    REAL NOT NULL,
  PRIMARY KEY (dia, device_id)
) WITHOUT ROWID;
-- Long periods by workstation read each workstation's days in a row instead
-- of sorting all of them.
CREATE INDEX impresiones_equipo_dia_equipo ON impresiones_equipo_dia(device_id, dia, impresiones, segundos);

CREATE TABLE impresiones_equipos (
  numero    INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL UNIQUE
);

CREATE TABLE impresiones_promociones (
  promocion_id   INTEGER PRIMARY KEY,
  titulo         TEXT NOT NULL,
  laboratorio_id INTEGER,
  laboratorio    TEXT NOT NULL DEFAULT ''
);

CREATE TABLE impresiones_lotes (
  device_id  TEXT NOT NULL,
  lote       TEXT NOT NULL,
  recibido   INTEGER NOT NULL,
  PRIMARY KEY (device_id, lote)
) WITHOUT ROWID;
CREATE INDEX impresiones_lotes_recibido ON impresiones_lotes(recibido);
)SQL"},
    // Edit versions: every stored edit of a promotion, an account or a
    // laboratory counts one up, so a save based on what an editor loaded
    // earlier can tell that someone else saved in between.
    {"edit versions", R"SQL(
ALTER TABLE promociones ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE usuarios ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE laboratorios ADD COLUMN version INTEGER NOT NULL DEFAULT 1;
)SQL"},
    // Answers to support tickets. The workstation that filed a ticket holds
    // a key handed out once at filing, kept here only as its digest; with it
    // (and nothing else) the answer can be read back.
    {"ticket answers", R"SQL(
ALTER TABLE soportes ADD COLUMN respuesta TEXT;
ALTER TABLE soportes ADD COLUMN respondido_at INTEGER;
ALTER TABLE soportes ADD COLUMN clave_digest TEXT;
)SQL"},
    // Sites and targets. A workstation belongs to at most one site; a
    // promotion or a reminder with no target rows goes to every workstation,
    // else to the workstations of its sites and to its named workstations.
    // A site still in a target is never deleted (the store refuses), so the
    // cascade only clears the rows of reminders that have expired.
    {"sites and targets", R"SQL(
CREATE TABLE sedes (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  nombre     TEXT NOT NULL,
  clave      TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);

ALTER TABLE dispositivos ADD COLUMN sede_id INTEGER REFERENCES sedes(id) ON DELETE SET NULL;
CREATE INDEX dispositivos_sede ON dispositivos(sede_id);

CREATE TABLE promocion_destinos (
  promocion_id INTEGER NOT NULL REFERENCES promociones(id) ON DELETE CASCADE,
  sede_id      INTEGER REFERENCES sedes(id) ON DELETE CASCADE,
  device_id    TEXT,
  CHECK ((sede_id IS NULL) <> (device_id IS NULL))
);
CREATE UNIQUE INDEX promocion_destinos_fila ON promocion_destinos(promocion_id, COALESCE(sede_id, -1), COALESCE(device_id, ''));
CREATE INDEX promocion_destinos_sede ON promocion_destinos(sede_id);

CREATE TABLE recordatorio_destinos (
  recordatorio_id INTEGER NOT NULL REFERENCES recordatorios(id) ON DELETE CASCADE,
  sede_id         INTEGER REFERENCES sedes(id) ON DELETE CASCADE,
  device_id       TEXT,
  CHECK ((sede_id IS NULL) <> (device_id IS NULL))
);
CREATE UNIQUE INDEX recordatorio_destinos_fila ON recordatorio_destinos(recordatorio_id, COALESCE(sede_id, -1), COALESCE(device_id, ''));
CREATE INDEX recordatorio_destinos_sede ON recordatorio_destinos(sede_id);
)SQL"},
    // Uploaded files: with SQLite they stay in the data folder beside the
    // database, so there is nothing to change; the step keeps the versions
    // of both backends in step.
    {"stored files", ""},
    // Guessing protection's counts, for a store that several servers share
    // (one SQLite server keeps them in memory: a restart forgives).
    {"shared throttling", R"SQL(
CREATE TABLE intentos (
  clave              TEXT PRIMARY KEY,
  fallos             INTEGER NOT NULL,
  ultimo_fallo_ms    INTEGER NOT NULL,
  bloqueado_hasta_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX intentos_ultimo ON intentos(ultimo_fallo_ms);
)SQL"},
    // Presence per server node: each connection's state is written by the
    // node that holds it, and a node that stops beating takes its
    // workstations offline with it.
    {"node presence", R"SQL(
ALTER TABLE presencia ADD COLUMN nodo TEXT NOT NULL DEFAULT '';
CREATE TABLE nodos (
  nodo      TEXT PRIMARY KEY,
  latido_ms INTEGER NOT NULL
);
)SQL"},
    // Embed health: the check of a promotion's frame address at its save,
    // and each workstation's last failure to show it (one row per
    // promotion and workstation, so reports sent again are idempotent).
    // Rows name the address they are about: a new address starts clean.
    {"embed health", R"SQL(
CREATE TABLE enlace_revisiones (
  promocion_id INTEGER PRIMARY KEY REFERENCES promociones(id) ON DELETE CASCADE,
  url          TEXT NOT NULL,
  aviso        TEXT NOT NULL DEFAULT '',
  revisado_at  INTEGER NOT NULL
);

CREATE TABLE enlace_fallos (
  promocion_id INTEGER NOT NULL REFERENCES promociones(id) ON DELETE CASCADE,
  device_id    TEXT NOT NULL,
  url          TEXT NOT NULL,
  motivo       TEXT NOT NULL,
  visto_at     INTEGER NOT NULL,
  PRIMARY KEY (promocion_id, device_id)
) WITHOUT ROWID;
)SQL"},
    // Staged rollouts. A release is offered to a share of the fleet and to
    // the workstations of its target; releases published before keep the
    // whole fleet. Each workstation's result is kept once per release (the
    // latest), so a resent report counts once; a deleted site drops out of
    // the targets of releases, which hold no workstation to a site.
    {"staged rollouts", R"SQL(
ALTER TABLE actualizaciones ADD COLUMN porcentaje INTEGER NOT NULL DEFAULT 100
  CHECK (porcentaje BETWEEN 0 AND 100);
ALTER TABLE actualizaciones ADD COLUMN estado TEXT NOT NULL DEFAULT 'activa'
  CHECK (estado IN ('activa', 'pausada', 'detenida'));
ALTER TABLE actualizaciones ADD COLUMN max_fallos INTEGER;

CREATE TABLE actualizacion_destinos (
  actualizacion_id INTEGER NOT NULL REFERENCES actualizaciones(id) ON DELETE CASCADE,
  sede_id          INTEGER REFERENCES sedes(id) ON DELETE CASCADE,
  device_id        TEXT,
  CHECK ((sede_id IS NULL) <> (device_id IS NULL))
);
CREATE UNIQUE INDEX actualizacion_destinos_fila
  ON actualizacion_destinos(actualizacion_id, COALESCE(sede_id, -1), COALESCE(device_id, ''));

CREATE TABLE actualizacion_resultados (
  actualizacion_id INTEGER NOT NULL REFERENCES actualizaciones(id) ON DELETE CASCADE,
  device_id        TEXT NOT NULL,
  instalada        INTEGER NOT NULL,
  version          TEXT NOT NULL DEFAULT '',
  motivo           TEXT NOT NULL DEFAULT '',
  recibido_ms      INTEGER NOT NULL,
  PRIMARY KEY (actualizacion_id, device_id)
) WITHOUT ROWID;
)SQL"},
    // The audit log of staff actions. No foreign key on the account: an
    // entry must outlive the account it names (a deleted user's deletions).
    {"audit log", R"SQL(
CREATE TABLE auditoria (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  momento    INTEGER NOT NULL,
  usuario_id INTEGER,
  usuario    TEXT NOT NULL,
  accion     TEXT NOT NULL,
  objeto     TEXT NOT NULL DEFAULT '',
  detalle    TEXT NOT NULL DEFAULT '',
  direccion  TEXT NOT NULL DEFAULT ''
);
CREATE INDEX auditoria_momento ON auditoria(momento);
-- The account filter and the list of names the panel offers.
CREATE INDEX auditoria_usuario ON auditoria(usuario COLLATE NOCASE, momento);
)SQL"},
};

}  // namespace

static_assert(std::size(kSteps) == std::size(kMigrationNames), "a schema step is missing or extra");

std::vector<std::string_view> step_names() {
  std::vector<std::string_view> out;
  for (const auto& s : kSteps) out.push_back(s.name);
  return out;
}

int schema_version() { return static_cast<int>(std::size(kSteps)); }

void migrate(Connection& conn) {
  int current = 0;
  {
    auto st = conn.prepare("PRAGMA user_version");
    if (st.step()) current = static_cast<int>(st.int64(0));
  }
  if (current > schema_version()) {
    throw DatabaseError("the store was written by a newer orbia-server (schema " + std::to_string(current) +
                            ", this program knows " + std::to_string(schema_version()) + ")",
                        SQLITE_ERROR);
  }
  for (int v = current; v < schema_version(); ++v) {
    Transaction tx(conn);
    conn.exec(kSteps[v].sql);
    // PRAGMA takes no bound parameters; the value is this program's own number.
    conn.exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
    tx.commit();
  }
}

}  // namespace orbia::store::sqlite
