#!/usr/bin/env bash
# A private PostgreSQL server for a test suite, from Debian's server binaries.
#
#   tests/lib/postgres.sh start DIR    initdb into DIR (if new) and start; prints the connection URL
#   tests/lib/postgres.sh stop DIR     clean shutdown (fast mode)
#   tests/lib/postgres.sh kill DIR     SIGKILL the postmaster and its backends: a crash
#   tests/lib/postgres.sh restart DIR  stop (if running) and start again on the same port and data
#   tests/lib/postgres.sh url DIR      the loopback connection URL again
#   tests/lib/postgres.sh socket-url DIR   a URL through the unix socket (reaches the server from
#                                          inside another network namespace too)
#
# The server listens on a unix socket in DIR and on a free loopback port, with
# trust authentication (nothing but this machine's own processes can reach
# it) and no fsync: a test database is thrown away, so losing it on a power
# cut is fine. Commits still reach the kernel before they are acknowledged,
# so one survives a crash of the server (kill, below), as tests of crashes
# and restarts need. As root, the server runs as an
# unprivileged system user created here, because initdb refuses root.
set -euo pipefail

PG_BIN="${ORBIA_PG_BIN:-/usr/lib/postgresql/15/bin}"
PG_USER_NAME="orbia-pgtest"   # the operating-system account that owns the cluster
DB_ROLE="orbia"               # the database role and database the tests use

die() { echo "postgres.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: postgres.sh start|stop|kill|restart|url|socket-url DIR"
cmd="$1"
dir="$2"
[ -x "$PG_BIN/initdb" ] || die "no PostgreSQL server binaries in $PG_BIN (Debian package postgresql-15)"

# Runs a command as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$PG_USER_NAME" -- "$@"
  else
    "$@"
  fi
}

ensure_owner_account() {
  [ "$(id -u)" -eq 0 ] || return 0
  id -u "$PG_USER_NAME" >/dev/null 2>&1 && return 0
  # Two suites may get here at once: whichever loses the race finds the account.
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$PG_USER_NAME" 2>/dev/null \
    || id -u "$PG_USER_NAME" >/dev/null 2>&1 || die "cannot create the account $PG_USER_NAME"
}

url() {
  local port
  port="$(cat "$dir/port")"
  echo "postgresql://$DB_ROLE@127.0.0.1:$port/$DB_ROLE"
}

socket_url() {
  echo "postgresql://$DB_ROLE@/$DB_ROLE?host=$dir&port=$(cat "$dir/port")"
}

running() {
  [ -f "$dir/data/postmaster.pid" ] || return 1
  local pid
  pid="$(head -n1 "$dir/data/postmaster.pid")"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

free_port() {
  # The kernel picks a free port; PostgreSQL binds it right after. Another
  # process taking it in between makes pg_ctl fail, and start() tries again.
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

init_cluster() {
  mkdir -p "$dir"
  chmod 0700 "$dir"
  ensure_owner_account
  if [ "$(id -u)" -eq 0 ]; then
    chown "$PG_USER_NAME" "$dir"
    as_owner test -w "$dir" || die "$dir is out of reach of $PG_USER_NAME: its parent folders must be searchable (chmod o+x)"
  fi
  as_owner "$PG_BIN/initdb" -D "$dir/data" -U "$DB_ROLE" -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  cat >>"$dir/data/postgresql.conf" <<EOF

# Test settings: a throw-away cluster, safe from crashes of the server but
# not from power cuts.
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
fsync = off
full_page_writes = off
max_connections = 300
shared_buffers = 32MB
max_wal_size = 256MB
log_min_messages = warning
log_min_error_statement = panic
EOF
}

launch() {
  local port="$1"
  as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "-p $port" -w -t 60 start >/dev/null 2>&1
}

start() {
  if [ ! -d "$dir/data" ]; then
    init_cluster
    local tries=0 port
    until port="$(free_port)" && launch "$port"; do
      tries=$((tries + 1))
      [ $tries -lt 5 ] || { tail -n 20 "$dir/server.log" >&2 || true; die "the server did not start"; }
    done
    echo "$port" >"$dir/port"
    as_owner "$PG_BIN/psql" -h "$dir" -p "$port" -U "$DB_ROLE" -d postgres -q -v ON_ERROR_STOP=1 \
      -c "CREATE DATABASE $DB_ROLE" >/dev/null || die "cannot create the database"
  else
    running || launch "$(cat "$dir/port")" || { tail -n 20 "$dir/server.log" >&2 || true; die "the server did not start"; }
  fi
  url
}

stop() {
  running || return 0
  as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
}

crash() {
  running || return 0
  local pid children p
  pid="$(head -n1 "$dir/data/postmaster.pid")"
  # Frozen first so it forks no new backend, then the backends (found by
  # parent id, so only this cluster's) and the postmaster together: none is
  # left holding the shared memory a restart needs.
  kill -STOP "$pid" 2>/dev/null || true
  children="$(pgrep -P "$pid" || true)"
  # shellcheck disable=SC2086
  kill -KILL "$pid" $children 2>/dev/null || true
  for p in "$pid" $children; do
    while kill -0 "$p" 2>/dev/null; do sleep 0.05; done
  done
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  kill) crash ;;
  restart) stop; start ;;
  url) url ;;
  socket-url) socket_url ;;
  *) die "unknown command $cmd" ;;
esac
