#!/usr/bin/env bash
# Creates the demo instance DIR (default ./instance) when it has no registry
# file yet: the embedded SQLite database, the member "demo" with the password
# "demo", granted D (read, write and delete) on the root, and the service
# listening on 127.0.0.1 only, since anyone who reaches it can log in as the
# demo member. Needs the build in ./build.
set -euo pipefail

instance=$(realpath -m "${1:-instance}")
admin=(build/admin/strova2-admin --instance "$instance")
if [ ! -e "$instance/registry.reg" ]; then
  "${admin[@]}" init
  printf 'demo\n' | "${admin[@]}" member add demo --name "Demo member" --password-stdin
  "${admin[@]}" grant / --member demo D
  "${admin[@]}" reg add 'HKLM\SOFTWARE\Velmora\Services\Server\Brel_Strova2D' /v "Listen address" /d 127.0.0.1 /f
fi
