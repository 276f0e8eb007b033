#!/usr/bin/env python3
"""Resource tables built from scripts by llvm-rc and tools/restable.py, compared with
bytes assembled by hand; and the .res reader's answers to damaged input.

    restable_test.py path/to/restable.py path/to/llvm-rc
"""
import importlib.util
import os
import shutil
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "../../../tools/restable.py")
RC = sys.argv.pop(1) if len(sys.argv) > 1 else shutil.which("llvm-rc-14") or "llvm-rc"
found = importlib.util.spec_from_file_location("restable", TOOL)
restable = importlib.util.module_from_spec(found)
found.loader.exec_module(restable)


def w(text):
    """A zero-terminated UTF-16 string."""
    return text.encode("utf-16-le") + b"\0\0"


class Compile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def compile_all(self, scripts, files=None, texts=()):
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(data)
        paths = []
        for n, script in enumerate(scripts):
            paths.append(os.path.join(self.dir.name, "t%d.rc" % n))
            with open(paths[-1], "w", encoding="utf-8") as f:
                f.write('#include "qzres.h"\n' + script)
        entries = restable.compile_all(RC, paths, [os.path.join(self.dir.name, t) for t in texts])
        return {(t, n): d for t, n, _, d in entries}

    def compile(self, script, files=None, texts=()):
        return self.compile_all([script], files, texts)

    def test_dialogex_header_font_and_aligned_items(self):
        res = self.compile('''
10 DIALOGEX 1, 2, 30, 40
STYLE DS_SETFONT | WS_CHILD
CAPTION "Hi"
FONT 8, "A", 700, 1, 0
BEGIN
  CONTROL "x", 5, "My", WS_TABSTOP, 1, 2, 3, 4
  PUSHBUTTON "OK", 1, 5, 6, 7, 8
  CONTROL "1,9", 6, "ScrollBar", 0, 1, 2, 3, 4
END''')
        expected = bytes.fromhex(
            "0100ffff" "00000000" "00000000" "4000c040" "0300" "0100" "0200" "1e00" "2800"  # header
            "0000" "0000" "480069000000"                      # no menu, no class, "Hi"
            "0800" "bc02" "01" "00" "41000000"                # 8 pt, weight 700, italic, charset 0, "A"
            "0000"                                            # to a DWORD boundary
            "00000000" "00000000" "00000150" "0100020003000400" "05000000"
            "4d0079000000" "78000000" "0000"                  # class "My", text "x", no data
            "00000000" "00000000" "00000150" "0500060007000800" "01000000"
            "ffff8000" "4f004b000000" "0000"                  # Button atom, "OK"
            "00000000" "00000000" "00000050" "0100020003000400" "06000000"
            "ffff8400" "31002c0039000000" "0000")             # a class named as text: its atom
        self.assertEqual(res[(5, 10)], expected)

    def test_dialog_shorthands_not_and_ordinal_ids(self):
        res = self.compile('''
11 DIALOG 0, 0, 50, 20
STYLE WS_POPUP
FONT 9, "B"
BEGIN
  LTEXT "T", -1, 1, 1, 10, 8, NOT WS_GROUP
  EDITTEXT 7, 1, 10, 20, 9, ES_READONLY | NOT WS_BORDER
END''')
        # DLGTEMPLATE, then DLGITEMTEMPLATEs on DWORD boundaries.
        expected = (struct.pack("<IIHhhhh", 0x80000040, 0, 2, 0, 0, 50, 20) + b"\0\0" + b"\0\0" + w("") +
                    struct.pack("<H", 9) + w("B") + b"\0\0" +
                    struct.pack("<IIhhhhH", 0x50000000, 0, 1, 1, 10, 8, 0xFFFF) + b"\xff\xff\x82\x00" + w("T") +
                    b"\0\0" +
                    struct.pack("<IIhhhhH", 0x50010800, 0, 1, 10, 20, 9, 7) + b"\xff\xff\x81\x00" + w("") + b"\0\0")
        self.assertEqual(res[(5, 11)], expected)
        self.assertEqual(len(expected), 86)

    def test_menu_with_popup_separator_and_options(self):
        res = self.compile('''
12 MENU
BEGIN
  POPUP "&F"
  BEGIN
    MENUITEM "A", 1
    MENUITEM SEPARATOR
  END
  MENUITEM "B", 2, GRAYED
END''')
        expected = bytes.fromhex("00000000" "1000" "260046000000" "0000" "0100" "41000000"
                                 "8000" "0000" "0000" "8100" "0200" "42000000")
        self.assertEqual(res[(4, 12)], expected)

    def test_versioninfo_nodes_padding_and_lengths(self):
        res = self.compile('''
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 5,6,7,8
FILEFLAGSMASK 0x3F
FILEOS 0x40004
FILETYPE 2
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "A", "xy"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END''')
        ffi = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10002, 0x30004, 0x50006, 0x70008, 0x3F, 0, 0x40004, 2, 0, 0, 0)
        string = struct.pack("<HHH", 18, 3, 1) + w("A") + b"\0\0" + w("xy")
        table = struct.pack("<HHH", 42, 0, 1) + w("040904b0") + string
        sfi = struct.pack("<HHH", 78, 0, 1) + w("StringFileInfo") + table
        var = struct.pack("<HHH", 36, 4, 0) + w("Translation") + b"\0\0" + bytes.fromhex("0904b004")
        vfi = struct.pack("<HHH", 68, 0, 1) + w("VarFileInfo") + b"\0\0" + var
        root = struct.pack("<HHH", 240, 52, 0) + w("VS_VERSION_INFO") + b"\0\0" + ffi + sfi + b"\0\0" + vfi
        self.assertEqual(len(root), 240)
        self.assertEqual(res[(16, 1)], root)

    def test_icon_cursor_and_bitmap_files(self):
        def image(wd, ht, bits, fill):
            header = struct.pack("<IiiHHIIiiII", 40, wd, 2 * ht, 1, bits, 0, 0, 0, 0, 0, 0)
            return header + bytes([fill]) * 16
        a, b = image(16, 16, 32, 1), image(32, 32, 32, 2)
        ico = struct.pack("<HHH", 0, 1, 2)
        ico += struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(a), 38)
        ico += struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(b), 38 + len(a))
        ico += a + b
        c = image(32, 32, 1, 3)
        cur = struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", 32, 32, 2, 0, 3, 5, len(c), 22) + c
        bmp_info = struct.pack("<IiiHHIIiiII", 40, 2, 1, 1, 24, 0, 8, 0, 0, 0, 0) + bytes(8)
        bmp = b"BM" + struct.pack("<IHHI", 14 + len(bmp_info), 0, 0, 54) + bmp_info
        res = self.compile('''
700 ICON "a.ico"
9 CURSOR "c.cur"
5 BITMAP "b.bmp"
''', {"a.ico": ico, "c.cur": cur, "b.bmp": bmp})
        self.assertEqual(res[(3, 1)], a)
        self.assertEqual(res[(3, 2)], b)
        self.assertEqual(res[(14, 700)], struct.pack("<HHH", 0, 1, 2) +
                         struct.pack("<BBBBHHIH", 16, 16, 0, 0, 1, 32, len(a), 1) +
                         struct.pack("<BBBBHHIH", 32, 32, 0, 0, 1, 32, len(b), 2))
        # Icon and cursor images of a script are numbered in one series.
        self.assertEqual(res[(1, 3)], struct.pack("<HH", 3, 5) + c)
        self.assertEqual(res[(12, 9)], struct.pack("<HHH", 0, 2, 1) + struct.pack("<HHHHIH", 32, 64, 1, 1, len(c) + 4, 3))
        self.assertEqual(res[(2, 5)], bmp_info)

    def test_strings_texts_and_user_data(self):
        res = self.compile('''
STRINGTABLE
BEGIN
  17, "a\\0b" "c"
END
1 259 "p.pst"
AboutBox DIALOGDATA BEGIN "AB", 1 END
''', {"p.ps": b"x\ny\r\n"}, texts=["p.ps"])
        block = bytearray()
        for n in range(16):
            block += struct.pack("<H", 4) + "a\0bc".encode("utf-16-le") if n == 1 else b"\0\0"
        self.assertEqual(res[(6, 2)], bytes(block))
        # PostScript text: its length, CR LF line ends, a NUL.
        self.assertEqual(res[(259, 1)], b"\x06\x00x\r\ny\r\n\x00")
        # Texts as they are, numbers as 16-bit words.
        self.assertEqual(res[("DIALOGDATA", "ABOUTBOX")], b"AB\x01\x00")

    def test_scripts_share_a_string_block_and_options(self):
        # The second script ends its strings with a NUL (the compiler drops a final one).
        res = self.compile_all([
            'STRINGTABLE\nBEGIN\n  32, "one"\nEND\n',
            '// rc-options: /N\nSTRINGTABLE\nBEGIN\n  33, "a\\0b\\0"\nEND\n'])
        block = struct.pack("<H", 3) + "one".encode("utf-16-le") + struct.pack("<H", 4) + "a\0b\0".encode("utf-16-le")
        self.assertEqual(res[(6, 3)], block + b"\0\0" * 14)
        with self.assertRaises(restable.Error):
            self.compile_all(['STRINGTABLE\nBEGIN\n  32, "one"\nEND\n', 'STRINGTABLE\nBEGIN\n  32, "two"\nEND\n'])

    def test_bad_scripts_are_refused(self):
        cases = [
            ('1 DIALOG 0, 0, 1, 1\nBEGIN\n  WIDGET "x", 1, 0, 0, 1, 1\nEND', "unknown control"),
            ('1 ICON "bad.ico"', "icon"),
            ('1 RCDATA "missing.bin"', "missing file"),
            ('1 RCDATA BEGIN 1 END\n1 RCDATA BEGIN 2 END', "twice"),
        ]
        for script, why in cases:
            with self.subTest(why=why):
                with self.assertRaises(restable.Error):
                    self.compile(script, {"bad.ico": struct.pack("<HHH", 0, 1, 1) + bytes(16)})
        with self.assertRaises(restable.Error):
            self.compile("1 259 \"big.pst\"", {"big.ps": b"x" * 70000}, texts=["big.ps"])


class Reader(unittest.TestCase):
    def entry(self, rtype, name, data):
        head = struct.pack("<HH", 0xFFFF, rtype) + struct.pack("<HH", 0xFFFF, name) + struct.pack("<IHHII", 0, 0x1030, 0x409, 0, 0)
        rec = struct.pack("<II", len(data), 8 + len(head)) + head + data
        return rec + b"\0" * (-len(rec) % 4)

    def test_reads_entries_and_skips_the_marker(self):
        res = self.entry(0, 0, b"")[:0] + struct.pack("<II", 0, 32) + struct.pack("<HHHH", 0xFFFF, 0, 0xFFFF, 0) + bytes(16)
        res += self.entry(10, 7, b"abc") + self.entry(263, 1, b"")
        self.assertEqual(restable.read_res(res), [(10, 7, 0x409, b"abc"), (263, 1, 0x409, b"")])

    def test_damaged_files_are_refused(self):
        good = self.entry(10, 7, b"abcd")
        cases = {
            "header cut short": good[:6],
            "data past the end": good[:-1],
            "header size too small": struct.pack("<II", 0, 8) + good[8:],
            "header size past the end": struct.pack("<II", 4, 0xFFFFFFF0) + good[8:],
            "unterminated name": struct.pack("<II", 0, 16) + "ABCD".encode("utf-16-le"),
        }
        for why, data in cases.items():
            with self.subTest(why=why):
                with self.assertRaises(restable.Error):
                    restable.read_res(data)

    def test_damaged_dialogs_are_refused(self):
        head = struct.pack("<HHIIIHhhhh", 1, 0xFFFF, 0, 0, 0, 1, 0, 0, 1, 1) + b"\0\0" * 3
        item = struct.pack("<IIIhhhhI", 0, 0, 0, 0, 0, 1, 1, 5) + w("Static") + w("") + struct.pack("<H", 4)
        self.assertEqual(restable.class_atoms(head + item + b"abcd")[-12:],
                         struct.pack("<HH", 0xFFFF, 0x82) + w("") + struct.pack("<H", 4) + b"abcd")
        for cut in (5, len(head) - 1, len(head) + 30, len(head) + len(item) + 3):
            with self.subTest(cut=cut):
                with self.assertRaises(restable.Error):
                    restable.class_atoms((head + item + b"abcd")[:cut])


if __name__ == "__main__":
    unittest.main()
