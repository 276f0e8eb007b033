#!/usr/bin/env bash
# tools/test-program.sh as CTest starts it, and the build's tests as CTest lists them:
# the script runs the program with its arguments and exit status (or checks the one
# asked for), and a program not built fails naming its target; no test of the build
# starts a program the build makes, so that `ctest -N` finds every test's program
# whether it is built or not.
#
#   tools/test-program-test.sh BUILD
set -euo pipefail
build=$(realpath "${1:?the build folder}")
runner="$(dirname "$(realpath "$0")")/test-program.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Each case: the exit status the script ends with, a text its output holds, the
# arguments after BUILD.
check() {
  local want=$1 text=$2 got out
  shift 2
  set +e
  out=$(sh "$runner" "$build" "$@" 2>&1)
  got=$?
  set -e
  if [ "$got" -ne "$want" ] || [[ "$out" != *"$text"* ]]; then
    echo "test-program.sh $*: exit status $got, wanted $want; output: $out (wanted a text holding: $text)"
    failed=1
  fi
}
check 0 "" /bin/sh -c 'exit 0'
check 3 "" /bin/sh -c 'exit 3'
check 0 "" /bin/sh -c '[ "$1" = "a  b" ] && [ $# -eq 1 ]' x "a  b"
check 0 "" --status 1 /bin/sh -c 'exit 1'
check 1 "sh ended with exit status 0, not 1" --status 1 /bin/sh -c 'exit 0'
check 1 "sh ended with exit status 2, not 1" --status 1 /bin/sh -c 'exit 2'
check 1 "sh ended with exit status 137, not 1" --status 1 /bin/sh -c 'kill -9 $$'
check 1 "test program not built: $work/absent (cmake --build $build --target absent)" "$work/absent"
check 1 "test program not built: $work/absent" --status 1 "$work/absent"

# The build's tests as CTest reads them, from a copy of its test files (CTest writes
# its log into the folder it lists, which may be running these very tests).
(cd "$build" && find . -name CTestTestfile.cmake -exec cp --parents {} "$work" \;)
ctest --test-dir "$work" --show-only=json-v1 >"$work/tests.json"
python3 - "$build" "$work/tests.json" <<'PY' || failed=1
import json, os, sys
build, listing = sys.argv[1], sys.argv[2]
tests = json.load(open(listing))["tests"]
if not tests:
    sys.exit("no tests listed in %s" % build)
# CTest gives no command for a test whose program it cannot find.
bad = [t["name"] for t in tests
       if "command" not in t or os.path.realpath(t["command"][0]).startswith(build + os.sep)]
for name in bad:
    print("%s starts a program of the build itself: CTest looks for it whenever it lists the tests "
          "(cmake/qz.cmake's qz_add_program_test starts it through tools/test-program.sh)" % name)
sys.exit(1 if bad else 0)
PY
exit "$failed"
