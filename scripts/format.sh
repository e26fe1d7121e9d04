#!/usr/bin/env bash
# Formats every C++ and JavaScript file this repository owns, in place:
#   scripts/format.sh              format the C++ (clang-format) and the JS (Prettier)
#   scripts/format.sh --check      change nothing; list the files that would change, fail if any
#   scripts/format.sh [--check] cpp|js   only one of the two languages
# The styles are .clang-format and .prettierrc.yaml at the root; the tools are
# Debian's clang-format 14 (scripts/install-deps.sh) and the Prettier pinned in
# web/package.json. Owned files are those git tracks (or would track: new,
# not ignored ones) under the folders below; build folders, node_modules and
# the page's bundle are ignored by .gitignore, and the vendored libraries come
# from node_modules. Outside a git checkout the same folders are walked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi
langs=("$@")
[ ${#langs[@]} -gt 0 ] || langs=(cpp js)

CPP_DIRS=(src server common tests bench web)
# The host's page bridge (src/core/bridge_script.js) is a template with
# placeholders, not JavaScript, so src/ holds no JS of ours to format.
JS_DIRS=(web tests bench)

# owned_files EXTENSION_REGEX DIR...: the owned files under DIRs, one a line.
owned_files() {
  local pattern="$1"
  shift
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- "$@"
  else
    find "$@" \( -name node_modules -o -name dist -o -name 'build*' \) -prune -o -type f -print
  fi | grep -E "$pattern" | while read -r f; do [ -f "$f" ] && echo "$f"; done | sort -u
}

status=0

format_cpp() {
  local clang_format
  clang_format="$(command -v clang-format-14 || true)"
  if [ -z "$clang_format" ]; then
    echo "format: clang-format-14 is missing (scripts/install-deps.sh installs it)" >&2
    return 1
  fi
  local files
  mapfile -t files < <(owned_files '\.(cpp|cc|cxx|h|hh|hpp|hxx|inl)$' "${CPP_DIRS[@]}")
  if $check; then
    # Each file's formatted text against the file itself; one short line per
    # file that differs, so side-by-side runs cannot mix their messages.
    local bad
    bad="$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
      '"$0" --style=file "$1" | cmp -s - "$1" || echo "format: not in .clang-format style: $1"' \
      "$clang_format" | sort)"
    if [ -n "$bad" ]; then
      echo "$bad" >&2
      echo "format: $(wc -l <<<"$bad") of ${#files[@]} C++ files differ; run scripts/format.sh" >&2
      return 1
    fi
    echo "format: ${#files[@]} C++ files in .clang-format style"
  else
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" --style=file -i
    echo "format: ${#files[@]} C++ files formatted"
  fi
}

format_js() {
  local prettier="$root/web/node_modules/.bin/prettier"
  if [ ! -x "$prettier" ]; then
    echo "format: Prettier is missing (scripts/install-deps.sh installs web/package.json's packages)" >&2
    return 1
  fi
  local files
  mapfile -t files < <(owned_files '\.(js|mjs|cjs)$' "${JS_DIRS[@]}")
  if $check; then
    if ! "$prettier" --check --log-level warn "${files[@]}"; then
      echo "format: JS files above are not in .prettierrc.yaml style; run scripts/format.sh" >&2
      return 1
    fi
    echo "format: ${#files[@]} JS files in .prettierrc.yaml style"
  else
    "$prettier" --write --log-level warn "${files[@]}"
    echo "format: ${#files[@]} JS files formatted"
  fi
}

for lang in "${langs[@]}"; do
  case "$lang" in
    cpp) format_cpp || status=1 ;;
    js) format_js || status=1 ;;
    *) echo "format: unknown language '$lang' (cpp or js)" >&2; exit 2 ;;
  esac
done
exit $status
