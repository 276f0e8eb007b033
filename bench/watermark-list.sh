#!/usr/bin/env bash
# The system calls of a one-page watermark job (qzprint --watermark TEXT --pages 1
# --no-render, warm) on a machine root whose watermark list holds 1 item and 99 items,
# counted with strace -f -c for each build given, in the same run: the median of RUNS
# jobs, and what each further item of the list costs ((99 - 1) / 98). The job's text is
# the list's last item, so the job looks through the whole list.
#   bash bench/watermark-list.sh [BUILD ...]      (default: build/release)
#   RUNS=5 bash bench/watermark-list.sh build/release /tmp/before/build
# A build of an earlier version for comparison: bash bench/build-before.sh COMMIT FOLDER.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
. bench/strace-builds.sh
bench_builds watermark-list.sh "$@"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
model="QUMBERA q-LAMBRA340-460 QZ-PSL3"

# The list of a root: ITEMS items, the last of them the job's own ("0,0,160,…,Mark").
write_list() {
  local root=$1 items=$2 list
  list="$root/c/Documents and Settings/User/My Documents/QZWATER.INI"
  mkdir -p "$(dirname "$list")"
  {
    printf '[%s]\r\n' "$model"
    for ((k = 1; k < items; ++k)); do printf 'Item%d=0,0,160,160,160,450,700,0,0,72,Arial,Other %d\r\n' "$k" "$k"; done
    printf 'Item%d=0,0,160,160,160,450,700,0,0,72,Arial,Mark\r\n' "$items"
  } >"$list"
}

count() {
  local build=$1 root=$2 out=$work/strace.txt
  XDG_CACHE_HOME=$work/cache strace -f -c -o "$out" "$build/bin/qzprint" --root "$root" --pages 1 --no-render \
    --watermark Mark --output "$root/job.prn" >/dev/null
  awk '$NF == "total" { print $4 }' "$out" | tail -1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

declare -A samples
for i in "${!builds[@]}"; do
  for items in 1 99; do
    root=$work/b$i-$items/root
    mkdir -p "$root"
    for _ in 1 2; do "${builds[$i]}/bin/qzprint" --root "$root" --pages 1 --no-render --output "$root/warm.prn" >/dev/null; done
    write_list "$root" "$items"
  done
done
for ((r = 0; r < runs; ++r)); do
  for i in "${!builds[@]}"; do
    for items in 1 99; do samples[$i,$items]+="$(count "${builds[$i]}" "$work/b$i-$items/root") "; done
  done
done
printf '%-40s %12s %12s %14s\n' build "1 item" "99 items" "per item"
for i in "${!builds[@]}"; do
  one=$(tr ' ' '\n' <<<"${samples[$i,1]}" | grep . | median)
  many=$(tr ' ' '\n' <<<"${samples[$i,99]}" | grep . | median)
  printf '%-40s %12s %12s %14s\n' "${builds[$i]}" "$one" "$many" "$(awk -v a="$one" -v b="$many" 'BEGIN { printf "%.1f", (b - a) / 98 }')"
done
