#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and runs every test twice: once in a
# normal build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# The database tests also run against a throwaway PostgreSQL server
# (scripts/pg-cluster.sh), stopped again when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

pg_env=$(scripts/pg-cluster.sh start)  # a failure to start stops the script here
eval "$pg_env"
trap 'scripts/pg-cluster.sh stop "$STROVA_TEST_PG_DIR"' EXIT

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTROVA_SANITIZE=ON -DSTROVA_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
