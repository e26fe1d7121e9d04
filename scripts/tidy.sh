#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) on the C++ files a change
# touches, with the compile commands of a build:
#   scripts/tidy.sh BUILD_DIR [--extra-arg=ARG]... [--all | FILE...]
# Without files: those changed since the merge base with origin/main when
# there is one and HEAD is not on it, else those of the last commit (a merge:
# all it brought), and in both cases those changed or added in the work tree. --all: every file of
# ours the build compiles or includes. A source file is checked when the
# build compiles it, a header when the build includes it (Ninja's dependency
# log), with the flags of a file that does, so each build checks its own
# platform's files. Fails on any finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?usage: scripts/tidy.sh BUILD_DIR [--extra-arg=ARG]... [--all | FILE...]}" && pwd)"
shift
extra=()
while [ $# -gt 0 ] && [[ "$1" == --extra-arg=* ]]; do
  extra+=("$1")
  shift
done
cd "$root"

clang_tidy="$(command -v clang-tidy-14 || true)"
if [ -z "$clang_tidy" ]; then
  echo "tidy: clang-tidy-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no compile_commands.json in $build (configure it with CMake first)" >&2
  exit 1
fi

OWNED='^(src|server|common|tests|bench|web)/.*\.(cpp|cc|cxx|h|hh|hpp|hxx)$'

if [ ! -f "$build/.ninja_deps" ] || ! command -v ninja >/dev/null; then
  echo "tidy: $build has no Ninja dependency log (configure with -G Ninja and build first)" >&2
  exit 1
fi

# A compile database of the build's own entries plus one per header of ours
# that the build reads (Ninja's dependency log), with the flags of a source
# file that includes it: a header is checked as that file sees it. Prints
# every file of ours it holds, relative to the checkout.
db="$(mktemp -d)"
trap 'rm -rf "$db"' EXIT
mapfile -t known < <(ninja -C "$build" -t deps 2>/dev/null | node -e '
  const fs = require("node:fs"), path = require("node:path");
  const [build, root, out] = process.argv.slice(1);
  const entries = require(path.join(build, "compile_commands.json"));
  const bySource = new Map(entries.map((e) => [path.resolve(e.directory, e.file), e]));
  const headers = new Map();
  let source = null;
  for (const line of fs.readFileSync(0, "utf8").split("\n")) {
    if (!line.startsWith("    ")) { source = null; continue; }
    const dep = path.resolve(build, line.trim());
    if (source === null) { source = bySource.get(dep) ?? false; continue; }
    if (source && /\.(h|hh|hpp|hxx)$/.test(dep) && !headers.has(dep)) headers.set(dep, source);
  }
  const ours = (f) => f.startsWith(root + "/") && !f.startsWith(build + "/");
  const extra = [];
  for (const [header, e] of headers) {
    if (!ours(header)) continue;
    const file = path.resolve(e.directory, e.file);
    const command = e.command.split(file).join(`-x c++-header ${header}`);
    extra.push({ directory: e.directory, command, file: header });
  }
  fs.writeFileSync(path.join(out, "compile_commands.json"), JSON.stringify([...entries, ...extra]));
  for (const e of [...entries, ...extra]) {
    const f = path.resolve(e.directory, e.file);
    if (ours(f)) console.log(f.slice(root.length + 1));
  }' "$build" "$root" "$db" | grep -E "$OWNED" | sort -u)

# The files asked for.
if [ $# -eq 1 ] && [ "$1" = "--all" ]; then
  wanted=("${known[@]}")
  what="every file of ours in the build"
elif [ $# -gt 0 ]; then
  wanted=()
  for f in "$@"; do wanted+=("$(realpath -m --relative-to="$root" "$f")"); done
  what="the files named"
else
  if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "tidy: not a git checkout, so no change to check; name files or use --all"
    exit 0
  fi
  base=""
  if git rev-parse -q --verify origin/main >/dev/null; then
    base="$(git merge-base HEAD origin/main || true)"
  fi
  if [ -n "$base" ] && [ "$base" != "$(git rev-parse HEAD)" ]; then
    what="the files changed since $(git rev-parse --short "$base") (merge base with origin/main)"
    changed="$(git diff --name-only --diff-filter=d "$base")"
  else
    what="the files of the last commit ($(git rev-parse --short HEAD)) and of the work tree"
    # Against the first parent, so that a merge counts with all it brought;
    # a commit without one (the first, or a shallow clone's) is all new.
    if git rev-parse -q --verify 'HEAD^1' >/dev/null; then
      changed="$(git diff --name-only --diff-filter=d 'HEAD^1' HEAD)"
    else
      changed="$(git ls-tree -r --name-only HEAD)"
    fi
    changed+=$'\n'"$(git diff --name-only --diff-filter=d HEAD)"
  fi
  changed+=$'\n'"$(git ls-files --others --exclude-standard)"
  mapfile -t wanted < <(grep -E "$OWNED" <<<"$changed" | sort -u || true)
fi

# Only what this build compiles or reads: the other platform's build checks the rest.
files=()
for f in "${wanted[@]}"; do
  [ -f "$f" ] || continue
  if printf '%s\n' "${known[@]}" | grep -qxF -- "$f"; then files+=("$f"); fi
done
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: none of $what is built here; nothing to check"
  exit 0
fi
echo "tidy: checking ${#files[@]} file(s): $what"

# One clang-tidy per file, side by side; each prints its findings in one go.
status=0
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
  tidy="$1" build="$2"
  shift 2
  if ! out="$("$tidy" -p "$build" --quiet "$@" 2>&1)"; then
    printf "%s\n" "$out" | grep -vE "^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$"
    exit 1
  fi' tidy "$clang_tidy" "$db" "${extra[@]}" || status=1
if [ $status -ne 0 ]; then
  echo "tidy: findings above (checks: .clang-tidy)" >&2
  exit 1
fi
echo "tidy: no findings in ${#files[@]} file(s)"
