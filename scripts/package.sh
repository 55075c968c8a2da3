#!/usr/bin/env bash
# Builds the Debian package strova2d_<version>_<arch>.deb: a Release build of
# the programs installed below /usr, packed by CPack in BUILD_DIR (the first
# argument, default build-package). Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DSTROVA_WERROR=ON >&2
cmake --build "$build" -j"$(nproc)" --target strova2d strova2 strova2-admin man >&2
rm -f "$build"/strova2d_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$PWD/$build"/strova2d_*.deb
