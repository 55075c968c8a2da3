#!/usr/bin/env bash
# Creates the demo instance DIR (default ./instance) when it has no registry
# file yet: the embedded SQLite database, the member "demo" with the password
# "demo", granted D (read, write and delete) on the root. Needs the build in
# ./build.
set -euo pipefail

instance=$(realpath -m "${1:-instance}")
admin=(build/admin/strova2-admin --instance "$instance")
if [ ! -e "$instance/registry.reg" ]; then
  "${admin[@]}" init
  printf 'demo\n' | "${admin[@]}" member add demo --name "Demo member" --password-stdin
  "${admin[@]}" grant / --member demo D
fi
