#!/usr/bin/env bash
# Sets up the machine, builds the driver (release) and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# Configured on the first run; later the build configures again by itself when a
# CMakeLists.txt has changed.
[ -f build/release/build.ninja ] ||
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF >/dev/null
# As many compilers at once as CMAKE_BUILD_PARALLEL_LEVEL says (cmake --build reads it),
# else as many as ninja chooses for the machine's cores.
cmake --build build/release
exec build/release/bin/qzprint "$@"
