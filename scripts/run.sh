#!/usr/bin/env bash
# run.sh [START_PATH]: builds helpsite and helpsite-pack for this machine, packs the sample
# site of examples/site/ into out/helpsite-sample and runs it. The default browser opens at
# START_PATH, or at the front page without one; the program ends by itself two to four minutes
# after the last page of the site is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target helpsite helpsite-pack
mkdir -p out
build/native/tools/pack/helpsite-pack examples/site build/native/app/helpsite out/helpsite-sample
exec out/helpsite-sample "$@"
