#!/usr/bin/env bash
# The Debian package on this machine: builds it (scripts/package.sh, in
# BUILD_DIR, the first argument), installs it with apt, checks the installed
# files (man pages, completion, the sysctl file reserving the ports and the
# reservation itself), the account, the instance directory and the unit (systemd-analyze
# verify; systemd-analyze security is printed and kept in
# BUILD_DIR/unit-security.txt), checks that -Service writes the same unit for
# the installed instance, runs the installed strova2d as its account on a
# loopback port and logs in with the project's client, and purges the package.
# Needs root (apt, the account), else runs itself through sudo; leaves the
# machine as it found it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
unit_name=Brel_Strova2D.service
unit=/usr/lib/systemd/system/$unit_name
user=strova2d
instance=/var/lib/strova2d
service_key='HKLM\SOFTWARE\Velmora\Services\Server\Brel_Strova2D'

if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
if dpkg-query -W -f='${Status}' strova2d 2>/dev/null | grep -q 'install ok installed' || getent passwd "$user" >/dev/null ||
  [ -e "$instance" ]; then
  echo "package_test: strova2d is already installed or its account or $instance exist; not touching them" >&2
  exit 1
fi

scratch=$(mktemp -d)
server_pid=""
# The kernel's reserved ports, which the install adds to, are put back.
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
reserved_before=$(cat "$reserved")
cleanup() {
  set +e
  [ "$(cat "$reserved")" = "$reserved_before" ] || echo "$reserved_before" >"$reserved"
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  if dpkg-query -W strova2d >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y strova2d >/dev/null 2>&1 || true
  fi
  # What purge leaves on purpose: the account and the instance directory.
  getent passwd "$user" >/dev/null && userdel "$user"
  getent group "$user" >/dev/null && groupdel "$user"
  rm -rf "$instance" "$scratch"
}
trap cleanup EXIT

fail() {
  echo "package_test: FAILED: $*" >&2
  exit 1
}
check() {
  local what=$1
  shift
  "$@" || fail "$what"
  echo "ok: $what"
}
as_user() { setpriv --reuid="$user" --regid="$user" --init-groups --reset-env "$@"; }
admin() { as_user /usr/bin/strova2-admin --instance "$instance" "$@"; }

deb=$(scripts/package.sh "$build")
echo "package: $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in unixodbc libsqliteodbc libodbc libsystemd0 libutf8proc; do
  check "the package depends on $dep" grep -q "$dep" <<<"$depends"
done
check "the PostgreSQL driver is recommended, not required" \
  bash -c "dpkg-deb -f '$deb' Recommends | grep -q odbc-postgresql && ! grep -q odbc-postgresql <<<'$depends'"

DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log"
  fail "apt-get install"
}

for f in /usr/bin/strova2d /usr/bin/strova2 /usr/bin/strova2-admin; do check "$f is a program" test -x "$f"; done
for f in /usr/share/strova2d/schema/sqlite.sql /usr/share/strova2d/schema/postgresql.sql \
  /usr/share/strova2d/schema/mssql.sql /usr/share/strova2d/registry.reg.example "$unit" \
  /usr/share/doc/strova2d/README.md /usr/share/doc/strova2d/INSTALL.md /usr/share/doc/strova2d/GUIDE.md \
  /usr/share/bash-completion/completions/strova2 /usr/lib/sysctl.d/60-strova2d.conf /etc/logrotate.d/strova2d; do
  check "$f is installed" test -f "$f"
done
if command -v logrotate >/dev/null; then
  check "logrotate reads the audit file's rotation" \
    logrotate -d -s "$scratch/logrotate.state" /etc/logrotate.d/strova2d
fi
for page in man8/strova2d.8 man1/strova2.1 man1/strova2-admin.1; do
  name=${page#*/}
  check "the man page $name is installed" \
    bash -c "zcat '/usr/share/man/$page.gz' | grep -q '^\.TH \"${name%.*}\" \"${name##*.}\"'"
done
check "the completion completes strova2" \
  bash -c "source /usr/share/bash-completion/completions/strova2 && complete -p strova2 >/dev/null"
check "the sysctl file reserves the default ports" \
  grep -qx 'net.ipv4.ip_local_reserved_ports = 55053,55100-55109,55200' /usr/lib/sysctl.d/60-strova2d.conf
if [ -w "$reserved" ]; then
  check "the install reserves the default ports and keeps the others" bash -c \
    "grep -q 55053 '$reserved' && grep -q 55100-55109 '$reserved' && grep -q 55200 '$reserved' && { [ -z '$reserved_before' ] || grep -q '${reserved_before%%,*}' '$reserved'; }"
else
  echo "skipped: the kernel's reserved ports are read-only here"
fi
check "the account is a system account without a login" \
  test "$(getent passwd "$user" | cut -d: -f3)" -lt 1000 -a "$(getent passwd "$user" | cut -d: -f7)" = /usr/sbin/nologin
check "the account's home is the instance directory" test "$(getent passwd "$user" | cut -d: -f6)" = "$instance"
check "the instance directory belongs to the account, mode 750" test "$(stat -c '%U:%G %a' "$instance")" = "$user:$user 750"
check "the service is not enabled" test ! -e "/etc/systemd/system/multi-user.target.wants/$unit_name"
check "the example registry file reads" bash -c \
  "cp /usr/share/strova2d/registry.reg.example '$scratch/example.reg' &&
   /usr/bin/strova2-admin --registry '$scratch/example.reg' reg query '$service_key' /v Serverport | grep -q 0xd70d"

systemd-analyze verify "$unit" >"$scratch/verify.log" 2>&1 || {
  cat "$scratch/verify.log"
  fail "systemd-analyze verify $unit"
}
echo "ok: systemd-analyze verify $unit"
systemd-analyze security --offline=true --no-pager "$unit" >"$build/unit-security.txt" 2>&1 || true
cat "$build/unit-security.txt"

# The instance, set up as its account: free loopback ports, one member.
# They lie below the ephemeral range (32768 and up), where no outgoing
# connection of another program can take one between the check and the
# start; the passive range is the service's own too, since a start with a
# data port that cannot be bound ends before it reports itself started.
free_ports() {  # prints the first of $1 free consecutive ports, or nothing
  local count=$1 candidate i
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 12000))
    for ((i = 0; i < count; i++)); do
      (exec 3<>"/dev/tcp/127.0.0.1/$((candidate + i))") 2>/dev/null && continue 2
    done
    echo "$candidate"
    return
  done
}
pasv=$(free_ports 10)
port=$(free_ports 1)
while [ -n "$port" ] && [ -n "$pasv" ] && ((port >= pasv && port <= pasv + 9)); do port=$(free_ports 1); done
metrics=$(free_ports 1)
while [ -n "$metrics" ] && { ((metrics == port)) || ((metrics >= pasv && metrics <= pasv + 9)); }; do
  metrics=$(free_ports 1)
done
[ -n "$port" ] && [ -n "$pasv" ] && [ -n "$metrics" ] || fail "no free port"
admin init >/dev/null
admin reg add "$service_key" /v Serverport /t REG_DWORD /d "$port" /f >/dev/null
# The range moves down: its min first, which must stay below its max.
admin reg add "$service_key" /v "Custom PASV min port" /t REG_DWORD /d "$pasv" /f >/dev/null
admin reg add "$service_key" /v "Custom PASV max port" /t REG_DWORD /d "$((pasv + 9))" /f >/dev/null
admin reg add "$service_key" /v "Metrics address" /t REG_SZ /d "127.0.0.1:$metrics" /f >/dev/null
printf 'secret\n' | admin member add ann --name "Ann" --password-stdin >/dev/null
admin grant / --member ann W >/dev/null
check "the registry file belongs to the account, mode 600" \
  test "$(stat -c '%U %a' "$instance/registry.reg")" = "$user 600"

# -Service writes the unit the package installed, from the same template.
units="$scratch/units"
mkdir "$units"
STROVA2D_UNIT_DIR="$units" /usr/bin/strova2d --instance "$instance" -Service
check "-Service writes the installed unit for the installed instance" diff -u "$unit" "$units/$unit_name"
STROVA2D_UNIT_DIR="$units" /usr/bin/strova2d --instance "$instance" -UnregServer
check "the registry file keeps its owner and mode" test "$(stat -c '%U %a' "$instance/registry.reg")" = "$user 600"

# setpriv itself becomes the service, so that $! is the service's pid.
setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
  /usr/bin/strova2d --instance "$instance" >"$scratch/server.log" 2>&1 &
server_pid=$!
key=$(admin reg query "$service_key" /v CipherKeyValue | awk '/CipherKeyValue/ {print $NF}')
reply=""
for _ in $(seq 100); do
  reply=$(/usr/bin/strova2 raw --port "$port" --key-value "$key" "USER ann" "PASS secret" 2>&1) && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.2
done
echo "$reply"
grep -q "^230 User successfully logged in" <<<"$reply" || {
  cat "$scratch/server.log"
  fail "login to the installed service"
}
echo "ok: the installed service runs as $user and logs a member in"
health() {  # the status line of GET /health on the metrics address
  exec 3<>"/dev/tcp/127.0.0.1/$metrics" || return 1
  printf 'GET /health HTTP/1.0\r\n\r\n' >&3
  head -n 1 <&3
  exec 3<&-
}
check "the installed service says it is healthy" grep -q "^HTTP/1.[01] 200" <<<"$(health)"
check "the service runs as its account" \
  test "$(awk '/^Uid:/ {print $2 " " $3}' "/proc/$server_pid/status")" = "$(id -u "$user") $(id -u "$user")"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the service's exit after the stop control"
server_pid=""

DEBIAN_FRONTEND=noninteractive apt-get purge -y strova2d >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log"
  fail "apt-get purge"
}
for f in /usr/bin/strova2d "$unit" /usr/share/strova2d /usr/share/doc/strova2d /usr/lib/sysctl.d/60-strova2d.conf \
  /usr/share/man/man8/strova2d.8.gz /usr/share/bash-completion/completions/strova2 /etc/logrotate.d/strova2d; do
  check "$f is gone" test ! -e "$f"
done
check "the instance directory with its data stays" test -f "$instance/registry.reg"
echo "package_test: all passed"
