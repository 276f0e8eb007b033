#!/usr/bin/env bash
# The system calls of a warm one-page job (qzprint --pages 1 --no-render on a machine
# root that has printed before), counted with strace -f -c over the job and every
# process it starts, for each build given, in the same run: the median of RUNS jobs on
# a root DEPTH folders below a folder of the run's own, the same on a root four folders
# deeper, and what each folder of depth costs ((deeper - shallow) / 4).
#   bash bench/syscalls.sh [BUILD ...]      (default: build/release)
#   RUNS=9 DEPTH=3 bash bench/syscalls.sh build/release /tmp/before/build
# A build of an earlier version for comparison: bash bench/build-before.sh COMMIT FOLDER
# (then FOLDER/build), or any release build with qzprint and the modules a job loads.
# Each build keeps its fontconfig answers in a cache folder of the run's own (the same
# depth for every build): a user's cache that other programs write meanwhile would
# have the job ask fontconfig again now and then.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
depth=${DEPTH:-2}
. bench/strace-builds.sh
bench_builds syscalls.sh "$@"

# The folder DEPTH (or DEPTH + 4) levels below the run's folder, for build number i.
place() {
  local path=$work/b$1
  for ((k = 0; k < $2; ++k)); do path+=/d$k; done
  echo "$path"
}

# One job's count of system calls.
count() {
  local build=$1 root=$2 cache=$3 out
  out=$work/strace.txt
  XDG_CACHE_HOME=$cache strace -f -c -o "$out" "$build/bin/qzprint" --root "$root" --pages 1 --no-render >/dev/null
  awk '$NF == "total" { print $4 }' "$out" | tail -1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A samples
for i in "${!builds[@]}"; do
  for d in $depth $((depth + 4)); do
    root=$(place "$i" "$d")/root
    mkdir -p "$(dirname "$root")" "$work/cache$i"
    chmod 700 "$work" "$work/b$i"
    # Made and warmed: the printer installed, fontconfig's answers kept.
    for _ in 1 2; do
      XDG_CACHE_HOME=$work/cache$i "${builds[$i]}/bin/qzprint" --root "$root" --pages 1 --no-render >/dev/null
    done
  done
done
# The builds take turns, so that what the machine does meanwhile falls on each alike.
for ((r = 0; r < runs; ++r)); do
  for i in "${!builds[@]}"; do
    for d in $depth $((depth + 4)); do
      samples[$i,$d]+="$(count "${builds[$i]}" "$(place "$i" "$d")/root" "$work/cache$i") "
    done
  done
done
printf '%-40s %14s %14s %16s\n' build "depth $depth" "depth $((depth + 4))" "per folder"
for i in "${!builds[@]}"; do
  shallow=$(tr ' ' '\n' <<<"${samples[$i,$depth]}" | grep . | median)
  deep=$(tr ' ' '\n' <<<"${samples[$i,$((depth + 4))]}" | grep . | median)
  printf '%-40s %14s %14s %16s\n' "${builds[$i]}" "$shallow" "$deep" "$(awk -v a="$shallow" -v b="$deep" 'BEGIN { printf "%.1f", (b - a) / 4 }')"
done
echo "(system calls of a warm one-page job, median of $runs; the root $depth and $((depth + 4)) folders below $work)"
