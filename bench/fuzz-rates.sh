#!/usr/bin/env bash
# Runs each fuzzing program of a clang fuzz build over a copy of its seeds, as
# docs/fuzzing.md measures them (libFuzzer's defaults and the leak suppressions, at
# most 2,000 runs or 10 seconds, one random seed for every run so that two builds
# try much the same inputs), and prints the runs a second each reached. Given an
# earlier build's copy (a folder holding its fuzz/ and out/ folders), each of its
# programs runs right after this build's, over the same seeds, and the ratio is
# printed beside. A regular expression picks targets.
#   bash bench/fuzz-rates.sh build/fuzz [BEFORE|-] [REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: bash bench/fuzz-rates.sh FUZZ_BUILD [BEFORE|-] [REGEX]}")
before=${2:--}
pick=${3:-.}
[ "$before" = - ] || before=$(realpath "$before")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan-suppressions.txt

# Runs a program over a fresh copy of the seeds; prints runs a second.
rate() {
  local program=$1 seeds=$2 modules=$3
  rm -rf "$work/corpus" && cp -r "$seeds" "$work/corpus"
  local start end runs
  start=$(date +%s.%N)
  runs=$(QZ_OUTPUT_DIR=$modules QZ_MODULE_PATH=$modules "$program" "$work/corpus" -seed=1 -runs=2000 -max_total_time=10 -artifact_prefix="$work/" \
           2>&1 | sed -n 's/^Done \([0-9]*\) runs.*/\1/p')
  end=$(date +%s.%N)
  awk -v r="${runs:-0}" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f", r / (e - s) }'
}

printf '%-28s %10s' target runs/s
[ "$before" = - ] || printf ' %10s %6s' before ratio
printf '\n'
# Each program and its seeds, as the fuzz build's seed tests name them.
ctest --test-dir "$build" -N -V -R '_fuzz_seeds$' | sed -n 's/.*Test command: .* "\([^"]*_fuzz\)" "\([^"]*\)".*/\1 \2/p' |
  while read -r program seeds; do
    name=$(basename "$program")
    [[ $name =~ $pick ]] || continue
    now=$(rate "$program" "$seeds" "$build/out")
    printf '%-28s %10s' "$name" "$now"
    if [ "$before" != - ]; then
      was=$(rate "$before/fuzz/$name" "$seeds" "$before/out")
      printf ' %10s %6s' "$was" "$(awk -v a="$now" -v b="$was" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }')"
    fi
    printf '\n'
  done
