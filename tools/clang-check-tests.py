#!/usr/bin/env python3
"""Compiles every test program's sources of a clang build folder without code:
each command of its compile_commands.json that builds a test's object (a source
under a tests/ folder, or a fuzz target's replay test) or a tool's is run with
-fsyntax-only,
so that what clang refuses or warns about in the tests (warnings are errors in
the build) is found without building and linking the test programs.

    clang-check-tests.py BUILD-FOLDER [JOBS]

Exits 1 naming the sources that failed, 0 when every one compiles."""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def syntax_only(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c":
            continue
        kept.append(a)
    kept.append("-fsyntax-only")
    r = subprocess.run(kept, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return entry["file"], r.returncode, r.stdout


def is_test(entry, source_root):
    """A test program's source, or a tool's (the tools the tests run, which the fuzz
    targets do not build)."""
    args = entry.get("command", "") or " ".join(entry.get("arguments", []))
    return "/tests/" in entry["file"] or "_replay.dir/" in args or entry["file"].startswith(source_root + "/tools/")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) == 3 else os.cpu_count() or 1
    with open(os.path.join(folder, "compile_commands.json")) as f:
        source_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        entries = [e for e in json.load(f) if is_test(e, source_root)]
    if not entries:
        print("clang-check-tests.py: no test sources in %s (configured with -DQZ_TESTS=ON?)" % folder,
              file=sys.stderr)
        return 1
    # Sources the build generates (a test program's resource table) are made first,
    # by the build itself, so that a folder just configured can be checked.
    build_root = os.path.abspath(folder)
    missing = sorted({os.path.relpath(f, build_root) for f in
                      (os.path.normpath(os.path.join(e["directory"], e["file"])) for e in entries)
                      if f.startswith(build_root + os.sep) and not os.path.exists(f)})
    if missing and subprocess.run(["ninja", "-C", folder] + missing).returncode != 0:
        print("clang-check-tests.py: the build could not make the generated sources", file=sys.stderr)
        return 1
    failed = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for source, rc, out in pool.map(syntax_only, entries):
            if rc != 0:
                failed.append(source)
                sys.stdout.write(out)
    if failed:
        print("clang-check-tests.py: %d of %d test sources do not compile with clang:" % (len(failed), len(entries)))
        for s in failed:
            print("  " + s)
        return 1
    print("clang-check-tests.py: %d test sources compile with clang" % len(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
