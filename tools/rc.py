#!/usr/bin/env python3
"""Resource compiler: turns a resource script into a module's resource table.

The script is a subset of the Windows resource-script language:

    LANGUAGE 1033                       // language of the resources that follow
    STRINGTABLE
    BEGIN
        800, "Job Finishing Player"     // C escapes: \\n \\t \\r \\\\ \\" \\0 \\xHH \\uHHHH; "" is a quote
    END
    6 259 "errhandler.bin"              // name type file: the file's bytes as they are
    1 259 PSTEXT "procset.ps"           // u16 text length, the text (CR LF line ends), a NUL
    AboutBox DIALOGDATA "about.bin"     // names and types may be identifiers
    7 RCDATA BEGIN 0x01, 0x02 END       // inline bytes
    700 ICON "app.ico"                  // RT_ICON images and their RT_GROUP_ICON
    19000 CURSOR "hover.cur"            // RT_CURSOR images and their RT_GROUP_CURSOR
    11000 BITMAP "logo.bmp"             // the bitmap without its file header
    300 MENU BEGIN MENUITEM "&Hints", 301 END
    1 VERSIONINFO FILEVERSION 1,0,0,0 ... BEGIN BLOCK "StringFileInfo" ... END
    1000 DIALOGEX 0, 0, 252, 218        // DIALOG and DIALOGEX templates (DLGTEMPLATE[EX])
    STYLE DS_SETFONT | WS_CHILD
    CAPTION "#7000"
    FONT 8, "MS Shell Dlg"
    BEGIN
        LTEXT "&Name:", 1001, 7, 7, 50, 8
        CONTROL "", 1002, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 7, 20, 50, 10
    END

Types may be numbers, the usual keywords (RCDATA, BITMAP, ICON, ...), or
identifiers. Files are relative to the script's folder. Strings are grouped in
blocks of 16 counted UTF-16 strings, as LoadString expects. Binary layouts are
those the Windows resource compiler writes.
"""
import argparse
import os
import re
import struct
import sys

TYPES = {
    "CURSOR": 1, "BITMAP": 2, "ICON": 3, "MENU": 4, "DIALOG": 5, "STRING": 6, "FONTDIR": 7, "FONT": 8,
    "ACCELERATOR": 9, "RCDATA": 10, "MESSAGETABLE": 11, "GROUP_CURSOR": 12, "GROUP_ICON": 14,
    "VERSION": 16, "HTML": 23, "MANIFEST": 24,
}
RT_CURSOR, RT_BITMAP, RT_ICON, RT_MENU, RT_DIALOG = 1, 2, 3, 4, 5
RT_GROUP_CURSOR, RT_GROUP_ICON, RT_VERSION = 12, 14, 16

# Style and flag names a script may use.
CONSTANTS = {
    # window styles
    "WS_OVERLAPPED": 0, "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_MINIMIZE": 0x20000000,
    "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000, "WS_CLIPSIBLINGS": 0x04000000,
    "WS_CLIPCHILDREN": 0x02000000, "WS_MAXIMIZE": 0x01000000, "WS_CAPTION": 0x00C00000,
    "WS_BORDER": 0x00800000, "WS_DLGFRAME": 0x00400000, "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000,
    "WS_SYSMENU": 0x00080000, "WS_THICKFRAME": 0x00040000, "WS_GROUP": 0x00020000, "WS_TABSTOP": 0x00010000,
    "WS_MINIMIZEBOX": 0x00020000, "WS_MAXIMIZEBOX": 0x00010000, "WS_POPUPWINDOW": 0x80880000,
    # extended window styles
    "WS_EX_DLGMODALFRAME": 0x1, "WS_EX_NOPARENTNOTIFY": 0x4, "WS_EX_TOPMOST": 0x8, "WS_EX_ACCEPTFILES": 0x10,
    "WS_EX_TRANSPARENT": 0x20, "WS_EX_MDICHILD": 0x40, "WS_EX_TOOLWINDOW": 0x80, "WS_EX_WINDOWEDGE": 0x100,
    "WS_EX_CLIENTEDGE": 0x200, "WS_EX_CONTEXTHELP": 0x400, "WS_EX_RIGHT": 0x1000, "WS_EX_RTLREADING": 0x2000,
    "WS_EX_LEFTSCROLLBAR": 0x4000, "WS_EX_CONTROLPARENT": 0x10000, "WS_EX_STATICEDGE": 0x20000,
    "WS_EX_APPWINDOW": 0x40000,
    # dialog styles
    "DS_ABSALIGN": 0x1, "DS_SYSMODAL": 0x2, "DS_3DLOOK": 0x4, "DS_FIXEDSYS": 0x8, "DS_NOFAILCREATE": 0x10,
    "DS_LOCALEDIT": 0x20, "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80, "DS_NOIDLEMSG": 0x100,
    "DS_SETFOREGROUND": 0x200, "DS_CONTROL": 0x400, "DS_CENTER": 0x800, "DS_CENTERMOUSE": 0x1000,
    "DS_CONTEXTHELP": 0x2000, "DS_SHELLFONT": 0x48,
    # buttons
    "BS_PUSHBUTTON": 0x0, "BS_DEFPUSHBUTTON": 0x1, "BS_CHECKBOX": 0x2, "BS_AUTOCHECKBOX": 0x3,
    "BS_RADIOBUTTON": 0x4, "BS_3STATE": 0x5, "BS_AUTO3STATE": 0x6, "BS_GROUPBOX": 0x7, "BS_USERBUTTON": 0x8,
    "BS_AUTORADIOBUTTON": 0x9, "BS_OWNERDRAW": 0xB, "BS_LEFTTEXT": 0x20, "BS_TEXT": 0x0, "BS_ICON": 0x40,
    "BS_BITMAP": 0x80, "BS_LEFT": 0x100, "BS_RIGHT": 0x200, "BS_CENTER": 0x300, "BS_TOP": 0x400,
    "BS_BOTTOM": 0x800, "BS_VCENTER": 0xC00, "BS_PUSHLIKE": 0x1000, "BS_MULTILINE": 0x2000,
    "BS_NOTIFY": 0x4000, "BS_FLAT": 0x8000,
    # edits
    "ES_LEFT": 0x0, "ES_CENTER": 0x1, "ES_RIGHT": 0x2, "ES_MULTILINE": 0x4, "ES_UPPERCASE": 0x8,
    "ES_LOWERCASE": 0x10, "ES_PASSWORD": 0x20, "ES_AUTOVSCROLL": 0x40, "ES_AUTOHSCROLL": 0x80,
    "ES_NOHIDESEL": 0x100, "ES_OEMCONVERT": 0x400, "ES_READONLY": 0x800, "ES_WANTRETURN": 0x1000,
    "ES_NUMBER": 0x2000,
    # statics
    "SS_LEFT": 0x0, "SS_CENTER": 0x1, "SS_RIGHT": 0x2, "SS_ICON": 0x3, "SS_BLACKRECT": 0x4,
    "SS_GRAYRECT": 0x5, "SS_WHITERECT": 0x6, "SS_BLACKFRAME": 0x7, "SS_GRAYFRAME": 0x8,
    "SS_WHITEFRAME": 0x9, "SS_USERITEM": 0xA, "SS_SIMPLE": 0xB, "SS_LEFTNOWORDWRAP": 0xC,
    "SS_OWNERDRAW": 0xD, "SS_BITMAP": 0xE, "SS_ENHMETAFILE": 0xF, "SS_ETCHEDHORZ": 0x10,
    "SS_ETCHEDVERT": 0x11, "SS_ETCHEDFRAME": 0x12, "SS_NOPREFIX": 0x80, "SS_NOTIFY": 0x100,
    "SS_CENTERIMAGE": 0x200, "SS_RIGHTJUST": 0x400, "SS_REALSIZEIMAGE": 0x800, "SS_SUNKEN": 0x1000,
    # combo boxes
    "CBS_SIMPLE": 0x1, "CBS_DROPDOWN": 0x2, "CBS_DROPDOWNLIST": 0x3, "CBS_OWNERDRAWFIXED": 0x10,
    "CBS_OWNERDRAWVARIABLE": 0x20, "CBS_AUTOHSCROLL": 0x40, "CBS_OEMCONVERT": 0x80, "CBS_SORT": 0x100,
    "CBS_HASSTRINGS": 0x200, "CBS_NOINTEGRALHEIGHT": 0x400, "CBS_DISABLENOSCROLL": 0x800,
    # list boxes
    "LBS_NOTIFY": 0x1, "LBS_SORT": 0x2, "LBS_NOREDRAW": 0x4, "LBS_MULTIPLESEL": 0x8,
    "LBS_OWNERDRAWFIXED": 0x10, "LBS_OWNERDRAWVARIABLE": 0x20, "LBS_HASSTRINGS": 0x40,
    "LBS_USETABSTOPS": 0x80, "LBS_NOINTEGRALHEIGHT": 0x100, "LBS_MULTICOLUMN": 0x200,
    "LBS_WANTKEYBOARDINPUT": 0x400, "LBS_EXTENDEDSEL": 0x800, "LBS_DISABLENOSCROLL": 0x1000,
    "LBS_NODATA": 0x2000, "LBS_STANDARD": 0xA00003,
    # scroll bars
    "SBS_HORZ": 0x0, "SBS_VERT": 0x1,
    # version information
    "VS_FF_DEBUG": 0x1, "VS_FF_PRERELEASE": 0x2, "VS_FF_PATCHED": 0x4, "VS_FF_PRIVATEBUILD": 0x8,
    "VS_FF_INFOINFERRED": 0x10, "VS_FF_SPECIALBUILD": 0x20, "VS_FFI_FILEFLAGSMASK": 0x3F,
    "VOS_NT_WINDOWS32": 0x40004, "VOS__WINDOWS32": 0x4, "VOS_NT": 0x40000, "VOS_UNKNOWN": 0,
    "VFT_UNKNOWN": 0, "VFT_APP": 1, "VFT_DLL": 2, "VFT_DRV": 3, "VFT_FONT": 4, "VFT2_UNKNOWN": 0,
    "VFT2_DRV_PRINTER": 1,
}

# The predefined window classes, written as 0xFFFF and an atom.
CLASS_ATOMS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82, "LISTBOX": 0x83, "SCROLLBAR": 0x84, "COMBOBOX": 0x85}

WS_CHILD_VISIBLE = 0x50000000
WS_TABSTOP, WS_GROUP, WS_BORDER, WS_VSCROLL = 0x10000, 0x20000, 0x800000, 0x200000

# Control shorthands: class, default style, whether the statement has a text.
SHORTHANDS = {
    "LTEXT": ("STATIC", 0x0 | WS_GROUP, True),
    "RTEXT": ("STATIC", 0x2 | WS_GROUP, True),
    "CTEXT": ("STATIC", 0x1 | WS_GROUP, True),
    "ICON": ("STATIC", 0x3, True),
    "PUSHBUTTON": ("BUTTON", 0x0 | WS_TABSTOP, True),
    "DEFPUSHBUTTON": ("BUTTON", 0x1 | WS_TABSTOP, True),
    "CHECKBOX": ("BUTTON", 0x2 | WS_TABSTOP, True),
    "AUTOCHECKBOX": ("BUTTON", 0x3 | WS_TABSTOP, True),
    "STATE3": ("BUTTON", 0x5 | WS_TABSTOP, True),
    "AUTO3STATE": ("BUTTON", 0x6 | WS_TABSTOP, True),
    "RADIOBUTTON": ("BUTTON", 0x4 | WS_TABSTOP, True),
    "AUTORADIOBUTTON": ("BUTTON", 0x9 | WS_TABSTOP, True),
    "GROUPBOX": ("BUTTON", 0x7, True),
    "PUSHBOX": ("BUTTON", 0xA | WS_TABSTOP, True),
    "EDITTEXT": ("EDIT", 0x0 | WS_BORDER | WS_TABSTOP, False),
    "COMBOBOX": ("COMBOBOX", 0x1 | WS_TABSTOP, False),
    "LISTBOX": ("LISTBOX", 0x1 | WS_BORDER | WS_VSCROLL, False),
    "SCROLLBAR": ("SCROLLBAR", 0x0, False),
}

MENU_OPTIONS = {"GRAYED": 0x1, "INACTIVE": 0x2, "CHECKED": 0x8, "MENUBARBREAK": 0x20, "MENUBREAK": 0x40,
                "HELP": 0x4000}
MF_POPUP, MF_END = 0x10, 0x80

TOKEN = re.compile(
    r'\s*(?:(//[^\n]*|/\*.*?\*/)|([Ll]?"(?:[^"]|"")*")|(0[xX][0-9A-Fa-f]+[Ll]?|-?\d+[Ll]?)'
    r'|([A-Za-z_][A-Za-z0-9_.#]*)|([,|{}()+~-]))', re.S)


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
            raise Error("unexpected text at line %d: %r" % (text.count("\n", 0, pos) + 1, text[pos:pos + 20]))
        pos = m.end()
        if m.group(1):
            continue
        if m.group(2) is not None:
            s = m.group(2)
            out.append(("str", s[1:] if s[0] in "Ll" else s))
        elif m.group(3) is not None:
            out.append(("num", int(m.group(3).rstrip("Ll"), 0)))
        elif m.group(4) is not None:
            out.append(("id", m.group(4)))
        else:
            out.append((m.group(5), m.group(5)))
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
                if not m:
                    raise Error("\\x without hex digits in %s" % literal)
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


def read_file(path, mode="rb"):
    with open(path, mode, **({"encoding": "utf-8"} if "b" not in mode else {})) as f:
        return f.read()


def utf16(s):
    return s.encode("utf-16-le")


def utf16z(s):
    return utf16(s) + b"\0\0"


def pad4(buf):
    while len(buf) % 4:
        buf += b"\0"


def sz_or_ord(value):
    """A name field of a template: 0xFFFF and an ordinal, or a zero-terminated string."""
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value & 0xFFFF)
    return utf16z(value)


# ---------------------------------------------------------------------------
# Binary layouts

def dialog_bytes(d):
    """DLGTEMPLATE (or DLGTEMPLATEEX) with its DLGITEMTEMPLATEs, as rc writes it."""
    ex = d["ex"]
    out = bytearray()
    if ex:
        out += struct.pack("<HHIIIHhhhh", 1, 0xFFFF, d["helpid"], d["exstyle"], d["style"], len(d["controls"]),
                           *d["rect"])
    else:
        out += struct.pack("<IIHhhhh", d["style"], d["exstyle"], len(d["controls"]), *d["rect"])
    out += sz_or_ord(d["menu"]) if d["menu"] is not None else b"\0\0"
    out += sz_or_ord(d["class"]) if d["class"] is not None else b"\0\0"
    out += utf16z(d["caption"])
    if d["style"] & 0x40:  # DS_SETFONT
        size, face, weight, italic, charset = d["font"]
        out += struct.pack("<H", size)
        if ex:
            out += struct.pack("<HBB", weight, italic, charset)
        out += utf16z(face)
    for c in d["controls"]:
        pad4(out)
        if ex:
            out += struct.pack("<IIIhhhhI", c["helpid"], c["exstyle"], c["style"], *c["rect"], c["id"] & 0xFFFFFFFF)
        else:
            out += struct.pack("<IIhhhhH", c["style"], c["exstyle"], *c["rect"], c["id"] & 0xFFFF)
        cls = c["class"]
        out += sz_or_ord(CLASS_ATOMS.get(cls.upper(), cls) if isinstance(cls, str) else cls)
        out += sz_or_ord(c["text"])
        data = c["data"]
        out += struct.pack("<H", len(data))
        out += data
    return bytes(out)


def menu_bytes(items):
    """MENUHEADER and the item tree; MF_END marks the last item of each level."""
    out = bytearray(struct.pack("<HH", 0, 0))

    def level(entries):
        for n, e in enumerate(entries):
            flags = e["flags"] | (MF_END if n == len(entries) - 1 else 0)
            if e["popup"] is not None:
                out.extend(struct.pack("<H", flags | MF_POPUP) + utf16z(e["text"]))
                level(e["popup"])
            else:
                out.extend(struct.pack("<HH", flags, e["id"] & 0xFFFF) + utf16z(e["text"]))

    level(items)
    return bytes(out)


def version_node(key, value, children):
    """One VS_VERSIONINFO node: wLength, wValueLength, wType, key, value, children (each DWORD-aligned).
    value is None, a text (wType 1, length in characters with the NUL) or bytes (wType 0)."""
    if value is None:
        vbytes, vlen, vtype = b"", 0, 1
    elif isinstance(value, str):
        vbytes, vlen, vtype = utf16z(value), len(value) + 1, 1
    else:
        vbytes, vlen, vtype = bytes(value), len(value), 0
    body = bytearray(struct.pack("<HHH", 0, vlen, vtype))
    body += utf16z(key)
    pad4(body)
    body += vbytes
    for child in children:
        pad4(body)
        body += child
    struct.pack_into("<H", body, 0, len(body))
    return bytes(body)


def version_bytes(fixed, blocks):
    ffi = struct.pack("<13I", 0xFEEF04BD, 0x00010000,
                      (fixed["FILEVERSION"][0] << 16) | fixed["FILEVERSION"][1],
                      (fixed["FILEVERSION"][2] << 16) | fixed["FILEVERSION"][3],
                      (fixed["PRODUCTVERSION"][0] << 16) | fixed["PRODUCTVERSION"][1],
                      (fixed["PRODUCTVERSION"][2] << 16) | fixed["PRODUCTVERSION"][3],
                      fixed["FILEFLAGSMASK"], fixed["FILEFLAGS"], fixed["FILEOS"], fixed["FILETYPE"],
                      fixed["FILESUBTYPE"], 0, 0)

    def build(node):
        kind, key, payload = node
        if kind == "block":
            return version_node(key, None, [build(n) for n in payload])
        return version_node(key, payload, [])

    return version_node("VS_VERSION_INFO", ffi, [build(b) for b in blocks])


def read_icon_file(path, cursor):
    """The images of a .ico or .cur file: [(width, height, colours, planes/hotspot x, bits/hotspot y, data)]."""
    data = read_file(path)
    if len(data) < 6:
        raise Error("%s: too short for an icon directory" % path)
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != (2 if cursor else 1) or count == 0:
        raise Error("%s: not a %s file" % (path, "cursor" if cursor else "icon"))
    if 6 + 16 * count > len(data):
        raise Error("%s: directory runs past the end of the file" % path)
    images = []
    for n in range(count):
        w, h, colours, _, a, b, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * n)
        if offset + size > len(data) or size < 40:
            raise Error("%s: image %d lies outside the file" % (path, n))
        images.append((w, h, colours, a, b, data[offset:offset + size]))
    return images


# ---------------------------------------------------------------------------
# Script parser

class Parser:
    def __init__(self, path, deps, counters):
        self.path = path
        self.base = os.path.dirname(os.path.abspath(path))
        self.deps = deps
        self.counters = counters  # next image ids of RT_ICON and RT_CURSOR, shared by all scripts
        self.toks = tokenize(read_file(path, "r"))
        self.i = 0
        self.language = 1033
        self.strings = {}
        self.entries = []

    # token helpers
    def peek(self, n=0):
        return self.toks[self.i + n] if self.i + n < len(self.toks) else (None, None)

    def take(self):
        if self.i >= len(self.toks):
            raise Error("unexpected end of script")
        t = self.toks[self.i]
        self.i += 1
        return t

    def at(self, *words):
        kind, value = self.peek()
        return kind == "id" and value.upper() in words

    def comma(self):
        if self.peek()[0] == ",":
            self.i += 1

    def begin(self, what):
        t = self.take()
        if t not in (("id", "BEGIN"), ("{", "{")):
            raise Error("%s needs BEGIN, got %r" % (what, t[1]))

    def is_end(self):
        return self.peek() in (("id", "END"), ("}", "}"))

    def end(self):
        if not self.is_end():
            raise Error("END expected, got %r" % (self.peek()[1],))
        self.i += 1

    def string(self, what):
        t = self.take()
        if t[0] != "str":
            raise Error("%s: text expected, got %r" % (what, t[1]))
        s = unescape(t[1])
        while self.peek()[0] == "str":  # adjacent literals concatenate
            s += unescape(self.take()[1])
        return s

    def number(self, what):
        """A number expression: terms joined by |, + or -, with names from CONSTANTS."""
        value = self.term(what)
        while self.peek()[0] in ("|", "+", "-"):
            op = self.peek()[0]
            self.i += 1
            t = self.term(what)
            value = value | t if op == "|" else value + t if op == "+" else value - t
        return value

    def term(self, what):
        t = self.take()
        if t[0] == "num":
            return t[1]
        if t[0] == "id" and t[1].upper() in CONSTANTS:
            return CONSTANTS[t[1].upper()]
        if t[0] == "(":
            v = self.number(what)
            if self.take()[0] != ")":
                raise Error("%s: ) expected" % what)
            return v
        if t[0] == "~":
            return ~self.term(what) & 0xFFFFFFFF
        if t[0] == "-":
            return -self.term(what)
        raise Error("%s: number expected, got %r" % (what, t[1]))

    def style(self, what):
        """A style expression: returns (bits set, bits cleared by NOT)."""
        set_bits, cleared = 0, 0
        while True:
            if self.at("NOT"):
                self.i += 1
                bits = self.term(what)
                cleared |= bits
                set_bits &= ~bits
            else:
                set_bits |= self.term(what)
            if self.peek()[0] != "|":
                return set_bits & 0xFFFFFFFF, cleared
            self.i += 1

    def numbers_follow(self):
        kind, value = self.peek()
        return kind in ("num", "(", "~", "-") or kind == "id" and (value.upper() in CONSTANTS or value.upper() == "NOT")

    def key(self, tok):
        kind, value = tok
        if kind == "num":
            return value
        if kind == "id":
            return value.upper()
        return unescape(value).upper()

    def file_bytes(self, what):
        t = self.take()
        if t[0] != "str":
            raise Error("%s: file name expected" % what)
        fname = os.path.join(self.base, unescape(t[1]))
        self.deps.append(fname)
        return fname, read_file(fname)

    def add(self, rtype, name, data):
        self.entries.append((rtype, name, self.language, bytes(data)))

    # statements
    def parse(self):
        while self.i < len(self.toks):
            t = self.take()
            if t == ("id", "LANGUAGE"):
                self.language = self.take()[1]
                if self.peek()[0] == ",":
                    self.i += 1
                    self.language |= self.take()[1] << 10
                continue
            if t == ("id", "STRINGTABLE"):
                self.stringtable()
                continue
            name = self.key(t)
            rtype_tok = self.take()
            word = rtype_tok[1].upper() if rtype_tok[0] == "id" else None
            if word in ("DIALOG", "DIALOGEX"):
                self.add(RT_DIALOG, name, dialog_bytes(self.dialog(name, word == "DIALOGEX")))
            elif word == "MENU":
                self.add(RT_MENU, name, menu_bytes(self.menu_block("menu %r" % (name,))))
            elif word == "VERSIONINFO":
                self.add(RT_VERSION, name, self.versioninfo())
            elif word in ("ICON", "CURSOR") and self.peek()[0] == "str":
                self.icon_group(name, word == "CURSOR")
            elif word == "BITMAP" and self.peek()[0] == "str":
                fname, data = self.file_bytes("bitmap %r" % (name,))
                if len(data) < 14 + 40 or data[:2] != b"BM":
                    raise Error("%s: not a bitmap file" % fname)
                self.add(RT_BITMAP, name, data[14:])
            else:
                rtype = TYPES.get(word) if word else None
                if rtype is None:
                    rtype = self.key(rtype_tok)
                self.raw(rtype, name)
        blocks = {}
        for (lang, sid), s in self.strings.items():
            blocks.setdefault((lang, (sid >> 4) + 1), [""] * 16)[sid & 15] = s
        for (lang, block), texts in sorted(blocks.items()):
            data = b""
            for s in texts:
                enc = utf16(s)
                data += (len(enc) // 2).to_bytes(2, "little") + enc
            self.entries.append((6, block, lang, data))
        return self.entries

    def stringtable(self):
        self.begin("STRINGTABLE")
        while not self.is_end():
            sid = self.take()
            if sid[0] != "num":
                raise Error("string id expected, got %r" % (sid[1],))
            self.comma()
            text = self.string("string %d" % sid[1])
            if not 0 <= sid[1] <= 0xFFFF:
                raise Error("string id %d out of range" % sid[1])
            if (self.language, sid[1]) in self.strings:
                raise Error("string %d defined twice" % sid[1])
            self.strings[(self.language, sid[1])] = text
        self.end()

    def raw(self, rtype, name):
        src = self.take()
        pstext = False
        if src == ("id", "PSTEXT"):
            pstext = True
            src = self.take()
        if src[0] == "str":
            fname = os.path.join(self.base, unescape(src[1]))
            self.deps.append(fname)
            data = read_file(fname)
            if pstext:
                # PostScript text travels with CR LF line ends.
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                if len(data) > 0xFFFF:
                    raise Error("%s: text longer than 65535 bytes" % fname)
                data = len(data).to_bytes(2, "little") + data + b"\0"
        elif src in (("id", "BEGIN"), ("{", "{")):
            data = bytearray()
            while not self.is_end():
                v = self.take()
                if v[0] == "num":
                    data.append(v[1] & 0xFF)
                elif v[0] == "str":
                    data += unescape(v[1]).encode("latin-1")
            self.i += 1
            data = bytes(data)
        else:
            raise Error("file name or BEGIN expected for resource %r" % (name,))
        self.add(rtype, name, data)

    def icon_group(self, name, cursor):
        fname, _ = self.file_bytes("icon %r" % (name,))
        images = read_icon_file(fname, cursor)
        group = bytearray(struct.pack("<HHH", 0, 2 if cursor else 1, len(images)))
        kind = RT_CURSOR if cursor else RT_ICON
        for w, h, colours, a, b, data in images:
            image_id = self.counters[kind]
            self.counters[kind] += 1
            bits = struct.unpack_from("<H", data, 14)[0]
            if cursor:
                # RT_CURSOR: the hot spot, then the image; the group gives the doubled DIB height.
                payload = struct.pack("<HH", a, b) + data
                group += struct.pack("<HHHHIH", w or 256, 2 * (h or 256), 1, bits, len(payload), image_id)
            else:
                payload = data
                group += struct.pack("<BBBBHHIH", w, h, colours, 0, a or 1, b or bits, len(payload), image_id)
            self.add(kind, image_id, payload)
        self.add(RT_GROUP_CURSOR if cursor else RT_GROUP_ICON, name, group)

    def dialog(self, name, ex):
        what = "dialog %r" % (name,)
        rect = []
        for n in range(4):
            rect.append(self.number(what))
            self.comma()
        helpid = 0
        if ex and self.numbers_follow():
            helpid = self.number(what)
        d = {"ex": ex, "rect": rect, "helpid": helpid, "style": 0x80880000, "exstyle": 0, "menu": None,
             "class": None, "caption": "", "font": None, "controls": []}
        style_given = None
        caption = False
        while not self.at("BEGIN") and self.peek()[0] != "{":
            word = self.take()
            w = word[1].upper() if word[0] == "id" else None
            if w == "STYLE":
                s, c = self.style(what)
                style_given = (s, c)
            elif w == "EXSTYLE":
                d["exstyle"] = self.style(what)[0]
            elif w == "CAPTION":
                d["caption"] = self.string(what)
                caption = True
            elif w == "FONT":
                size = self.number(what)
                self.comma()
                face = self.string(what)
                extra = []
                while self.peek()[0] == ",":
                    self.i += 1
                    extra.append(self.number(what))
                weight, italic, charset = (extra + [0, 0, 1])[:3] if ex else (0, 0, 1)
                d["font"] = (size, face, weight, italic, charset)
            elif w == "MENU":
                t = self.take()
                d["menu"] = t[1] if t[0] == "num" else self.key(t)
            elif w == "CLASS":
                t = self.take()
                d["class"] = t[1] if t[0] == "num" else unescape(t[1]) if t[0] == "str" else t[1]
            elif w in ("LANGUAGE",):
                self.take()
                self.comma()
                self.take()
            elif w in ("VERSION", "CHARACTERISTICS"):
                self.take()
            else:
                raise Error("%s: unknown statement %r" % (what, word[1]))
        if style_given is not None:
            d["style"] = style_given[0]
        if caption:
            d["style"] |= 0x00C00000  # WS_CAPTION
        if d["font"] is not None:
            d["style"] |= 0x40  # DS_SETFONT
        elif d["style"] & 0x40:
            raise Error("%s: DS_SETFONT without FONT" % what)
        self.begin(what)
        ids = set()
        while not self.is_end():
            c = self.control(what, ex)
            if c["id"] not in (-1, 0xFFFF, 0xFFFFFFFF) and c["id"] in ids:
                raise Error("%s: control id %d used twice" % (what, c["id"]))
            ids.add(c["id"])
            d["controls"].append(c)
        self.end()
        return d

    def control_text(self, what):
        t = self.peek()
        if t[0] == "str":
            return self.string(what)
        if t[0] == "num":
            self.i += 1
            return t[1]
        if t[0] == "id":  # an icon or bitmap named by an identifier
            self.i += 1
            return t[1].upper()
        raise Error("%s: control text expected, got %r" % (what, t[1]))

    def control(self, what, ex):
        word = self.take()
        w = word[1].upper() if word[0] == "id" else None
        c = {"helpid": 0, "exstyle": 0, "data": b""}
        if w == "CONTROL":
            c["text"] = self.control_text(what)
            self.comma()
            c["id"] = self.number(what)
            self.comma()
            t = self.take()
            if t[0] == "str":
                c["class"] = unescape(t[1])
            elif t[0] == "num":
                c["class"] = t[1]
            else:
                c["class"] = t[1]
            self.comma()
            s, cleared = self.style(what)
            c["style"] = (WS_CHILD_VISIBLE | s) & ~cleared & 0xFFFFFFFF
            self.comma()
        elif w in SHORTHANDS:
            cls, default, has_text = SHORTHANDS[w]
            c["class"] = cls
            c["text"] = ""
            if has_text:
                c["text"] = self.control_text(what)
                self.comma()
            c["id"] = self.number(what)
            self.comma()
            c["style"] = WS_CHILD_VISIBLE | default
        else:
            raise Error("%s: unknown control statement %r" % (what, word[1]))
        rect = []
        for n in range(4):
            rect.append(self.number(what))
            if n < 3:
                self.comma()
        c["rect"] = rect
        if self.peek()[0] == ",":
            self.i += 1
            if w != "CONTROL":
                s, cleared = self.style(what)
                c["style"] = (c["style"] | s) & ~cleared & 0xFFFFFFFF
                if self.peek()[0] == ",":
                    self.i += 1
                    c["exstyle"] = self.style(what)[0]
            else:
                c["exstyle"] = self.style(what)[0]
            if self.peek()[0] == ",":
                self.i += 1
                c["helpid"] = self.number(what)
        if self.at("BEGIN") or self.peek()[0] == "{":
            # creation data: inline bytes
            self.i += 1
            data = bytearray()
            while not self.is_end():
                v = self.take()
                if v[0] == "num":
                    data += struct.pack("<H", v[1] & 0xFFFF)
            self.i += 1
            c["data"] = bytes(data)
        if not ex and c["helpid"]:
            raise Error("%s: a help id needs DIALOGEX" % what)
        return c

    def menu_block(self, what):
        self.begin(what)
        items = []
        while not self.is_end():
            word = self.take()
            w = word[1].upper() if word[0] == "id" else None
            if w == "MENUITEM":
                if self.at("SEPARATOR"):
                    self.i += 1
                    items.append({"text": "", "id": 0, "flags": 0, "popup": None})
                    continue
                text = self.string(what)
                self.comma()
                mid = self.number(what)
                flags = self.menu_options()
                items.append({"text": text, "id": mid, "flags": flags, "popup": None})
            elif w == "POPUP":
                text = self.string(what)
                flags = self.menu_options()
                items.append({"text": text, "id": 0, "flags": flags, "popup": self.menu_block(what)})
            else:
                raise Error("%s: MENUITEM or POPUP expected, got %r" % (what, word[1]))
        self.end()
        if not items:
            raise Error("%s: empty menu" % what)
        return items

    def menu_options(self):
        flags = 0
        while self.peek()[0] == "," or self.at(*MENU_OPTIONS):
            if self.peek()[0] == ",":
                self.i += 1
                continue
            flags |= MENU_OPTIONS[self.take()[1].upper()]
        return flags

    def versioninfo(self):
        what = "VERSIONINFO"
        fixed = {"FILEVERSION": [0, 0, 0, 0], "PRODUCTVERSION": [0, 0, 0, 0], "FILEFLAGSMASK": 0,
                 "FILEFLAGS": 0, "FILEOS": 0, "FILETYPE": 0, "FILESUBTYPE": 0}
        while not self.at("BEGIN") and self.peek()[0] != "{":
            w = self.take()[1].upper()
            if w in ("FILEVERSION", "PRODUCTVERSION"):
                parts = []
                while self.numbers_follow():
                    parts.append(self.number(what) & 0xFFFF)
                    self.comma()
                fixed[w] = (parts + [0, 0, 0, 0])[:4]
            elif w in fixed:
                fixed[w] = self.number(what)
            else:
                raise Error("%s: unknown statement %r" % (what, w))
        return version_bytes(fixed, self.version_block(what))

    def version_block(self, what):
        self.begin(what)
        nodes = []
        while not self.is_end():
            w = self.take()[1].upper()
            if w == "BLOCK":
                key = self.string(what)
                nodes.append(("block", key, self.version_block(what)))
            elif w == "VALUE":
                key = self.string(what)
                self.comma()
                if self.peek()[0] == "str":
                    value = self.string(what)
                else:
                    data = bytearray()
                    while self.numbers_follow():
                        data += struct.pack("<H", self.number(what) & 0xFFFF)
                        self.comma()
                    value = bytes(data)
                nodes.append(("value", key, value))
            else:
                raise Error("%s: BLOCK or VALUE expected, got %r" % (what, w))
        self.end()
        return nodes


def parse(path, deps, counters=None):
    if counters is None:
        counters = {RT_ICON: 1, RT_CURSOR: 1}
    return Parser(path, deps, counters).parse()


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
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scripts", nargs="+")
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--depfile")
    args = ap.parse_args()
    deps = []
    entries = []
    counters = {RT_ICON: 1, RT_CURSOR: 1}
    for script in args.scripts:
        try:
            entries += parse(script, deps, counters)
        except (Error, OSError, struct.error) as e:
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
