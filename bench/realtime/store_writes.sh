#!/usr/bin/env bash
# The store's write path under WAL: synchronous=FULL (what an answered
# request promises: its change outlives a power cut) against NORMAL (what
# the relay's background batches of presence and receipts use: they outlive
# a crash of the server), for one write per transaction and for a batch of
# 5,000 receipts in one transaction, as the relay writes them. Same SQLite
# library as the server (the sqlite3 shell), on the file system of the data
# directory. Alternating rounds, medians.
#   bench/realtime/store_writes.sh [--dir DIR] [--singles 400] [--rounds 5]
set -euo pipefail
dir="${ORBIA_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/orbia-server}"
singles=400 rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --singles) singles="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$dir"
work="$(mktemp -d "$dir/store-writes-XXXXXX")"
trap 'rm -rf "$work"' EXIT

schema="PRAGMA journal_mode=WAL;
CREATE TABLE recibos (clave TEXT NOT NULL, device_id TEXT NOT NULL, mostrado_ms INTEGER, leido_ms INTEGER,
  PRIMARY KEY (clave, device_id)) WITHOUT ROWID;"
# One write per transaction, as a request's change is committed.
{
  for i in $(seq "$singles"); do echo "BEGIN IMMEDIATE; INSERT INTO recibos VALUES ('s', 'equipo-$i', NULL, NULL); COMMIT;"; done
} >"$work/singles.sql"
# 5,000 receipts in one transaction, as the relay writes an alert's recipients.
{
  echo "BEGIN IMMEDIATE;"
  for i in $(seq 5000); do echo "INSERT OR IGNORE INTO recibos VALUES ('b', 'equipo-$i', NULL, NULL);"; done
  echo "COMMIT;"
} >"$work/batch.sql"

ns() { date +%s%N; }
run() {  # mode file -> elapsed ns
  local db="$work/$1.db"
  rm -f "$db" "$db-wal" "$db-shm"
  sqlite3 "$db" "$schema" >/dev/null
  local t0 t1
  t0=$(ns)
  { echo "PRAGMA synchronous=$1;"; cat "$2"; } | sqlite3 "$db" >/dev/null
  t1=$(ns)
  echo $((t1 - t0))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A single batch
for r in $(seq "$rounds"); do
  for mode in FULL NORMAL; do
    single[$mode]+="$(run "$mode" "$work/singles.sql") "
    batch[$mode]+="$(run "$mode" "$work/batch.sql") "
  done
done
echo "Store writes under WAL on $(df -P "$dir" | awk 'NR==2 {print $1}') ($rounds alternating rounds, medians), load average $(cut -d' ' -f1 /proc/loadavg)"
echo "| synchronous | one write per transaction | 5,000 receipts in one transaction |"
echo "|---|---|---|"
for mode in FULL NORMAL; do
  s=$(tr ' ' '\n' <<<"${single[$mode]}" | grep . | median)
  b=$(tr ' ' '\n' <<<"${batch[$mode]}" | grep . | median)
  awk -v m="$mode" -v s="$s" -v b="$b" -v n="$singles" \
    'BEGIN {printf "| %s | %.0f writes/s | %.2f µs per receipt (%.0f receipts/s) |\n", m, n / (s / 1e9), b / 5000 / 1e3, 5000 / (b / 1e9)}'
done
