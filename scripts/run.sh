#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, creates the instance ./instance on the
# embedded SQLite database when there is none (scripts/demo-instance.sh: the demo
# member "demo", password "demo", granted D on the root, served on 127.0.0.1
# only), prints the client
# command to try, and runs the server in the console.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTROVA_TESTS=OFF -DSTROVA_BENCH=OFF
cmake --build build -j"$(nproc)"

instance="$PWD/instance"
scripts/demo-instance.sh "$instance"
cat <<HINT
In another terminal, try the client (password: demo):
  STROVA2_USER=demo build/client/strova2 --instance "$instance" ls /
HINT
exec build/service/strova2d --instance "$instance"
