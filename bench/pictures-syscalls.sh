#!/usr/bin/env bash
# The system calls of a warm rendered one-page job (qzprint --pages 1 --output FILE, its
# pages rendered by Ghostscript), counted with strace -f -c over the job and every
# process it starts, for each build given, in the same run: the median of RUNS jobs
# into an empty folder and into one that holds COUNT of the user's own pictures
# ("<stem>-<n>.png" among them, as a user's photos are), and what the user's pictures
# add. A job costs what its own pictures cost: the second column is the first.
#   bash bench/pictures-syscalls.sh [BUILD ...]      (default: build/release)
#   RUNS=5 COUNT=10000 bash bench/pictures-syscalls.sh build/release /tmp/before/build
# A build of an earlier version for comparison: bash bench/build-before.sh COMMIT FOLDER.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
pictures=${COUNT:-10000}
. bench/strace-builds.sh
bench_builds pictures-syscalls.sh "$@"
command -v gs >/dev/null || { echo "pictures-syscalls.sh: Ghostscript (gs) is needed" >&2; exit 2; }

# One job's count of system calls, its job file in `folder`.
count() {
  local build=$1 root=$2 cache=$3 folder=$4 out=$work/strace.txt
  XDG_CACHE_HOME=$cache strace -f -c -o "$out" "$build/bin/qzprint" --root "$root" --pages 1 \
    --output "$folder/photo.prn" >/dev/null
  awk '$NF == "total" { print $4 }' "$out" | tail -1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A samples
for i in "${!builds[@]}"; do
  mkdir -p "$work/b$i/empty" "$work/b$i/full" "$work/cache$i"
  for ((n = 1; n <= pictures; ++n)); do : >"$work/b$i/full/photo-$n.png"; done
  # Made and warmed: the printer installed, fontconfig's answers kept.
  for _ in 1 2; do
    XDG_CACHE_HOME=$work/cache$i "${builds[$i]}/bin/qzprint" --root "$work/b$i/root" --pages 1 --no-render >/dev/null
  done
done
for ((r = 0; r < runs; ++r)); do
  for i in "${!builds[@]}"; do
    for f in empty full; do
      samples[$i,$f]+="$(count "${builds[$i]}" "$work/b$i/root" "$work/cache$i" "$work/b$i/$f") "
    done
  done
done
printf '%-40s %14s %18s %14s\n' build "empty folder" "$pictures pictures" "added"
for i in "${!builds[@]}"; do
  empty=$(tr ' ' '\n' <<<"${samples[$i,empty]}" | grep . | median)
  full=$(tr ' ' '\n' <<<"${samples[$i,full]}" | grep . | median)
  printf '%-40s %14s %18s %14s\n' "${builds[$i]}" "$empty" "$full" "$((full - empty))"
done
echo "(system calls of a warm rendered one-page job, Ghostscript's included, median of $runs)"
