#!/usr/bin/env bash
# Jobs started at the same moment on one printer (its file port, which each job
# replaces) and to one --output, as applications and scripts start them: for each
# number of jobs at once (AT_ONCE, "2 4 8 50") ROUNDS rounds (20) of warm one-page jobs
# (qzprint --pages 1 --no-render), with every other job laid out 2-up by the journal
# player. Every job must land: a job that exits other than 0 is counted and its last
# line shown, and so is a round whose file is not one whole job. The failures per
# road and number at once, the jobs a second, and how many jobs said they waited and
# how many of those lines named no process.
# With LEFTOVERS (a number), then: jobs killed (SIGKILL) at random moments, eight at a
# time, until they have left a tenth of that many files (journals, spool files,
# records), the rest copies of the spool files they left, all aged past the sweeps'
# minute; the time of the first job after them, which sweeps them.
#   bash bench/jobs-at-once.sh [BUILD]          (default: build/release)
#   ROUNDS=50 AT_ONCE="4 50" bash bench/jobs-at-once.sh build/asan
#   ROUNDS=1 AT_ONCE=50 LEFTOVERS=1000 bash bench/jobs-at-once.sh /work/before/build
# Exits 1 when any job failed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${ROUNDS:-20}
read -r -a counts <<<"${AT_ONCE:-2 4 8 50}"
leftovers=${LEFTOVERS:-0}
qzprint=$build/bin/qzprint
[ -x "$qzprint" ] || { echo "jobs-at-once.sh: no $qzprint (build it first)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qz-jobs-at-once.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
root=$work/root
"$qzprint" --root "$root" --pages 1 --no-render >"$work/install.log" 2>&1 ||
  { echo "jobs-at-once.sh: the first job failed:" >&2; cat "$work/install.log" >&2; exit 2; }
mkdir -p "$work/Documents"

# One job of a round: its number, the road ("port" or "output") and the log.
job() {
  local i=$1 road=$2 log=$3 args=(--root "$root" --pages 1 --no-render --job-name "job $1")
  [ "$road" = output ] && args+=(--output "$work/Documents/shared.prn")
  ((i % 2)) && args+=(--nup 2 --pages 2)
  exec "$qzprint" "${args[@]}" >"$log" 2>&1
}

# Whether the file holds exactly one whole job (its PJL start once, its end last).
whole() {
  local file=$1
  [ "$(grep -c -a '@PJL JOB NAME=' "$file")" = 1 ] && tail -c 64 "$file" | grep -q -a '@PJL EOJ'
}

failed_any=0
printf '%-8s %8s %8s %10s %10s %8s %8s\n' road at-once jobs failures jobs/s waited unnamed
for road in port output; do
  file=$root/output/qzprint.prn
  [ "$road" = output ] && file=$work/Documents/shared.prn
  for n in "${counts[@]}"; do
    failures=0 waited=0 unnamed=0
    start=$(date +%s.%N)
    for ((r = 0; r < rounds; ++r)); do
      pids=()
      for ((i = 0; i < n; ++i)); do
        job "$i" "$road" "$work/job$i.log" &
        pids+=($!)
      done
      for i in "${!pids[@]}"; do
        if ! wait "${pids[$i]}"; then
          failures=$((failures + 1))
          echo "  $road, $n at once, round $r: $(tail -1 "$work/job$i.log")" >&2
        fi
        waited=$((waited + $(grep -c ': waiting for ' "$work/job$i.log")))
        unnamed=$((unnamed + $(grep -c ': waiting for another process' "$work/job$i.log")))
      done
      if ! whole "$file"; then
        failures=$((failures + 1))
        echo "  $road, $n at once, round $r: $file is not one whole job" >&2
      fi
    done
    end=$(date +%s.%N)
    ((failures > 0)) && failed_any=1
    printf '%-8s %8d %8d %10d %10.2f %8d %8d\n' "$road" "$n" $((n * rounds)) "$failures" \
      "$(awk -v jobs=$((n * rounds)) -v s="$start" -v e="$end" 'BEGIN { print jobs / (e - s) }')" "$waited" "$unnamed"
  done
done

if ((leftovers > 0)); then
  killed=$work/killed
  "$qzprint" --root "$killed" --pages 1 --no-render >/dev/null 2>&1
  left() { find "$killed/c/TEMP" "$killed/spooler/jobs" "$killed/spooler/records" -type f ! -name .swept | wc -l; }
  kills=0
  while (($(left) < leftovers / 10 && kills < 800)); do
    pids=()
    for ((i = 0; i < 8; ++i)); do
      "$qzprint" --root "$killed" --pages 1 --no-render --nup 2 >/dev/null 2>&1 &
      pids+=($!)
    done
    sleep "0.0$((RANDOM % 9 + 1))"
    kill -KILL "${pids[@]}" 2>/dev/null
    for pid in "${pids[@]}"; do
      pkill -KILL -P "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    done
    kills=$((kills + 8))
  done
  # The rest: copies of the spool files the killed jobs left, under ids of their own.
  spools=("$killed"/spooler/jobs/*.spl)
  [ -e "${spools[0]}" ] || { printf 'a killed job' >"$killed/spooler/jobs/999999.spl"; spools=("$killed/spooler/jobs/999999.spl"); }
  for ((n = $(left), i = 0; n < leftovers; ++n, ++i)); do
    cp "${spools[i % ${#spools[@]}]}" "$killed/spooler/jobs/$((1000000 + n)).spl"
  done
  before=$(left)
  find "$killed/c/TEMP" "$killed/spooler" -type f -exec touch -d '-10 minutes' {} +
  start=$(date +%s.%N)
  status=0
  "$qzprint" --root "$killed" --pages 1 --no-render >"$work/first.log" 2>&1 || status=$?
  end=$(date +%s.%N)
  ((status == 0)) || { failed_any=1; echo "  the first job after the killed ones: $(tail -1 "$work/first.log")" >&2; }
  printf 'first job after %d leftovers of %d killed jobs: %.2f s (exit %d), %d left after it\n' "$before" "$kills" \
    "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" "$status" "$(left)"
fi
exit $failed_any
