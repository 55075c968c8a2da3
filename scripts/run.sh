#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, creates the instance ./instance on the
# embedded SQLite database when there is none (with the demo member "demo", password
# "demo", granted D on the root: read, write and delete), prints the client command
# to try, and runs the server in the console.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTROVA_TESTS=OFF -DSTROVA_BENCH=OFF
cmake --build build -j"$(nproc)"

instance="$PWD/instance"
admin=(build/admin/strova2-admin --instance "$instance")
if [ ! -e "$instance/registry.reg" ]; then
  "${admin[@]}" init
  printf 'demo\n' | "${admin[@]}" member add demo --name "Demo member" --password-stdin
  "${admin[@]}" grant / --member demo D
fi
cat <<EOF
In another terminal, try the client (password: demo):
  STROVA2_USER=demo build/client/strova2 --instance "$instance" ls /
EOF
exec build/service/strova2d --instance "$instance"
