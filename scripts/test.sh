#!/usr/bin/env bash
# Builds both executables and runs every test: unit tests natively, black-box tests against the
# native executable and against the Windows executable under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --preset native -DHELPSITE_WINDOWS_BUILD="$PWD/build/windows" >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs" "$@"
