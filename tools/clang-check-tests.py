#!/usr/bin/env python3
"""Compiles every test program's sources of a clang build folder without code:
each command of its compile_commands.json that builds a test's object (a source
under a tests/ folder, or a fuzz target's replay test) or a tool's is run with
-fsyntax-only,
so that what clang refuses or warns about in the tests (warnings are errors in
the build) is found without building and linking the test programs. A source
the build has compiled already into an object it made (a tool's that qzprint
links, a fuzz target's, which its replaying program compiles again with the test
programs' include folders) was compiled with warnings as errors: the build brings
that object up to date (a no-op after the build) and the source is not parsed again.

    clang-check-tests.py BUILD-FOLDER [JOBS]

Exits 1 naming the sources that failed, 0 when every one compiles."""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def output(entry):
    """The object the entry's command writes."""
    args = arguments(entry)
    return entry.get("output") or args[args.index("-o") + 1]


def source_path(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))


def syntax_only(entry):
    args = arguments(entry)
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
        every = json.load(f)
        entries = [e for e in every if is_test(e, source_root)]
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
    # The objects the build made of these sources, brought up to date: their sources
    # are not parsed again.
    sources = {source_path(e) for e in entries}
    made = {}
    for e in every:
        o = os.path.relpath(os.path.join(e["directory"], output(e)), build_root)
        if source_path(e) in sources and os.path.exists(os.path.join(build_root, o)):
            made[o] = source_path(e)
    if made and subprocess.run(["ninja", "-C", folder, "-j", str(jobs)] + sorted(made)).returncode != 0:
        print("clang-check-tests.py: the build could not bring the objects it made up to date", file=sys.stderr)
        return 1
    built = set(made.values())
    whole = len(entries)
    entries = [e for e in entries if source_path(e) not in built]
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
    print("clang-check-tests.py: %d test sources compile with clang (%d more the build compiled whole)" %
          (len(entries), whole - len(entries)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
