#!/usr/bin/env bash
# Copies the pictures of the real windows, which the acceptance tests save
# into <build>/screenshots/, into docs/images/ for the README.
#
#   bash scripts/screenshots.sh [--run] [build dir]
#
# The build directory defaults to build/ of the source tree. With --run the
# acceptance tests are built and run first (under Xvfb, on the Firebird test
# server) so that the pictures are fresh.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 [--run] [build dir]" >&2
  exit 2
}

run=0
status=0
dir=
for arg in "$@"; do
  case $arg in
    --run) run=1 ;;
    -h|--help) usage ;;
    -*) echo "unknown option: $arg" >&2; usage ;;
    *) [ -z "$dir" ] || usage; dir=$arg ;;
  esac
done
dir=${dir:-$ROOT/build}

# The windows the user guide shows, in its order.
NAMES=(admin devices methods method calibration measuring results)
# The picture a name comes from: the acceptance road's own, or one the
# layout check saves of every window it looks at.
shot_of() {
  case $1 in
    method) echo layout-1280x1024-new_method ;;
    *) echo "$1" ;;
  esac
}

if [ "$run" -eq 1 ]; then
  bash "$ROOT/scripts/install_deps.sh"
  eval "$(bash "$ROOT/scripts/firebird_test_server.sh")"
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zolvex-ccache}
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$dir" -j "$(nproc)" --target test_acceptance test_acceptance_road test_layout
  # Old pictures must not pass for new ones.
  rm -rf "$dir/screenshots"
  # A failed road may still have taken every picture before failing: they
  # are copied, but the run counts as failed.
  if ! xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" -L acceptance --output-on-failure; then
    echo "the acceptance tests failed" >&2
    status=1
  fi
  if ! ZOL_LAYOUT_SHOTS=1 ctest --test-dir "$dir" -R '^layout_1280x1024$' --output-on-failure; then
    echo "the layout check failed" >&2
    status=1
  fi
fi

src=$dir/screenshots
missing=()
for name in "${NAMES[@]}"; do
  f=$src/$(shot_of "$name").png
  # A PNG file starts with \x89PNG.
  if [ ! -s "$f" ] || [ "$(head -c 4 "$f" | tail -c 3)" != "PNG" ]; then
    missing+=("$(shot_of "$name").png")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "missing in $src: ${missing[*]}" >&2
  echo "run the acceptance tests first (bash $0 --run), or name the build directory that holds them" >&2
  exit 1
fi

mkdir -p "$ROOT/docs/images"
for name in "${NAMES[@]}"; do
  cp "$src/$(shot_of "$name").png" "$ROOT/docs/images/$name.png"
done
echo "copied ${#NAMES[@]} pictures from $src to $ROOT/docs/images"
exit $status
