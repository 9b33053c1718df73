#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (all suites, GUI
# tests under Xvfb), then the GUI-free libraries again under AddressSanitizer
# and UndefinedBehaviorSanitizer, the communication tests and our database
# client layer under ThreadSanitizer, and a short run of each fuzz target.
# A failing test is run once more before it counts (the end-to-end tests
# talk to simulated devices over real lines, and a slow two-core machine
# can miss a deadline); a test that needs the second run is a bug to chase.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install_deps.sh
eval "$(bash scripts/firebird_test_server.sh)"

JOBS=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zolvex-ccache}
export CTEST_OUTPUT_ON_FAILURE=1
GEN=(-G Ninja)

configure_build() { # dir, cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" "${GEN[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# run_ctest <build dir> <command...>: runs the tests, keeps a copy of the output.
run_ctest() {
  local dir=$1; shift
  ( cd "$dir" && "$@" ) 2>&1 | tee "$dir/ctest.log"
  return "${PIPESTATUS[0]}"
}

status=0
fuzz_failed=0

echo "== normal build"
configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j "$JOBS" --timeout 300 --repeat until-pass:2 || status=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DZOL_SANITIZE=address,undefined \
  -DZOL_BUILD_GUI=OFF -DZOL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build-asan ctest -j "$JOBS" --timeout 600 --repeat until-pass:2 -LE gui || status=1

echo "== ThreadSanitizer (communication, database client layer)"
configure_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DZOL_SANITIZE=thread \
  -DZOL_BUILD_GUI=OFF -DZOL_BUILD_BENCH=OFF "-DZOL_TEST_ONLY=platform;log;comm;protocol;devices;fbkit"
TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/tests/tsan_suppressions.txt" \
  run_ctest build-tsan ctest -j "$JOBS" --timeout 600 --repeat until-pass:2 || status=1

# Longest input of each fuzz target: libFuzzer stops at 4096 bytes unless told.
declare -A FUZZ_MAX_LEN=(
  [fuzz_analysis_nuclib]=64000          # the largest nuclide library
  [fuzz_analysis_peaks]=4116            # 16-byte head + 1025 channels (one beyond the limit)
  [fuzz_analysis_stab]=2248             # 8-byte head + 40 peak records of 56 bytes
  [fuzz_comm_connstring]=256            # twice the 128-byte string buffer
  [fuzz_platform_bt_inquiry]=258        # packet type, event code, length, 255 parameter bytes
  [fuzz_protocol_frame]=65549           # piece-size byte + a 65536-byte frame + the next header
  [fuzz_protocol_identify]=65548        # a 65536-byte frame + the next header
  [fuzz_protocol_vkl]=3010              # piece-size byte + the 3004-byte buffer + the next frame header
  [fuzz_devices_scales_driver]=16384    # no limit in the format: three 1023-byte commands and long patterns
  [fuzz_devices_scales_reply]=16387     # 3 control bytes + 16 reads of the 1024-byte read buffer
  [fuzz_main_tcpcmd]=1025               # selector byte + a 1023-byte command + one beyond
  [fuzz_main_info]=65537                # the 64 KiB info-file limit + one beyond
  [fuzz_main_zip]=65536                 # a small update archive: names, headers and some data
  [fuzz_measure_geomcorr]=4097          # selector byte + a 4 KiB correction function
  [fuzz_measure_pending]=16384          # a waiting sample's file (about 9 kB) with room to grow
  [fuzz_settings_lookup]=4097           # selector byte + a 4 KiB correction table
  [fuzz_results_template]=65536         # a report template page with its tokens and line ends
  [fuzz_results_csv]=4096               # an old results file's first lines, or one long text field
  [fuzz_settings_template]=65536        # a small template archive: names, headers and some data
)

if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (short runs)"
  CC=clang CXX=clang++ configure_build build-fuzz -DCMAKE_BUILD_TYPE=Debug -DZOL_BUILD_FUZZ=ON \
    -DZOL_BUILD_GUI=OFF -DZOL_BUILD_BENCH=OFF -DZOL_BUILD_TESTS=OFF
  # The same work on every machine: each target first takes every input of
  # its committed corpus (each must pass), then a fixed number of runs from a
  # fixed seed. New inputs go to a scratch folder named first, so the
  # committed corpus is never written.
  FUZZ_RUNS=${ZOL_FUZZ_RUNS:-20000}
  FUZZ_SEED=${ZOL_FUZZ_SEED:-4711}
  fuzz_scratch=$(mktemp -d)
  for f in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    max_len=${FUZZ_MAX_LEN[$name]:-}
    corpus=tests/fuzz/corpus/$name
    [ -n "$max_len" ] || { echo "no entry for $name in FUZZ_MAX_LEN"; status=1; fuzz_failed=$((fuzz_failed + 1)); continue; }
    ls "$corpus"/* >/dev/null 2>&1 || { echo "no corpus in $corpus"; status=1; fuzz_failed=$((fuzz_failed + 1)); continue; }
    echo "-- $name (corpus, then $FUZZ_RUNS runs from seed $FUZZ_SEED, inputs up to $max_len bytes)"
    mkdir -p "$fuzz_scratch/$name"
    { "$f" -rss_limit_mb=2048 "$corpus"/* >/dev/null 2>"$f.log" &&
      "$f" -runs="$FUZZ_RUNS" -seed="$FUZZ_SEED" -max_len="$max_len" -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/tests/fuzz/$name-" \
        "$fuzz_scratch/$name" "$corpus" >/dev/null 2>>"$f.log"; } \
      || { cat "$f.log"; status=1; fuzz_failed=$((fuzz_failed + 1)); }
  done
  rm -rf "$fuzz_scratch"
fi

# One closing line over all runs. A test that passed only on its second run
# is counted and named, so that a flaky test shows at once.
passed=0; failed=0; flaky=()
for log in build/ctest.log build-asan/ctest.log build-tsan/ctest.log; do
  [ -f "$log" ] || continue
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
  [ -n "$line" ] || continue
  f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  t=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + t - f)); failed=$((failed + f))
  # ctest prints a failed first attempt as "Test #N: name ...***Failed" and the
  # passing repeat as "Test #N: name ...   Passed"; a name with both was flaky.
  while read -r name; do
    [ -n "$name" ] && flaky+=("$(dirname "$log"):$name")
  done < <(awk '/Test +#[0-9]+: /{
                  n=$0; sub(/.*Test +#[0-9]+: /,"",n); sub(/ .*/,"",n);
                  if ($0 ~ /\*\*\*|Failed|Timeout|Exception/) bad[n]=1; else if ($0 ~ /Passed/) ok[n]=1 }
                END { for (n in bad) if (n in ok) print n }' "$log" | sort)
done
[ "$fuzz_failed" -eq 0 ] || failed=$((failed + fuzz_failed))
echo "flaky (passed only on the second run): ${#flaky[@]}${flaky[*]:+ -- ${flaky[*]}}"
echo "total: $passed passed, $failed failed"
exit $status
