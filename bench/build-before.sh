#!/usr/bin/env bash
# Builds an earlier version's programs and modules for bench_process to run beside this
# build's: the commit's sources go to FOLDER/src, its release build to FOLDER/build.
#   bash bench/build-before.sh COMMIT FOLDER
#   QZ_BENCH_BEFORE=FOLDER/build taskset -c 2,3 build/bench/bench/bench_process
# Nothing else builds it: it is made only when this script is run.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bash bench/build-before.sh COMMIT FOLDER" >&2
  exit 2
fi
commit=$1
folder=$(realpath -m "$2")
cd "$(dirname "$0")/.."
git rev-parse --verify --quiet "$commit^{commit}" >/dev/null || { echo "build-before.sh: no commit $commit" >&2; exit 2; }
rm -rf "$folder/src"
mkdir -p "$folder/src"
git archive "$commit" | tar -x -C "$folder/src"
launchers=()
if command -v ccache >/dev/null 2>&1; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$folder/src" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF "${launchers[@]}" >/dev/null
cmake --build "$folder/build" -j "${QZ_JOBS:-4}" --target qzprint qzinstall
echo "QZ_BENCH_BEFORE=$folder/build"
