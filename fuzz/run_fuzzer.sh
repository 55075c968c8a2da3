#!/usr/bin/env bash
# Runs one fuzz target for a bounded time: run_fuzzer.sh TARGET SEEDS WORKDIR
# SECONDS [libFuzzer options...]. The seeds stay as checked in; what the run
# adds goes to WORKDIR/corpus, a crashing input to WORKDIR/crash-*, the
# fuzzer's output to WORKDIR/log. Prints the run's figures; exits non-zero,
# with the end of the log and each finding's bytes in hex (`xxd -r -p` turns
# them back into the file), when the target crashed, hung or leaked.
set -uo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus"
"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds" >"$work/log" 2>&1
status=$?
grep -aE '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/log"
grep -aE '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/log"
  for finding in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
    [ -f "$finding" ] || continue
    echo "$finding in hex:"
    od -An -v -tx1 "$finding" | tr -d ' \n'
    echo
  done
fi
exit "$status"
