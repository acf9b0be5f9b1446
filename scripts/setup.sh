#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing helpsite need, when missing.
set -euo pipefail

packages=(
  cmake make g++ libgtest-dev libboost1.81-dev zlib1g-dev
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  iproute2 util-linux xdg-utils chromium sqlite3-doc clang-format
)
if [[ "${1:-}" == "--bench" ]]; then packages+=(wrk nginx-light); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
