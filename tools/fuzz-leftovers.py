#!/usr/bin/env python3
"""What an input of a fuzzing program leaves allocated, by where it was allocated.

libFuzzer runs its leak check after every input that leaves more allocations than it
frees, and that check costs more than most inputs: a target whose inputs leave
nothing behind runs several times faster. This runs a target over one seed a few
times with -trace_malloc=2 and prints, for the last input, each allocation it left
and its stack. With --count, it counts every allocation of the last input by the
first function of the system's own that made it (under the sanitizers each one
costs a stack's unwinding): the places that allocate most come first.
    python3 tools/fuzz-leftovers.py [--count] build/fuzz/fuzz/NAME_fuzz SEED [RUNS]
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile


LIBRARY_FRAME = (r"(fuzzer::|__asan|__sanitizer|__interceptor|__lsan|malloc|calloc|realloc|operator new|std::|void std::|"
                 r"__gnu_cxx|decltype|#\d+ 0x)")


def Stacks(lines):
    """The stack of each allocation in a trace's lines."""
    i = 0
    while i < len(lines):
        i += 1
        if not re.match(r"MALLOC\[\d+\]", lines[i - 1]):
            continue
        stack = []
        while i < len(lines) and re.match(r"\s+#\d+", lines[i]):
            stack.append(re.sub(r"^#\d+ 0x[0-9a-f]+ in ", "", lines[i].strip()))
            i += 1
        yield stack


def main():
    args = sys.argv[1:]
    count = bool(args) and args[0] == "--count"
    if count:
        args = args[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    program, seed = os.path.abspath(args[0]), os.path.abspath(args[1])
    runs = args[2] if len(args) > 2 else "4"
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, LSAN_OPTIONS="suppressions=" + os.path.join(here, "lsan-suppressions.txt"))
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "corpus")
        os.mkdir(corpus)
        shutil.copy(seed, corpus)
        trace = subprocess.run([program, corpus, "-runs=" + runs, "-trace_malloc=2"], env=env, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, errors="replace").stderr
    inputs = trace.split("MallocFreeTracer: START")
    last = inputs[-1].split("MallocFreeTracer: STOP")
    counts = last[1].splitlines()[0].strip() if len(last) > 1 else "(no stop line)"
    print("the last input's allocations and frees:", counts)
    lines = last[0].splitlines()
    if count:
        by_place = collections.Counter()
        for stack in Stacks(lines):
            own = [f for f in stack if not re.match(LIBRARY_FRAME, f)]
            by_place[re.sub(r"\((?!anonymous namespace\)).*", "", own[0])[:120] if own else "(libraries alone)"] += 1
        for place, n in by_place.most_common(30):
            print(f"{n:7d}  {place}")
        return
    if counts.endswith("(same)"):
        return
    live = {}
    i = 0
    while i < len(lines):
        m = re.match(r"MALLOC\[\d+\] (0x[0-9a-f]+) (\d+)", lines[i])
        i += 1
        if m:
            stack = []
            while i < len(lines) and re.match(r"\s+#\d+", lines[i]):
                stack.append(re.sub(r"^#\d+ 0x[0-9a-f]+ in ", "", lines[i].strip()))
                i += 1
            live[m.group(1)] = (m.group(2), stack)
            continue
        m = re.match(r"FREE\[\d+\]\s+(0x[0-9a-f]+)", lines[i - 1])
        if m:
            live.pop(m.group(1), None)
    for address, (size, stack) in live.items():
        print(f"\n{size} bytes at {address}")
        own = [frame for frame in stack if "fuzzer::" not in frame and "__asan" not in frame
               and "__sanitizer" not in frame and "__interceptor" not in frame]
        for frame in own[:14]:
            print("   ", frame[:180])


if __name__ == "__main__":
    main()
