#!/usr/bin/env python3
"""Strips the bytes a printer does not need from PostScript text: comments, the
indentation of lines, trailing blanks and empty lines.

    psstrip.py IN.ps [-o OUT.ps]

It reads the text as PostScript does: a string literal (with its nested parentheses
and escapes, across lines) and an ASCII85 string are kept whole, so a percent sign
or a blank inside one stays; a hexadecimal string keeps its digits and line ends
(its blanks mean nothing); a "%" outside them starts a comment. Lines that begin with "%%" or "%!" are document-structuring comments and
are kept as they are. Line ends stay where code needs them; every other line
(empty, or only a comment) goes.

The build runs it on the procedure sets when the resources are compiled; texts used
as printf formats are not passed through it ("%d" is no comment there).
"""
import argparse
import sys


class Error(Exception):
    pass


def strip(data):
    """The stripped text (bytes in, bytes out); line ends become LF."""
    src = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    out = bytearray()
    line = bytearray()  # the current output line, before its line end
    n = len(src)
    i = 0
    at_start = True  # only blanks seen since the line began

    def end_line():
        nonlocal line
        while line and line[-1] in b" \t":
            line.pop()
        if line:
            out.extend(line)
            out.append(0x0A)
        line = bytearray()

    while i < n:
        c = src[i]
        if at_start:
            if c in b" \t\f":
                i += 1
                continue
            if c == 0x0A:  # an empty line
                i += 1
                continue
            if src.startswith(b"%%", i) or src.startswith(b"%!", i):
                end = src.find(b"\n", i)
                end = n if end < 0 else end
                line.extend(src[i:end])
                end_line()
                i = end + 1
                continue
            at_start = False
        if c == 0x0A:
            end_line()
            at_start = True
            i += 1
        elif c == ord("%"):
            end = src.find(b"\n", i)
            i = n if end < 0 else end  # the line end itself closes the line
        elif c == ord("("):
            j = string_end(src, i)
            line.extend(src[i:j])
            i = j
        elif src.startswith(b"<~", i):
            j = src.find(b"~>", i + 2)
            if j < 0:
                raise Error("unterminated ASCII85 string at byte %d" % i)
            line.extend(src[i:j + 2])
            i = j + 2
        elif src.startswith(b"<<", i):
            line.extend(b"<<")
            i += 2
        elif c == ord("<"):
            j = src.find(b">", i + 1)
            if j < 0:
                raise Error("unterminated hexadecimal string at byte %d" % i)
            # Blanks inside a hexadecimal string mean nothing: its lines lose their
            # indentation too, and keep their line ends.
            pieces = src[i:j + 1].split(b"\n")
            line.extend(b"\n".join([pieces[0].rstrip(b" \t")] + [p.strip(b" \t") for p in pieces[1:-1]] +
                                   ([pieces[-1].lstrip(b" \t")] if len(pieces) > 1 else [])))
            i = j + 1
        else:
            line.append(c)
            i += 1
    end_line()
    return bytes(out)


def string_end(src, i):
    """The position after the string literal that opens at i."""
    depth = 0
    j = i
    n = len(src)
    while j < n:
        c = src[j]
        if c == ord("\\"):
            j += 2
            continue
        if c == ord("("):
            depth += 1
        elif c == ord(")"):
            depth -= 1
            if depth == 0:
                return j + 1
        j += 1
    raise Error("unterminated string literal at byte %d" % i)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("input")
    ap.add_argument("-o", "--output")
    args = ap.parse_args()
    try:
        with open(args.input, "rb") as f:
            result = strip(f.read())
    except (Error, OSError) as e:
        sys.stderr.write("error: %s: %s\n" % (args.input, e))
        return 1
    if args.output:
        with open(args.output, "wb") as f:
            f.write(result)
    else:
        sys.stdout.buffer.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
