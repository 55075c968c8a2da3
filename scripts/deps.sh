#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libasio-dev libsystemd-dev libutf8proc-dev libfmt-dev libcli11-dev
  prometheus-cpp-dev libcivetweb-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql tdsodbc sqlite3
  libssl-dev libedit-dev
  scdoc
  clang libclang-rt-dev
  postgresql
  haproxy
  # promtool, which the metrics tests check the endpoint's text with
  prometheus
  systemd
  logrotate
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
