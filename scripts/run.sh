#!/usr/bin/env bash
# Builds the program and starts it (with the Firebird server it logs into).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install_deps.sh
eval "$(bash scripts/firebird_test_server.sh)" >/dev/null
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zolvex-ccache}
cmake -S "$ROOT" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
# The build's application directory (res.dat, templates, balance drivers) is
# both the program's AppDir and its working directory ("locale/", "debug/").
cd build/app
AppDir=$(pwd) exec ../src/main/zolvex "$@"
