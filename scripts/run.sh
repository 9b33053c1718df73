#!/usr/bin/env bash
# Builds the program and starts it (with the Firebird server it logs into).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install_deps.sh
eval "$(bash scripts/firebird_test_server.sh)" >/dev/null
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zolvex-ccache}
# Configured once; afterwards Ninja re-runs CMake by itself when a
# CMakeLists changes. Only the program and its application directory are
# built here; the tests, simulators and benchmarks are built by scripts/test.sh.
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S "$ROOT" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j "$(nproc)" --target zol_program
# The build's application directory (res.dat, templates, balance drivers) is
# both the program's AppDir and its working directory ("locale/", "debug/").
cd build/app
AppDir=$(pwd) exec ../src/main/zolvex "$@"
