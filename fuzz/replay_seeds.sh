#!/usr/bin/env bash
# Runs a fuzz target once on each of its checked-in seeds, before it fuzzes:
# replay_seeds.sh TARGET SEEDS WORKDIR [libFuzzer options...]. Each seed's
# output goes to WORKDIR/NAME.log. A seed that fails is named with the end of
# its log and its bytes in hex (`xxd -r -p` turns them back into the file);
# the script then exits non-zero.
set -uo pipefail
target=$1 seeds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
status=0
count=0
for seed in "$seeds"/*; do
  [ -f "$seed" ] || continue
  count=$((count + 1))
  name=$(basename "$seed")
  # Given files instead of folders, libFuzzer runs each once and exits.
  if ! "$target" -timeout=20 -rss_limit_mb=4096 "$@" "$seed" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    echo "seed $name failed; its bytes in hex:"
    od -An -v -tx1 "$seed" | tr -d ' \n'
    echo
    status=1
  fi
done
echo "$count seeds replayed"
exit "$status"
