#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs every test twice: once in a
# Release build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Every build treats warnings as errors; first a check that no include runs
# back up a floor. The Debian package is built from the
# Release build, installed, run and purged again (scripts/package_test.sh).
# The networking, command server, data transfer and end-to-end tests (labels
# net, ftp, transfer, e2e) run a third time under ThreadSanitizer, with
# strova2d built with it too.
# The fuzz targets (fuzz/) replay their seeds, then run for a bounded time, in a
# clang build of their own.
# The database tests also run against a throwaway PostgreSQL server
# (scripts/pg-cluster.sh), stopped again when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/check_layers.sh  # no include runs back up a floor

pg_env=$(scripts/pg-cluster.sh start)  # a failure to start stops the script here
eval "$pg_env"
trap 'scripts/pg-cluster.sh stop "$STROVA_TEST_PG_DIR"' EXIT

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTROVA_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
scripts/package_test.sh build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTROVA_SANITIZE=ON -DSTROVA_BENCH=OFF -DSTROVA_WERROR=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600

# The libFuzzer targets, built with clang: first each target once on every
# one of its checked-in seeds (a failing seed stops here), then each run from
# its seeds for a bounded time: a minute with four cores or more, a quarter
# minute per core below that. A failure prints the input in hex.
fuzz_seconds=$((jobs >= 4 ? 60 : 15 * jobs))
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSTROVA_FUZZ=ON -DSTROVA_TESTS=OFF -DSTROVA_BENCH=OFF -DSTROVA_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz -L fuzz_seeds --output-on-failure -j"$jobs" --timeout 120
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs" --timeout $((fuzz_seconds + 120))
for run in build-fuzz/fuzz/runs/*/; do
  echo "$(basename "$run"): $(grep -aE '^#[0-9]+[[:space:]]+DONE' "$run/log" | tail -n 1)"
done

# A server's stderr goes away with its instance, so every process writes its
# reports to a file of its own here; they are printed at the end.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTROVA_SANITIZE_THREAD=ON -DSTROVA_BENCH=OFF -DSTROVA_WERROR=ON
cmake --build build-tsan -j"$jobs"
reports="$PWD/build-tsan/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
tsan_status=0
# This compiler's ThreadSanitizer refuses address layouts randomised more
# widely than it knows; the tests then run without randomisation.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/report" \
  "${norandom[@]}" ctest --test-dir build-tsan -L '^(net|ftp|e2e|transfer)$' --output-on-failure -j"$jobs" --timeout 600 ||
  tsan_status=$?
if compgen -G "$reports/report.*" >/dev/null; then
  cat "$reports"/report.*
  tsan_status=1
fi
exit "$tsan_status"
