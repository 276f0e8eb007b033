#!/usr/bin/env python3
"""Builds a module's resource table from its resource scripts.

    restable.py --rc llvm-rc [--text FILE.ps ...] [--strip-text FILE.ps ...] SCRIPT.rc ...
                -o OUT.cpp [--depfile OUT.d]

Each script is compiled by the resource compiler (llvm-rc, which runs the C
preprocessor first; tools/rcinclude is on its include path for the style names)
into a .res file; this tool reads the .res files and writes the C++ table the
platform's resource functions search (QzModuleResources, the exported name of
the module's own hidden table). Files a script names
are found next to the script first.

A --text file is PostScript that travels framed as the core loads it: a 16-bit
length, the text with CR LF line ends, a NUL. The framed copy is named after the
text with the extension .pst, and scripts name that copy
(1 259 "procset.pst" for procset.ps). A --strip-text file loses its comments,
indentation and empty lines first (psstrip.py; document-structuring comments and
strings stay whole); a text used as a printf format goes as --text, as it is.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import psstrip  # noqa: E402


RT_DIALOG, RT_STRING, RT_VERSION = 5, 6, 16


class Error(Exception):
    pass


def frame_text(data):
    """PostScript text as a resource: u16 length, the text with CR LF line ends, a NUL."""
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if len(data) > 0xFFFF:
        raise Error("text longer than 65535 bytes")
    return len(data).to_bytes(2, "little") + data + b"\0"


def read_id(res, pos, end):
    """A type or name field: 0xFFFF and an ordinal, or a zero-terminated UTF-16 string."""
    if pos + 2 > end:
        raise Error("resource header cut short")
    if struct.unpack_from("<H", res, pos)[0] == 0xFFFF:
        if pos + 4 > end:
            raise Error("resource header cut short")
        return struct.unpack_from("<H", res, pos + 2)[0], pos + 4
    chars = []
    while True:
        if pos + 2 > end:
            raise Error("unterminated name in a resource header")
        c = struct.unpack_from("<H", res, pos)[0]
        pos += 2
        if c == 0:
            return res[pos - 2 - 2 * len(chars):pos - 2].decode("utf-16-le"), pos
        chars.append(c)


def read_res(res):
    """The entries of a .res file: [(type, name, language, data)], types and names
    numbers or texts."""
    entries = []
    pos = 0
    while pos < len(res):
        if pos + 8 > len(res):
            raise Error("resource header cut short at offset %d" % pos)
        data_size, header_size = struct.unpack_from("<II", res, pos)
        end = pos + header_size
        if header_size < 8 + 4 + 4 + 16 or end > len(res) or end + data_size > len(res):
            raise Error("resource at offset %d runs past the end of the file" % pos)
        rtype, p = read_id(res, pos + 8, end)
        name, p = read_id(res, p, end)
        p = (p + 3) & ~3
        if p + 16 > end:
            raise Error("resource header cut short at offset %d" % pos)
        _, _, language, _, _ = struct.unpack_from("<IHHII", res, p)
        data = res[end:end + data_size]
        # The file opens with an empty entry that marks it as 32-bit.
        if not (pos == 0 and data_size == 0 and rtype == 0 and name == 0):
            entries.append((rtype, name, language, data))
        pos = (end + data_size + 3) & ~3
    return entries


# The predefined window classes a dialog's controls may name; the Windows resource
# compiler writes them as 0xFFFF and the class atom, and so does this tool.
CLASS_ATOMS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82, "LISTBOX": 0x83, "SCROLLBAR": 0x84, "COMBOBOX": 0x85}
DS_SETFONT = 0x40


def read_sz_or_ord(data, pos):
    """A template's name field: (its bytes, the ordinal or text, the position after it)."""
    if pos + 2 > len(data):
        raise Error("dialog template cut short")
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        if pos + 4 > len(data):
            raise Error("dialog template cut short")
        return data[pos:pos + 4], struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while True:
        if end + 2 > len(data):
            raise Error("unterminated text in a dialog template")
        if data[end:end + 2] == b"\0\0":
            break
        end += 2
    return data[pos:end + 2], data[pos:end].decode("utf-16-le"), end + 2


def class_atoms(data):
    """A DIALOG or DIALOGEX template with the predefined class names of its controls
    written as atoms."""
    ex = len(data) >= 4 and struct.unpack_from("<HH", data, 0) == (1, 0xFFFF)
    head = 26 if ex else 18
    if len(data) < head:
        raise Error("dialog template cut short")
    style = struct.unpack_from("<I", data, 12 if ex else 0)[0]
    count = struct.unpack_from("<H", data, 16 if ex else 8)[0]
    pos = head
    for _ in range(3):  # menu, class, caption
        _, _, pos = read_sz_or_ord(data, pos)
    if style & DS_SETFONT:
        pos += 6 if ex else 2
        _, _, pos = read_sz_or_ord(data, pos)
    out = bytearray(data[:pos])
    fixed = 24 if ex else 18
    for _ in range(count):
        pos = (pos + 3) & ~3
        while len(out) % 4:
            out.append(0)
        if pos + fixed > len(data):
            raise Error("dialog template cut short")
        out += data[pos:pos + fixed]
        raw, cls, pos = read_sz_or_ord(data, pos + fixed)
        if isinstance(cls, str) and cls.upper() in CLASS_ATOMS:
            raw = struct.pack("<HH", 0xFFFF, CLASS_ATOMS[cls.upper()])
        out += raw
        raw, _, pos = read_sz_or_ord(data, pos)
        out += raw
        if pos + 2 > len(data):
            raise Error("dialog template cut short")
        extra = struct.unpack_from("<H", data, pos)[0]
        if pos + 2 + extra > len(data):
            raise Error("dialog template cut short")
        out += data[pos:pos + 2 + extra]
        pos += 2 + extra
    return bytes(out)


def string_block(data):
    """The 16 counted strings of a string-table block."""
    texts = []
    pos = 0
    while pos < len(data) and len(texts) < 16:
        if pos + 2 > len(data):
            raise Error("string block cut short")
        n = struct.unpack_from("<H", data, pos)[0]
        if pos + 2 + 2 * n > len(data):
            raise Error("string block cut short")
        texts.append(data[pos + 2:pos + 2 + 2 * n])
        pos += 2 + 2 * n
    return texts + [b""] * (16 - len(texts))


def merge_blocks(first, second, block):
    """Two scripts' parts of one string-table block: each string may come from one."""
    a, b = string_block(first), string_block(second)
    out = b""
    for n in range(16):
        if a[n] and b[n]:
            raise Error("string %d defined twice" % ((block - 1) * 16 + n))
        text = a[n] or b[n]
        out += struct.pack("<H", len(text) // 2) + text
    return out


def script_options(script):
    """Compiler options a script asks for on a line of its own: // rc-options: /N"""
    with open(script, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("// rc-options:"):
                return line.split(":", 1)[1].split()
    return []


def referenced_files(script, dirs):
    """The files a script names (for the depfile): quoted texts that name a file."""
    with open(script, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    for literal in re.findall(r'"((?:[^"\\\n]|\\.)+)"', text):
        for d in dirs:
            path = os.path.join(d, literal)
            if os.path.isfile(path):
                found.append(path)
                break
    return found


def compile_script(rc, script, include, work, n):
    out = os.path.join(work, "%d.res" % n)
    base = os.path.dirname(os.path.abspath(script))
    cmd = [rc, "/C", "65001", "/L", "0x409", "/X", "/I", os.path.join(HERE, "rcinclude")] + script_options(script)
    for d in include:
        cmd += ["/I", d]
    # The compiler runs in the script's folder (it looks for named files there first)
    # and gets the script by its bare name: it reads any argument that starts with
    # a slash as an option, so an absolute path such as /check/... would be "/c heck...".
    cmd += ["/FO", out, os.path.basename(script)]
    done = subprocess.run(cmd, cwd=base, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise Error(done.stdout.strip() or "the resource compiler failed")
    with open(out, "rb") as f:
        entries = read_res(f.read())
    return [(t, n, lang, class_atoms(data) if t == RT_DIALOG else data) for t, n, lang, data in entries]


def c_wide(s):
    return "u\"" + "".join(c if (c.isalnum() or c in " _-.") else "\\x%04x\" u\"" % ord(c) for c in s) + "\""


def emit(entries, out):
    lines = ["// Generated by tools/restable.py. Do not edit.", "#include <qz/exports.h>", ""]
    for n, (rtype, _, _, data) in enumerate(entries):
        body = ",".join(str(b) for b in data) if data else "0"
        # The version block also lies in a section of its own, where the platform reads
        # it from a file that cannot be loaded (a program).
        where = ' __attribute__((section(".qzversion"), used))' if rtype == RT_VERSION else ""
        lines.append("static const BYTE kRes%d[]%s = {%s};" % (n, where, body))
    lines.append("")
    # The table is the module's own (hidden): its code and the sanitizers' bookkeeping
    # reach it directly, never through a program's or another module's table of the
    # same name. The platform finds it by the exported name, an alias of it.
    count = len(entries) + 1
    lines.append('extern "C" __attribute__((visibility("hidden"))) const QzResourceEntry QzModuleResourceTable[%d] = {'
                 % count)
    for n, (rtype, name, lang, data) in enumerate(entries):
        tid, tname = (rtype, "nullptr") if isinstance(rtype, int) else (0, c_wide(rtype))
        nid, nname = (name, "nullptr") if isinstance(name, int) else (0, c_wide(name))
        lines.append("  {%d, %s, %d, %s, %d, kRes%d, %d}," % (tid, tname, nid, nname, lang, n, len(data)))
    lines.append("  {0, nullptr, 0, nullptr, 0, nullptr, 0}};")
    lines.append('extern "C" __attribute__((visibility("default"), alias("QzModuleResourceTable"))) const QzResourceEntry')
    lines.append("    QzModuleResources[%d];" % count)
    text = "\n".join(lines) + "\n"
    # Leave an unchanged table alone, so that nothing recompiles.
    if os.path.exists(out):
        with open(out) as f:
            if f.read() == text:
                return
    with open(out, "w") as f:
        f.write(text)


def compile_all(rc, scripts, texts, deps=None, stripped=()):
    """The merged entries of every script; deps, when given, gets the files read.
    texts go framed as they are, stripped texts lose what the printer does not need."""
    deps = [] if deps is None else deps
    with tempfile.TemporaryDirectory() as work:
        include = []
        if texts or stripped:
            framed_dir = os.path.join(work, "texts")
            os.mkdir(framed_dir)
            include.append(framed_dir)
            for path, strip in [(p, False) for p in texts] + [(p, True) for p in stripped]:
                with open(path, "rb") as f:
                    try:
                        data = f.read()
                        framed = frame_text(psstrip.strip(data) if strip else data)
                    except (Error, psstrip.Error) as e:
                        raise Error("%s: %s" % (path, e))
                stem = os.path.splitext(os.path.basename(path))[0]
                with open(os.path.join(framed_dir, stem + ".pst"), "wb") as f:
                    f.write(framed)
                deps.append(os.path.abspath(path))
        entries = []
        for n, script in enumerate(scripts):
            try:
                entries += compile_script(rc, script, include, work, n)
            except Error as e:
                raise Error("%s: %s" % (script, e))
            dirs = [os.path.dirname(os.path.abspath(script))] + include
            deps.append(os.path.abspath(script))
            deps += [p for p in referenced_files(script, dirs) if not p.startswith(work)]
    # One entry per resource; scripts may share a string-table block.
    merged = []
    where = {}
    for rtype, name, lang, data in entries:
        key = (rtype, name, lang)
        if key not in where:
            where[key] = len(merged)
            merged.append((rtype, name, lang, data))
        elif rtype == RT_STRING:
            n = where[key]
            merged[n] = (rtype, name, lang, merge_blocks(merged[n][3], data, name))
        else:
            raise Error("resource %r of type %r defined twice" % (name, rtype))
    return merged


def build(args):
    deps = []
    entries = compile_all(args.rc, args.scripts, args.text, deps, args.strip_text)
    emit(entries, args.output)
    if args.depfile:
        deps.append(os.path.join(HERE, "rcinclude", "qzres.h"))
        deps.append(os.path.join(HERE, "psstrip.py"))
        with open(args.depfile, "w") as f:
            f.write("%s: %s\n" % (args.output, " ".join(d.replace(" ", "\\ ") for d in deps)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scripts", nargs="+")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--rc", default="llvm-rc")
    ap.add_argument("--text", action="append", default=[])
    ap.add_argument("--strip-text", action="append", default=[])
    ap.add_argument("--depfile")
    args = ap.parse_intermixed_args()
    try:
        build(args)
    except (Error, OSError) as e:
        sys.stderr.write("error: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
