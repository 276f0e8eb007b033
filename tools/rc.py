#!/usr/bin/env python3
"""Resource compiler: turns a resource script into a module's resource table.

The script is a small subset of the Windows resource-script language:

    LANGUAGE 1033                       // language of the resources that follow
    STRINGTABLE
    BEGIN
        800, "Job Finishing Player"     // C escapes: \\n \\t \\r \\\\ \\" \\0 \\xHH \\uHHHH; "" is a quote
    END
    6 259 "errhandler.bin"              // name type file: the file's bytes as they are
    1 259 PSTEXT "procset.ps"           // u16 text length, the text (CR LF line ends), a NUL
    AboutBox DIALOGDATA "about.bin"     // names and types may be identifiers
    7 RCDATA BEGIN 0x01, 0x02 END       // inline bytes

Types may be numbers, the usual keywords (RCDATA, BITMAP, ICON, ...), or
identifiers. Files are relative to the script's folder. Strings are grouped in
blocks of 16 counted UTF-16 strings, as LoadString expects.
"""
import argparse
import os
import re
import sys

TYPES = {
    "CURSOR": 1, "BITMAP": 2, "ICON": 3, "MENU": 4, "DIALOG": 5, "STRING": 6, "FONTDIR": 7, "FONT": 8,
    "ACCELERATOR": 9, "RCDATA": 10, "MESSAGETABLE": 11, "GROUP_CURSOR": 12, "GROUP_ICON": 14,
    "VERSION": 16, "HTML": 23, "MANIFEST": 24,
}

TOKEN = re.compile(r'\s*(?:(//[^\n]*)|("(?:[^"]|"")*")|(0[xX][0-9A-Fa-f]+|-?\d+)|([A-Za-z_][A-Za-z0-9_.#]*)|(,))', re.S)


class Error(Exception):
    pass


def tokenize(text):
    pos = 0
    out = []
    while pos < len(text):
        if text[pos].isspace():
            pos += 1
            continue
        m = TOKEN.match(text, pos)
        if not m:
            raise Error("unexpected text at offset %d: %r" % (pos, text[pos:pos + 20]))
        pos = m.end()
        if m.group(1):
            continue
        if m.group(2) is not None:
            out.append(("str", m.group(2)))
        elif m.group(3) is not None:
            out.append(("num", int(m.group(3), 0)))
        elif m.group(4) is not None:
            out.append(("id", m.group(4)))
        else:
            out.append((",", ","))
    return out


def unescape(literal):
    body = literal[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"' and i + 1 < len(body) and body[i + 1] == '"':
            out.append('"')
            i += 2
        elif c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            simple = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "0": "\0", "a": "\a"}
            if n == "x":
                m = re.match(r"[0-9A-Fa-f]{1,4}", body[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
            elif n == "u":
                out.append(chr(int(body[i + 2:i + 6], 16)))
                i += 6
            elif n in simple:
                out.append(simple[n])
                i += 2
            else:
                out.append(n)
                i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def utf16(s):
    return s.encode("utf-16-le")


def parse(path, deps):
    text = open(path, encoding="utf-8").read()
    base = os.path.dirname(os.path.abspath(path))
    toks = tokenize(text)
    i = 0
    language = 1033
    strings = {}  # (language, id) -> text
    entries = []  # (type, name, language, bytes)

    def take():
        nonlocal i
        if i >= len(toks):
            raise Error("unexpected end of script")
        t = toks[i]
        i += 1
        return t

    def key(tok):
        kind, value = tok
        if kind == "num":
            return value
        if kind == "id":
            return value.upper()
        return unescape(value).upper()

    while i < len(toks):
        t = take()
        if t == ("id", "LANGUAGE"):
            language = take()[1]
            if i < len(toks) and toks[i][0] == ",":
                i += 1
                sub = take()[1]
                language = language | (sub << 10)
            continue
        if t == ("id", "STRINGTABLE"):
            if take() != ("id", "BEGIN"):
                raise Error("STRINGTABLE needs BEGIN")
            while toks[i] != ("id", "END"):
                sid = take()
                if sid[0] != "num":
                    raise Error("string id expected, got %r" % (sid,))
                if toks[i][0] == ",":
                    i += 1
                s = take()
                if s[0] != "str":
                    raise Error("string expected after id %d" % sid[1])
                text_value = unescape(s[1])
                # Adjacent literals concatenate.
                while i < len(toks) and toks[i][0] == "str":
                    text_value += unescape(take()[1])
                if (language, sid[1]) in strings:
                    raise Error("string %d defined twice" % sid[1])
                strings[(language, sid[1])] = text_value
            i += 1
            continue
        name = key(t)
        rtype_tok = take()
        rtype = TYPES.get(rtype_tok[1].upper(), None) if rtype_tok[0] == "id" else None
        if rtype is None:
            rtype = key(rtype_tok)
        src = take()
        pstext = False
        if src == ("id", "PSTEXT"):
            pstext = True
            src = take()
        if src[0] == "str":
            fname = os.path.join(base, unescape(src[1]))
            deps.append(fname)
            data = open(fname, "rb").read()
            if pstext:
                # PostScript text travels with CR LF line ends.
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                if len(data) > 0xFFFF:
                    raise Error("%s: text longer than 65535 bytes" % fname)
                data = len(data).to_bytes(2, "little") + data + b"\0"
        elif src == ("id", "BEGIN"):
            data = bytearray()
            while toks[i] != ("id", "END"):
                v = take()
                if v[0] == "num":
                    data.append(v[1] & 0xFF)
                elif v[0] == "str":
                    data += unescape(v[1]).encode("latin-1")
            i += 1
            data = bytes(data)
        else:
            raise Error("file name or BEGIN expected for resource %r" % (name,))
        entries.append((rtype, name, language, data))

    blocks = {}
    for (lang, sid), s in strings.items():
        blocks.setdefault((lang, (sid >> 4) + 1), [""] * 16)[sid & 15] = s
    for (lang, block), texts in sorted(blocks.items()):
        data = b""
        for s in texts:
            enc = utf16(s)
            data += (len(enc) // 2).to_bytes(2, "little") + enc
        entries.append((6, block, lang, data))
    return entries


def c_wide(s):
    return "u\"" + "".join(c if (c.isalnum() or c in " _-.") else "\\x%04x\" u\"" % ord(c) for c in s) + "\""


def emit(entries, out):
    lines = ["// Generated by tools/rc.py. Do not edit.", "#include <qz/exports.h>", ""]
    for n, (_, _, _, data) in enumerate(entries):
        body = ",".join(str(b) for b in data) if data else "0"
        lines.append("static const BYTE kRes%d[] = {%s};" % (n, body))
    lines.append("")
    lines.append('extern "C" __attribute__((visibility("default"))) const QzResourceEntry QzModuleResources[] = {')
    for n, (rtype, name, lang, data) in enumerate(entries):
        tid, tname = (rtype, "nullptr") if isinstance(rtype, int) else (0, c_wide(rtype))
        nid, nname = (name, "nullptr") if isinstance(name, int) else (0, c_wide(name))
        lines.append("  {%d, %s, %d, %s, %d, kRes%d, %d}," % (tid, tname, nid, nname, lang, n, len(data)))
    lines.append("  {0, nullptr, 0, nullptr, 0, nullptr, 0}};")
    open(out, "w").write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scripts", nargs="+")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--depfile")
    args = ap.parse_args()
    deps = []
    entries = []
    for script in args.scripts:
        try:
            entries += parse(script, deps)
        except (Error, OSError) as e:
            sys.stderr.write("%s: error: %s\n" % (script, e))
            return 1
    seen = set()
    for rtype, name, lang, _ in entries:
        if (rtype, name, lang) in seen:
            sys.stderr.write("error: resource %r of type %r defined twice\n" % (name, rtype))
            return 1
        seen.add((rtype, name, lang))
    emit(entries, args.output)
    if args.depfile:
        with open(args.depfile, "w") as f:
            f.write("%s: %s\n" % (args.output, " ".join(d.replace(" ", "\\ ") for d in deps)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
