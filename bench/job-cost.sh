#!/usr/bin/env bash
# What a job costs, for each build given, in the same run (the builds take turns):
#   - a plain job (qzprint --pages 1 --no-render) and a job with options (--nup 2
#     --duplex long --copies 2 --paper a4), warm: their system calls (strace -f -c over
#     every process of the job), processor time (user and system, the job's children
#     included) and peak memory (the largest resident size of its processes), the median
#     of RUNS (5) jobs;
#   - AT_ONCE (50) plain jobs started at the same moment on one warm root: the wall time
#     until the last ends, how many lines say a job waited, and how many of those name
#     no holder ("waiting for another process");
#   - the first job on a root holding LEFTOVERS (1,000) leftovers of killed jobs: journals
#     in C:\TEMP with their entries, unchanged for two minutes and held by nobody, as a
#     job killed while it journals leaves them (the job sweeps them): its wall time.
#   bash bench/job-cost.sh [BUILD ...]      (default: build/release)
#   RUNS=7 bash bench/job-cost.sh build/release /tmp/before/build
# A build of an earlier version for comparison: bash bench/build-before.sh COMMIT FOLDER
# (then FOLDER/build). Each build keeps its fontconfig answers in a cache folder of the
# run's own.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
at_once=${AT_ONCE:-50}
leftovers=${LEFTOVERS:-1000}
. bench/strace-builds.sh
bench_builds job-cost.sh "$@"
[ -x /usr/bin/time ] || { echo "job-cost.sh: /usr/bin/time is needed (apt-get install time)" >&2; exit 2; }
options=(--nup 2 --duplex long --copies 2 --paper a4)

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One job of build i on its warm root: "calls cpu-seconds peak-kB".
measure() {
  local i=$1
  shift
  local build=${builds[$i]} root=$work/b$i/root out=$work/strace.txt times=$work/time.txt calls
  XDG_CACHE_HOME=$work/cache$i strace -f -c -o "$out" "$build/bin/qzprint" --root "$root" --pages 1 --no-render \
    --output "$work/b$i/job.prn" "$@" >/dev/null
  calls=$(awk '$NF == "total" { print $4 }' "$out" | tail -1)
  XDG_CACHE_HOME=$work/cache$i /usr/bin/time -o "$times" -f '%U %S %M' "$build/bin/qzprint" --root "$root" \
    --pages 1 --no-render --output "$work/b$i/job.prn" "$@" >/dev/null
  awk -v calls="$calls" '{ printf "%s %.3f %d\n", calls, $1 + $2, $3 }' "$times"
}

# AT_ONCE plain jobs at once on build i's root: "seconds waits unnamed".
at_once_run() {
  local i=$1 build=${builds[$i]} start end k pids=()
  start=$(date +%s.%N)
  for ((k = 0; k < at_once; ++k)); do
    XDG_CACHE_HOME=$work/cache$i "$build/bin/qzprint" --root "$work/b$i/root" --pages 1 --no-render \
      --job-name "job $k" >/dev/null 2>"$work/b$i/at-once-$k.log" &
    pids+=($!)
  done
  for k in "${!pids[@]}"; do wait "${pids[$k]}" || echo "  job $k of $at_once at once failed: $(tail -1 "$work/b$i/at-once-$k.log")" >&2; done
  end=$(date +%s.%N)
  local waits unnamed
  waits=$(cat "$work/b$i"/at-once-*.log | grep -c ': waiting for ' || true)
  unnamed=$(cat "$work/b$i"/at-once-*.log | grep -c ': waiting for another process' || true)
  awk -v s="$start" -v e="$end" -v w="$waits" -v u="$unnamed" 'BEGIN { printf "%.2f %d %d\n", e - s, w, u }'
}

# The leftovers of killed jobs on build i's root, then its first job: its seconds.
leftovers_run() {
  local i=$1 build=${builds[$i]} root=$work/b$i/swept temp entries
  rm -rf "$root"
  XDG_CACHE_HOME=$work/cache$i "$build/bin/qzprint" --root "$root" --pages 1 --no-render >/dev/null
  temp=$root/c/TEMP
  entries=$root/tempfiles
  mkdir -p "$temp" "$entries"
  # Journals named as the system names them, each entered under its identity (device
  # and inode in hex, birth time) as its maker enters it, last changed two minutes ago.
  for ((k = 0; k < leftovers; ++k)); do printf 'left by a killed job\n' >"$(printf '%s/ZQW%X.TMP' "$temp" $((0x8000 + k)))"; done
  touch -d '2 minutes ago' "$temp"/ZQW*.TMP
  (cd "$temp" && stat -c '%n %d %i %.9W' ZQW*.TMP) |
    awk -v dir="$entries" '{ split($4, b, "."); printf "%s/%s@%x.%x.%s.%d\n", dir, $1, $2, $3, b[1], b[2] + 0 }' |
    xargs touch
  local start end
  start=$(date +%s.%N)
  XDG_CACHE_HOME=$work/cache$i "$build/bin/qzprint" --root "$root" --pages 1 --no-render >/dev/null
  end=$(date +%s.%N)
  local left
  left=$(find "$temp" -name 'ZQW*.TMP' | wc -l)
  awk -v s="$start" -v e="$end" -v l="$left" 'BEGIN { printf "%.2f %d\n", e - s, l }'
}

declare -A plain opts
for i in "${!builds[@]}"; do
  mkdir -p "$work/b$i" "$work/cache$i"
  # Made and warmed: the printer installed, fontconfig's answers kept, a job with
  # options printed once.
  for _ in 1 2; do
    XDG_CACHE_HOME=$work/cache$i "${builds[$i]}/bin/qzprint" --root "$work/b$i/root" --pages 1 --no-render >/dev/null
  done
  XDG_CACHE_HOME=$work/cache$i "${builds[$i]}/bin/qzprint" --root "$work/b$i/root" --pages 1 --no-render \
    --output "$work/b$i/job.prn" "${options[@]}" >/dev/null
done
for ((r = 0; r < runs; ++r)); do
  for i in "${!builds[@]}"; do
    plain[$i]+="$(measure "$i")"$'\n'
    opts[$i]+="$(measure "$i" "${options[@]}")"$'\n'
  done
done
declare -A crowd swept
for i in "${!builds[@]}"; do crowd[$i]=$(at_once_run "$i"); done
for i in "${!builds[@]}"; do swept[$i]=$(leftovers_run "$i"); done

column() { grep . <<<"$1" | awk -v c="$2" '{ print $c }' | median; }
printf '%-32s %8s %8s %8s %9s %8s %8s %10s %7s %8s %11s\n' build calls cpu-s peak-MB opt-calls opt-cpu opt-MB \
  "$at_once-s" waits unnamed "swept-s"
for i in "${!builds[@]}"; do
  read -r crowd_s waits unnamed <<<"${crowd[$i]}"
  read -r swept_s swept_left <<<"${swept[$i]}"
  printf '%-32s %8s %8.3f %8.1f %9s %8.3f %8.1f %10s %7s %8s %11s\n' "${builds[$i]}" \
    "$(column "${plain[$i]}" 1)" "$(column "${plain[$i]}" 2)" "$(awk -v k="$(column "${plain[$i]}" 3)" 'BEGIN { print k / 1024 }')" \
    "$(column "${opts[$i]}" 1)" "$(column "${opts[$i]}" 2)" "$(awk -v k="$(column "${opts[$i]}" 3)" 'BEGIN { print k / 1024 }')" \
    "$crowd_s" "$waits" "$unnamed" "$swept_s"
  [ "$swept_left" -eq 0 ] || echo "  ${builds[$i]}: $swept_left of $leftovers leftovers were not swept" >&2
done
echo "(a warm one-page job, plain and with ${options[*]}: median of $runs; $at_once plain jobs at once on one root:"
echo " wall seconds, wait lines, those naming no holder; the first job after $leftovers leftovers of killed jobs: seconds)"
