#!/usr/bin/env bash
# Runs the transfer benchmark with a vsftpd of its own beside strova2d, so
# the table holds a stock FTP server's figures too. Installs vsftpd from the
# distribution when it is missing (as root, or through sudo); without it the
# benchmark runs with the vsftpd rows left out and says why.
#
# vsftpd is started in the foreground (background=NO) from a configuration in
# a temporary directory: loopback only, a free port, anonymous login without
# a password, a root holding the benchmark's files and an "upload" folder the
# anonymous user may write to. It is stopped again by the pid this script
# started, whatever way the script ends.
#
# Usage: bench/run_transfer_bench.sh [transfer_bench options]
#   e.g. bench/run_transfer_bench.sh --size-mib 256
# BUILD_DIR (default: build at the top of the source tree) names the build
# directory that holds bench/transfer_bench and service/strova2d.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bench="$build/bench/transfer_bench"
if [[ ! -x $bench ]]; then
  echo "no $bench: build first (cmake --build $build --target transfer_bench strova2d)" >&2
  exit 2
fi
export STROVA2D_BIN_DIR=${STROVA2D_BIN_DIR:-$build}
umask 022

find_vsftpd() {
  command -v vsftpd 2>/dev/null || { [[ -x /usr/sbin/vsftpd ]] && echo /usr/sbin/vsftpd; } || true
}

# Installs the package without letting its scripts start the system's own
# vsftpd (RUNLEVEL=1 keeps invoke-rc.d from starting it).
install_vsftpd() {
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || return 1
    sudo=(sudo -n)
  fi
  echo "installing vsftpd" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y vsftpd >&2 ||
    { "${sudo[@]}" apt-get update >&2 &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y vsftpd >&2; }
}

# True when something listens on 127.0.0.1:$1.
port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

vsftpd_bin=$(find_vsftpd)
if [[ -z $vsftpd_bin ]]; then
  install_vsftpd || true
  vsftpd_bin=$(find_vsftpd)
fi
if [[ -z $vsftpd_bin ]]; then
  exec "$bench" --vsftpd-note "vsftpd is not installed and could not be installed" "$@"
fi
if ! id ftp >/dev/null 2>&1; then
  exec "$bench" --vsftpd-note "vsftpd needs the system user ftp for anonymous login" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vsftpd-bench-XXXXXX")
vsftpd_pid=
cleanup() {
  if [[ -n $vsftpd_pid ]]; then
    kill "$vsftpd_pid" 2>/dev/null || true
    wait "$vsftpd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
root="$work/root"
mkdir -p "$root/upload" "$work/empty"
chown ftp "$root/upload"

# Ports below the ephemeral range, so no client socket takes one meanwhile:
# the command port and the passive ports after it, twice as many as the
# most small-file clients at once, since a passive port is busy until its
# connection has closed.
pasv_ports=512
start_vsftpd() {
  local port=$1
  cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$root
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_world_readable_only=YES
ftp_username=ftp
allow_writeable_chroot=YES
secure_chroot_dir=$work/empty
pasv_enable=YES
pasv_min_port=$((port + 1))
pasv_max_port=$((port + pasv_ports))
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
max_clients=0
max_per_ip=0
xferlog_enable=NO
dirmessage_enable=NO
ssl_enable=NO
vsftpd_log_file=$work/vsftpd.log
CONF
  "$vsftpd_bin" "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
  vsftpd_pid=$!
  for _ in $(seq 50); do
    if ! kill -0 "$vsftpd_pid" 2>/dev/null; then
      wait "$vsftpd_pid" 2>/dev/null || true
      vsftpd_pid=
      return 1
    fi
    port_taken "$port" && return 0
    sleep 0.1
  done
  return 1
}

vsftpd_port=
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 9000))
  taken=0
  for p in $(seq "$port" $((port + pasv_ports))); do
    if port_taken "$p"; then taken=1; break; fi
  done
  [[ $taken -eq 1 ]] && continue
  if start_vsftpd "$port"; then
    vsftpd_port=$port
    break
  fi
  if [[ -n $vsftpd_pid ]]; then
    kill "$vsftpd_pid" 2>/dev/null || true
    wait "$vsftpd_pid" 2>/dev/null || true
    vsftpd_pid=
  fi
done
if [[ -z $vsftpd_port ]]; then
  why=$(tr '\n' ' ' <"$work/vsftpd.out" 2>/dev/null || true)
  "$bench" --vsftpd-note "vsftpd did not start: ${why:-no output}" "$@"
  exit $?
fi
echo "vsftpd pid $vsftpd_pid on 127.0.0.1:$vsftpd_port, root $root" >&2
status=0
"$bench" --vsftpd-port "$vsftpd_port" --vsftpd-root "$root" --vsftpd-pid "$vsftpd_pid" "$@" || status=$?
exit $status
