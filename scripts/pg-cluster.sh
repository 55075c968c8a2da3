#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, on a free loopback port.
#
#   eval "$(scripts/pg-cluster.sh start)"   # prints the export lines below
#   scripts/pg-cluster.sh stop [DIR]        # DIR defaults to $STROVA_TEST_PG_DIR
#
# start creates a cluster in a new temporary directory (as the user postgres
# when run as root: the server refuses to run as root), with password
# authentication and a random password, and prints:
#   STROVA_TEST_PG_DIR       the directory (cluster, socket, log, odbcinst.ini)
#   STROVA_TEST_PG_CONNSTR   the ODBC connection string of its database
#   ODBCSYSINI               the directory, whose odbcinst.ini turns the driver's
#                            per-process communication log off
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$bindir" ] || { echo "pg-cluster: PostgreSQL server binaries not found" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start() {
  local dir port password
  dir=$(mktemp -d /tmp/strova-pg-XXXXXX)
  chmod 700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" > "$dir/pwfile"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir/pwfile"
  as_owner "$bindir/initdb" -D "$dir/data" -U strova --pwfile="$dir/pwfile" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
  rm -f "$dir/pwfile"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300" \
    start >/dev/null || { cat "$dir/server.log" >&2; rm -rf "$dir"; exit 1; }
  PGPASSWORD="$password" as_owner "$bindir/psql" -q -h 127.0.0.1 -p "$port" -U strova \
    -d postgres -c "CREATE DATABASE strova" >/dev/null
  cat > "$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode version)
Driver=psqlodbcw.so
Setup=libodbcpsqlS.so
Debug=0
CommLog=0

[SQLite3]
Description=SQLite3 ODBC Driver
Driver=libsqlite3odbc.so
Setup=libsqlite3odbc.so
INI
  chmod 755 "$dir"
  echo "export STROVA_TEST_PG_DIR='$dir'"
  echo "export STROVA_TEST_PG_CONNSTR='Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$port;Database=strova;Uid=strova;Pwd=$password;'"
  echo "export ODBCSYSINI='$dir'"
}

stop() {
  local dir=${1:-${STROVA_TEST_PG_DIR:-}}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  case "$dir" in /tmp/strova-pg-*) ;; *) echo "pg-cluster: refusing to remove $dir" >&2; return 1 ;; esac
  as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start | stop [DIR]" >&2; exit 2 ;;
esac
