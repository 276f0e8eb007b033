#!/usr/bin/env python3
"""The build's PostScript stripper (tools/psstrip.py): what it takes out, what it
keeps whole, and what Ghostscript makes of text before and after.

    psstrip_test.py path/to/psstrip.py
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "../../tools/psstrip.py")
found = importlib.util.spec_from_file_location("psstrip", TOOL)
psstrip = importlib.util.module_from_spec(found)
found.loader.exec_module(psstrip)


class Strip(unittest.TestCase):
    def test_comments_indentation_and_empty_lines_go(self):
        src = b"% a comment line\n\n  /a 1 def   % why\n\t{\n    a  a add\n  } bind   \n"
        self.assertEqual(psstrip.strip(src), b"/a 1 def\n{\na  a add\n} bind\n")

    def test_dsc_comments_stay_as_they_are(self):
        src = b"%!PS-Adobe-3.0\n%%BeginResource: procset X 1.0 0\n  %%+ indented\n% gone\n%%EndResource\n"
        self.assertEqual(psstrip.strip(src),
                         b"%!PS-Adobe-3.0\n%%BeginResource: procset X 1.0 0\n%%+ indented\n%%EndResource\n")

    def test_strings_stay_whole(self):
        cases = [
            # a percent sign and blanks in a string
            (b"(100% sure)   show % done\n", b"(100% sure)   show\n"),
            # a string across lines keeps its line ends and the blanks that open a line
            (b"  (first\n    second % not a comment\n) pop\n", b"(first\n    second % not a comment\n) pop\n"),
            # nested and escaped parentheses
            (b"(a (b) \\) % c) = % d\n", b"(a (b) \\) % c) =\n"),
            # a backslash before the line end continues the string
            (b"(one \\\n  two) =\n", b"(one \\\n  two) =\n"),
            # hexadecimal and ASCII85 strings, and a dictionary
            (b"<48 49 >\n<~87cURD]i,\"Ebo80~> << /a 1 >> % x\n", b"<48 49 >\n<~87cURD]i,\"Ebo80~> << /a 1 >>\n"),
            # a hexadecimal string across lines loses its indentation
            (b"/t <\n   4142  \n   4344\n> def\n", b"/t <\n4142\n4344\n> def\n"),
        ]
        for src, want in cases:
            self.assertEqual(psstrip.strip(src), want, src)

    def test_line_ends_become_lf(self):
        self.assertEqual(psstrip.strip(b"a\r\n  b\r\n\r\n"), b"a\nb\n")

    def test_unterminated_strings_are_refused(self):
        for src in [b"(open\n", b"<41 42\n", b"<~abc\n", b"(a \\"]:
            with self.assertRaises(psstrip.Error, msg=src):
                psstrip.strip(src)

    @unittest.skipUnless(shutil.which("gs"), "Ghostscript is not installed")
    def test_ghostscript_prints_the_same_before_and_after(self):
        src = (b"% demo\n/show2 {  % two values\n  exch =only ( ) print =\n} bind def\n"
               b"  (a % b (c)\n  d) (x\\)y) show2\n<41 42> 16#10 show2\n")
        def run(text):
            with tempfile.NamedTemporaryFile(suffix=".ps", delete=False) as f:
                f.write(text)
            try:
                done = subprocess.run(["gs", "-q", "-dSAFER", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", f.name],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
                return done.stdout
            finally:
                os.unlink(f.name)
        before = run(src)
        self.assertIn(b"a % b (c)\n  d x)y", before)
        self.assertEqual(run(psstrip.strip(src)), before)


if __name__ == "__main__":
    unittest.main()
