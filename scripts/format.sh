#!/usr/bin/env bash
# format.sh [--check]: formats every C++ file that git tracks with clang-format and the
# repository's .clang-format, in place. With --check it changes nothing, reports every line
# that differs from the format and exits non-zero when there is one.
#
# Other clang-format versions format some constructs differently, so this takes Debian 12's
# clang-format 14 (CLANG_FORMAT names another binary of that version).
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *)
    echo "usage: format.sh [--check]" >&2
    exit 2
    ;;
esac

clang_format=${CLANG_FORMAT:-}
if [[ -z $clang_format ]]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then
      clang_format=$candidate
      break
    fi
  done
fi
if [[ -z $clang_format ]] || ! command -v "$clang_format" >/dev/null; then
  echo "format.sh: ${clang_format:-clang-format} is not installed (scripts/setup.sh installs it)" >&2
  exit 2
fi
version=$("$clang_format" --version)
if [[ ! $version =~ version\ 14\. ]]; then
  echo "format.sh: $clang_format is not clang-format 14: $version" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#files[@]} == 0)); then
  echo "format.sh: no tracked C++ files found; run it inside the repository's git checkout" >&2
  exit 2
fi

if $check; then
  "$clang_format" --style=file --dry-run --Werror -- "${files[@]}"
else
  "$clang_format" --style=file -i -- "${files[@]}"
fi
