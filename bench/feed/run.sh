#!/usr/bin/env bash
# The feed over a long run and under refreshes, in headless Chromium against
# the real orbia-server: memory before/after 10,000 rotated messages (JS heap,
# DOM, renderer processes' RSS/PSS) beside an idle page, and the cost of a
# refresh that brings an unchanged list of 500 promotions beside a bare fetch
# of the same list. Needs a build with the server (ORBIA_BUILD_DIR, default
# ./build). The rotation runs in a Chromium with no automation attached (the
# page reports its own figures); the refresh is timed from inside the page.
# Options: --messages N (10000) --promotions N (500) --runs N (100)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
export ORBIA_BUILD_DIR="${ORBIA_BUILD_DIR:-$PWD/build}"
export ORBIA_SOURCE_DIR="$PWD"
if [ ! -x "$ORBIA_BUILD_DIR/server/orbia-server" ]; then
  echo "bench/feed: build orbia-server first (cmake --build build)" >&2
  exit 2
fi
exec node bench/feed/feed_bench.mjs "$@"
