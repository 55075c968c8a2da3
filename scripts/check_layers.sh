#!/usr/bin/env bash
# Fails when a source file includes a header of a floor above its own: the
# tree is built bottom up, and a floor knows only the floors below it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The floors from the bottom; folders on one line share a floor.
floors=(
  "platform"
  "log"
  "wire"
  "db schema"
  "systemlog"
  "net"
  "store"
  "ftp"
  "transfer"
  "service"
  "client admin"
)

declare -A level
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do level[$folder]=$i; done
done

status=0
for folder in "${!level[@]}"; do
  [ -d "$folder" ] || continue
  own=${level[$folder]}
  while IFS=: read -r file line text; do
    included=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    [ -n "${level[$included]+x}" ] || continue
    if [ "${level[$included]}" -gt "$own" ]; then
      echo "$file:$line: $folder/ includes a floor above it: $text"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cc' --include='*.in' '^#include "[^/"]*/' "$folder" || true)
done
exit $status
