#!/usr/bin/env bash
# The main job: builds the template executable, packs the sample site into a copy of it and
# serves it; the default browser opens at the optional start path given as the argument.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target helpsite helpsite-pack
mkdir -p out
build/native/tools/pack/helpsite-pack examples/site build/native/app/helpsite out/helpsite-sample
exec out/helpsite-sample "$@"
