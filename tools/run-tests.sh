#!/usr/bin/env bash
# Sets up the machine, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compilers at once: CMAKE_BUILD_PARALLEL_LEVEL when set, else one a core; tests at
# once: CTEST_PARALLEL_LEVEL when set, else one more than compilers (a test that waits
# for a stopped job or a lock leaves its core to the next).
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$((jobs + 1))}

# Each phase says, as it ends, its wall time and its processor time (user and system,
# of every process it waited for), and the run lists them all at its end: the figures
# docs/testing.md gives.
took=""
phase() {
  local name=$1 times
  shift
  times=$(mktemp)
  { TIMEFORMAT='%R %U %S'; time "$@" 2>&3; } 3>&2 2>"$times"
  took+=$(awk -v name="$name" '{ printf "%-34s %6.0f s wall %7.0f s processor\n", name, $1, $2 + $3 }' "$times")$'\n'
  rm -f "$times"
  echo "run-tests.sh: $(tail -n 1 <<<"${took%$'\n'}")"
}

phase "set-up" bash tools/setup.sh

# Every build treats warnings as errors. The release build (the shipped
# modules and programs, no tests) sees the warnings only the optimiser finds.
release_build() {
  cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_TESTS=OFF -DQZ_WERROR=ON >/dev/null
  cmake --build build/release-check -j "$jobs"
}
phase "release build" release_build

asan_build() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_WERROR=ON >/dev/null
  cmake --build build/asan -j "$jobs"
}
phase "sanitizer build" asan_build

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
phase "sanitizer tests" ctest --test-dir build/asan --output-on-failure -j "$test_jobs"

# The tests of text and faces again with a newer Liberation beside the set-up's fonts,
# as a desktop has it (unpacked into the build, never installed).
phase "tests with a desktop's fonts" \
  env CTEST_ARGS="-j $test_jobs" bash tools/desktop-fonts-tests.sh build/asan fonts-liberation2
# The faces linked for other scripts and symbols with a desktop's CJK and emoji faces
# beside (a Chinese face whose configuration claims every generic family among them),
# in the machine's locale and in a Japanese one: a character's language, not the
# locale's, picks the face.
linked_faces() {
  for locale in "${LANG:-}" ja_JP.UTF-8; do
    LANG=$locale GTEST_FILTER='GdiTextStandIn.ALinkedFace*' QZ_DESKTOP_TESTS='^gdi_text_stand_in_gs_test$' \
      bash tools/desktop-fonts-tests.sh build/asan fonts-wqy-zenhei fonts-ipafont-gothic fonts-nanum fonts-noto-color-emoji
  done
}
phase "linked faces, CJK and emoji" linked_faces

# Calls through a function pointer of the wrong type are caught by clang's
# sanitizers only: with clang at hand, the graphics DLL's enable path is replayed
# once more in the clang fuzz build (the README's). There every fuzzing program runs
# over its seeds as the fuzzer starts (those that install the driver load and free its
# modules under the fuzzer, with every deliverable built, as far as they need), where
# clang's checks see what gcc's miss; qzprint plays a finishing job through the
# journal player. Every test program's sources are compiled there too, without
# code (building and linking them all a second time would cost twice as much
# as this check), so that the configuration builds whole with clang; a source the
# fuzz build compiled already is not parsed again. The clang build here replays seeds,
# it does not fuzz: it is not optimised (a third less compile time, every check kept).
if command -v clang++ >/dev/null 2>&1; then
  fuzz_build() {
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_FUZZ=ON -DQZ_WERROR=ON \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    cmake --build build/fuzz -j "$jobs" --target gfx_enable_fuzz_replay fuzz_targets qzprint
  }
  phase "clang fuzz build" fuzz_build
  phase "clang check of the tests' sources" python3 tools/clang-check-tests.py build/fuzz "$jobs"
  phase "fuzz programs over their seeds" \
    ctest --test-dir build/fuzz -R '^gfx_enable_fuzz_replay$|_fuzz_seeds$|^fuzz_build_finishing_job$' \
      --output-on-failure -j "$test_jobs"
fi
echo "run-tests.sh: every phase passed, on $(nproc) cores, $jobs compilers and $test_jobs tests at once:"
printf '%s' "$took"
