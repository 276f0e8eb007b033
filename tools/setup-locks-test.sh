#!/usr/bin/env bash
# tools/setup.sh while another install holds the package manager's locks, as when a
# newcomer starts the set-up and another install in two terminals: it waits for the
# package lists' lock (apt-get update) and for dpkg's lock (apt-get install), then
# ends well. The package manager works on a copy of the machine's state of its own
# (APT_CONFIG: no package sources, its own lists, cache and dpkg status, whose locks
# the test holds), and one installed package is reported missing, so the set-up runs
# both commands and installs nothing.
#
#   tools/setup-locks-test.sh SETUP-SCRIPT
set -euo pipefail
setup=$(realpath "${1:?the set-up script}")
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root: the set-up runs apt-get through sudo otherwise" >&2
  exit 77
fi
work=$(mktemp -d)
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/dpkg" "$work/lists/partial" "$work/cache/archives/partial" "$work/bin"
cp /var/lib/dpkg/status "$work/dpkg/status"
touch "$work/dpkg/lock-frontend" "$work/dpkg/lock" "$work/lists/lock"
cat >"$work/apt.conf" <<CONF
Dir::Etc::sourcelist "$work/sources.list";
Dir::Etc::sourceparts "$work/sources.list.d";
Dir::State::Lists "$work/lists/";
Dir::State::status "$work/dpkg/status";
Dir::Cache "$work/cache/";
CONF
touch "$work/sources.list"
mkdir -p "$work/sources.list.d"
export APT_CONFIG="$work/apt.conf"
# strace is installed (the set-up installs it) but reported missing: its line is left
# out of the package database's answer.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
/usr/bin/dpkg-query "$@" | grep -v '^strace '
STUB
chmod +x "$work/bin/dpkg-query"

# Another install: holds both locks (as apt-get and dpkg hold them, with fcntl) and
# lets go of one at each line it reads.
mkfifo "$work/release"
python3 -c '
import fcntl, os, sys
fds = []
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX)
    fds.append(fd)
print("held", flush=True)
for fd in fds:
    if not sys.stdin.readline():
        break
    os.close(fd)
' "$work/lists/lock" "$work/dpkg/lock-frontend" >"$work/held" 2>&1 <"$work/release" &
holder=$!
exec 3>"$work/release"

wait_for() {  # wait_for TEXT FILE PID: until FILE holds TEXT, while PID runs
  until grep -q "$1" "$2"; do
    if ! kill -0 "$3" 2>/dev/null; then
      echo "FAIL: the set-up ended before it waited ($1); it said:" >&2
      cat "$work/out" >&2
      exit 1
    fi
    sleep 0.1
  done
}
until grep -q held "$work/held"; do
  kill -0 "$holder" || { cat "$work/held" >&2; exit 1; }
  sleep 0.1
done
: >"$work/out"
PATH="$work/bin:$PATH" QZ_SETUP_LOCK_WAIT=600 bash "$setup" >"$work/out" 2>&1 &
run=$!
wait_for "package lists' lock" "$work/out" "$run"
echo >&3  # the lists' lock goes: the update runs, and the install waits for dpkg's
wait_for "lock-frontend" "$work/out" "$run"
echo >&3  # dpkg's lock goes
exec 3>&-
status=0
wait "$run" || status=$?
if [ "$status" -ne 0 ] || ! grep -q "strace is already the newest version" "$work/out"; then
  echo "FAIL: the set-up ended with $status; it said:" >&2
  cat "$work/out" >&2
  exit 1
fi
echo "PASS: the set-up waited for both locks and ended well"
