#!/bin/sh
# Runs a test's program for CTest, which starts every test program through this script:
#
#   tools/test-program.sh BUILD [--status N] PROGRAM [ARGUMENT...]
#
# CTest looks for a test's program whenever it names the test, also when it only lists
# them (`ctest -N`), and writes some thirty lines for each program not built yet. Through
# the script it finds the script: the list is one line a test, and a test whose program
# is not built fails with one line naming the target that builds it. The program is
# run in the script's place (exec), with the test's variables, folder and arguments.
# With --status the test passes when the program ends with exit status N, and fails
# otherwise (a program that is not built fails whatever N is).
build=$1
shift
status=""
if [ "${1:-}" = --status ]; then
  status=$2
  shift 2
fi
program=$1
shift
if [ ! -x "$program" ]; then
  echo "test program not built: $program (cmake --build $build --target ${program##*/})" >&2
  exit 1
fi
[ -n "$status" ] || exec "$program" "$@"
"$program" "$@"
ended=$?
[ "$ended" -eq "$status" ] && exit 0
echo "${program##*/} ended with exit status $ended, not $status" >&2
exit 1
