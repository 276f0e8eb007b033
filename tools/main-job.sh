#!/usr/bin/env bash
# Sets up the machine, builds the driver (release) and runs its main job. qzprint runs
# in the folder the script was started from, so the paths its options name are the
# caller's, as they are when qzprint is started directly.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$checkout"
  bash tools/setup.sh
  # Configured on the first run; later the build configures again by itself when a
  # CMakeLists.txt has changed.
  [ -f build/release/build.ninja ] ||
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF >/dev/null
  # As many compilers at once as CMAKE_BUILD_PARALLEL_LEVEL says (cmake --build reads
  # it), else as many as ninja chooses for the machine's cores.
  cmake --build build/release
)
exec "$checkout/build/release/bin/qzprint" "$@"
