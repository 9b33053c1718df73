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
if [ -x build/src/main/zolvex ]; then
  exec build/src/main/zolvex "$@"
fi
echo "Built the libraries, tests and benchmarks. The program's window is not there yet."
