#!/usr/bin/env bash
# A road of stopped jobs, in real time, as a user meets them: each finishing job below
# must print (exit 0, "Job file:"), ROUNDS times over.
#   1. its player stopped as it starts (before it opens its journal), held stopped
#      past the age at which a journal nobody holds is swept, while another job runs
#      on the root, then continued;
#   2. the same, its player stopped after it has opened its journal;
#   3. the whole job stopped (Ctrl-Z: qzprint and its player) for longer than its
#      --wait, then continued.
#   bash bench/stopped-jobs.sh [BUILD]      (default: build/release)
#   ROUNDS=3 HOLD=65 bash bench/stopped-jobs.sh build/asan
# HOLD is how long a job is held stopped in steps 1 and 2 (seconds, 65 by default: past
# the minute after which what nobody holds is swept).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${ROUNDS:-1}
hold=${HOLD:-65}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
qzprint=$build/bin/qzprint
[ -x "$qzprint" ] || { echo "no qzprint in $build/bin" >&2; exit 2; }
work=$(mktemp -d /tmp/stopped-jobs.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
"$qzprint" --root "$root" --pages 1 --no-render >"$work/install.log" 2>&1

# The journal player qzprint started (its child of that name), waited for.
player_of() {
  local parent=$1 pid
  for _ in $(seq 1 20000); do
    pid=$(pgrep -P "$parent" -x QZ2PS3Q || true)
    [ -n "$pid" ] && { echo "$pid"; return; }
    sleep 0.005
  done
}

# Whether the player holds its journal under a lock of its own (as it does once it
# has opened it).
locked_by() {
  local pid=$1
  awk -v pid="$pid" '$2 == "FLOCK" && $5 == pid { found = 1 } END { exit !found }' /proc/locks
}

failed=0
judge() {
  local what=$1 status=$2 log=$3
  if [ "$status" -eq 0 ] && grep -q "Job file: " "$log"; then
    echo "printed: $what"
  else
    echo "NOT PRINTED: $what (exit $status)"; sed 's/^/  /' "$log"; failed=1
  fi
}

for round in $(seq 1 "$rounds"); do
  for when in before after; do
    log=$work/stopped-$when.log
    "$qzprint" --root "$root" --nup 2 --pages 2 --no-render >"$log" 2>&1 &
    job=$!
    player=$(player_of "$job")
    kill -STOP "$player"
    if [ "$when" = after ]; then
      until locked_by "$player"; do kill -CONT "$player"; sleep 0.005; kill -STOP "$player"; done
    fi
    sleep "$hold"
    "$qzprint" --root "$root" --pages 1 --no-render >"$work/other.log" 2>&1 || echo "the other job failed" >&2
    kill -CONT "$player"
    status=0; wait "$job" || status=$?
    judge "round $round: a player stopped $when it opened its journal, ${hold} s, another job" "$status" "$log"
  done
  log=$work/waited.log
  "$qzprint" --root "$root" --nup 2 --pages 2 --no-render --wait 5 >"$log" 2>&1 &
  job=$!
  player=$(player_of "$job")
  kill -STOP "$job" "$player"
  sleep 8
  kill -CONT "$job" "$player"
  status=0; wait "$job" || status=$?
  judge "round $round: a whole job stopped 8 s past its --wait 5" "$status" "$log"
done
exit $failed
