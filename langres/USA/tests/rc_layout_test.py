#!/usr/bin/env python3
"""The resource compiler's binary layouts, compared with bytes assembled by hand.

    rc_layout_test.py path/to/rc.py
"""
import importlib.util
import os
import struct
import sys
import tempfile
import unittest

RC_PATH = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../../tools/rc.py")
found = importlib.util.spec_from_file_location("rc", RC_PATH)
rc = importlib.util.module_from_spec(found)
found.loader.exec_module(rc)


def w(text):
    """A zero-terminated UTF-16 string."""
    return text.encode("utf-16-le") + b"\0\0"


class Compile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def compile(self, script, files=None):
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(data)
        path = os.path.join(self.dir.name, "t.rc")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        return {(t, n): d for t, n, _, d in rc.parse(path, [])}

    def test_dialogex_header_font_and_aligned_items(self):
        res = self.compile('''
10 DIALOGEX 1, 2, 30, 40
STYLE DS_SETFONT | WS_CHILD
CAPTION "Hi"
FONT 8, "A", 700, 1, 0
BEGIN
  CONTROL "x", 5, "My", WS_TABSTOP, 1, 2, 3, 4
  PUSHBUTTON "OK", 1, 5, 6, 7, 8
END''')
        expected = bytes.fromhex(
            "0100ffff" "00000000" "00000000" "4000c040" "0200" "0100" "0200" "1e00" "2800"  # header
            "0000" "0000" "480069000000"                      # no menu, no class, "Hi"
            "0800" "bc02" "01" "00" "41000000"                # 8 pt, weight 700, italic, charset 0, "A"
            "0000"                                            # to a DWORD boundary
            "00000000" "00000000" "00000150" "0100020003000400" "05000000"
            "4d0079000000" "78000000" "0000"                  # class "My", text "x", no data
            "00000000" "00000000" "00000150" "0500060007000800" "01000000"
            "ffff8000" "4f004b000000" "0000")                 # Button atom, "OK"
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
        self.assertEqual(res[(1, 1)], struct.pack("<HH", 3, 5) + c)
        self.assertEqual(res[(12, 9)], struct.pack("<HHH", 0, 2, 1) + struct.pack("<HHHHIH", 32, 64, 1, 1, len(c) + 4, 1))
        self.assertEqual(res[(2, 5)], bmp_info)

    def test_existing_forms_still_compile(self):
        res = self.compile('''
STRINGTABLE
BEGIN
  17, "a\\0b" "c"
END
1 259 PSTEXT "p.ps"
AboutBox DIALOGDATA BEGIN "AB", 1 END
''', {"p.ps": b"x\ny\n"})
        block = bytearray()
        for n in range(16):
            block += struct.pack("<H", 4) + "a\0bc".encode("utf-16-le") if n == 1 else b"\0\0"
        self.assertEqual(res[(6, 2)], bytes(block))
        self.assertEqual(res[(259, 1)], b"\x06\x00x\r\ny\r\n\x00")
        self.assertEqual(res[("DIALOGDATA", "ABOUTBOX")], b"AB\x01")

    def test_bad_scripts_are_refused(self):
        cases = [
            ('1 DIALOGEX 0, 0, 1, 1\nSTYLE DS_SETFONT\nBEGIN\nEND', "FONT"),
            ('1 DIALOG 0, 0, 1, 1\nBEGIN\n  WIDGET "x", 1, 0, 0, 1, 1\nEND', "unknown control"),
            ('1 DIALOG 0, 0, 1, 1\nBEGIN\n  LTEXT "a", 4, 0, 0, 1, 1\n  LTEXT "b", 4, 0, 0, 1, 1\nEND', "twice"),
            ('1 ICON "bad.ico"', "icon"),
            ('1 MENU\nBEGIN\nEND', "empty menu"),
        ]
        for script, why in cases:
            with self.subTest(why=why):
                with self.assertRaises(rc.Error):
                    self.compile(script, {"bad.ico": struct.pack("<HHH", 0, 1, 1) + bytes(16)})


if __name__ == "__main__":
    unittest.main()
