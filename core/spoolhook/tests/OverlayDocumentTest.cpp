// Overlay files as the hook reads them: which are whole PostScript documents (read
// whole and in pieces of one byte alike), which of their bytes are the document, a
// DOS-binary EPS's PostScript section, and the ASCII85 text they travel in.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "Ascii85Text.h"
#include "OverlayDocument.h"

namespace {

using overlaydoc::DocumentScanner;

// Gives a view into the string's own buffer, so the string must outlive the call that reads it.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// What one scan told. The problem is empty for a whole document.
struct Scan {
  std::u16string problem;
  // Both count from the start of the file, so carried is an end offset and not a length: two
  // Ctrl-Ds before kEps give first 2 and carried kEps.size() + 2, and the document is the bytes
  // between them.
  uint64_t first = 0, carried = 0;
};

Scan ScanWhole(const std::string& doc) {
  DocumentScanner s;
  s.Feed(Bytes(doc), doc.size());
  Scan r;
  r.problem = s.Finish();
  r.first = s.first();
  r.carried = s.carried();
  return r;
}

Scan ScanByteByByte(const std::string& doc) {
  DocumentScanner s;
  // Pieces of one byte put a call boundary inside each CRLF, comment keyword and byte count, so
  // the result matches ScanWhole only if the scanner keeps its state between calls.
  for (size_t i = 0; i < doc.size(); ++i) s.Feed(Bytes(doc) + i, 1);
  Scan r;
  r.problem = s.Finish();
  r.first = s.first();
  r.carried = s.carried();
  return r;
}

// The piece must not be 0, or the loop would never advance. Empty input makes no Write call at
// all, and the text then comes from Finish alone.
std::string Encode(const std::string& bytes, size_t piece) {
  std::string text;
  overlaydoc::Ascii85Writer w(&text);
  for (size_t at = 0; at < bytes.size(); at += piece) w.Write(Bytes(bytes) + at, std::min(piece, bytes.size() - at));
  w.Finish();
  return text;
}

// Line ends are LF only, so that WithLineEnds can turn each into CR or CRLF, and the last byte is
// one, so that a test can cut it off. The \xe9 makes the text 8-bit.
const std::string kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n%%Title: Caf\xe9\n%%Pages: 1\n%%EndComments\n"
    "%%Page: 1 1\n36 36 540 720 rectstroke\nshowpage\n%%EOF\n";

std::string WithLineEnds(std::string s, const std::string& end) {
  std::string out;
  for (char c : s) out += c == '\n' ? end : std::string(1, c);
  return out;
}

// A reader stops as soon as the start shows the file is no PostScript document,
// byte by byte as whole, and is told the same reason as one that reads it all; a start
// that may still be a document (leading Ctrl-Ds, a short file) reads on.
TEST(OverlayDocument, AStartThatIsNoDocumentIsRefusedFromIt) {
  const struct {
    std::string start;
    bool refused;
  } cases[] = {
      {std::string(4096, '\0'), true},
      {"\xEF\xBB\xBF%!PS-Adobe-3.0\n%%EOF\n", true},
      {"\x1B%-12345X@PJL JOB\n%!PS\n%%EOF\n", true},
      {"%!PS-Adobe-3.0\n" + std::string(4096, ' '), false},
      {std::string(4096, '\x04'), false},
      {std::string(15, '\0'), false},
  };
  // Feeds one byte at a time until the scanner refuses or the start runs out. The number of bytes
  // fed then shows how early the refusal came.
  for (const auto& c : cases) {
    DocumentScanner early;
    size_t fed = 0;
    while (fed < c.start.size() && !early.Refused()) early.Feed(Bytes(c.start) + fed++, 1);
    EXPECT_EQ(early.Refused(), c.refused) << c.start.substr(0, 20);
    // With NULs the two cases fix the point exactly: 15 of them leave the scanner undecided, 4096
    // of them must be refused by the sixteenth.
    if (c.refused) EXPECT_LE(fed, 16u) << c.start.substr(0, 20);
    // Finish is called here with the rest of a refused file never fed, and must still give the
    // reason that a scan of all the bytes gives.
    EXPECT_EQ(early.Finish(), ScanWhole(c.start).problem) << c.start.substr(0, 20);
  }
}

TEST(OverlayDocument, WholeDocumentsAndWhatOfThemIsCarried) {
  // The length is passed because the first byte is a NUL, where a string made from the bare
  // literal would end. The lines inside look like document comments, so a scanner that read them
  // instead of skipping by count would see a false end.
  const std::string binary = std::string("\x00\xff\r\n%%EOF\n%%EndDocument\n%%Page: 2 2\n\x1a", 36);
  const struct {
    const char* name;
    std::string doc;
    size_t carried;    // 0: the whole file
    size_t first = 0;  // the leading bytes left out
  } cases[] = {
      {"8-bit text, LF", kEps, 0},
      {"CRLF", WithLineEnds(kEps, "\r\n"), 0},
      {"CR only", WithLineEnds(kEps, "\r"), 0},
      {"no line end after %%EOF", kEps.substr(0, kEps.size() - 1), 0},
      {"%!PS alone", "%!PS\n0 0 moveto\n%%EOF\n", 0},
      {"blank lines after %%EOF", kEps + "\n  \r\n", 0},
      {"NULs after %%EOF", kEps + std::string(7, '\0'), kEps.size()},
      {"Ctrl-Z and Ctrl-D after %%EOF", kEps + "\x1a\x04", kEps.size()},
      {"a leading Ctrl-D", "\x04" + kEps, 0, 1},
      {"Ctrl-Ds before and after", "\x04\x04" + kEps + "\x04", kEps.size() + 2, 2},
      {"counted binary data with comments in it",
       "%!PS-Adobe-3.0\n%%BeginData: " + std::to_string(binary.size()) + " Binary Bytes\n" + binary +
           "\n%%EndData\n%%EOF\n",
       0},
      {"counted binary data after a CRLF",
       "%!PS-Adobe-3.0\r\n%%BeginBinary: " + std::to_string(binary.size()) + "\r\n" + binary + "%%EndBinary\r\n%%EOF\r\n",
       0},
      {"counted lines", "%!PS-Adobe-3.0\n%%BeginData: 2 Hex Lines\n%%EOF\n%%EndDocument\n%%EndData\n%%EOF\n", 0},
      {"an embedded document", "%!PS-Adobe-3.0\n%%BeginDocument: a\n%!PS\n%%EOF\n%%EndDocument\n%%EOF\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Scan& r : {ScanWhole(c.doc), ScanByteByByte(c.doc)}) {
      EXPECT_EQ(r.problem, u"");
      EXPECT_EQ(r.first, c.first);
      // A 0 in the table stands for the file's full size, with any leading Ctrl-D counted in.
      EXPECT_EQ(r.carried, c.carried ? c.carried : c.doc.size());
    }
  }
}

TEST(OverlayDocument, FilesThatAreNoWholeDocumentSayWhy) {
  // Two cases turn on their numbers. The first 60 bytes of kEps end right after "%%Title: ", in
  // the middle of a line. A count of 6 takes exactly the bytes of "%%EOF\n", so the data is
  // complete but no end comment is left, and the reason is the missing %%EOF, not data running
  // past the end.
  const struct {
    const char* name;
    std::string doc;
    std::u16string problem;
  } cases[] = {
      {"empty", "", u"the file is empty"},
      {"a picture", "GIF89a", u"not a PostScript document (it does not begin with %!PS)"},
      {"a picture after a Ctrl-D", "\x04GIF89a", u"not a PostScript document (it does not begin with %!PS)"},
      {"a Ctrl-D after a line end", "\n\x04" + kEps, u"not a PostScript document (it does not begin with %!PS)"},
      {"a byte-order mark", "\xEF\xBB\xBF" + kEps, u"not a PostScript document (it begins with a byte-order mark, not with %!PS)"},
      {"wrapped in PJL", "\x1b%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\n" + kEps,
       u"not a PostScript document (it begins with a PJL header, not with %!PS)"},
      {"cut short", kEps.substr(0, 60), u"the document is cut short (it does not end with %%EOF)"},
      {"cut inside an embedded document", "%!PS-Adobe-3.0\n%%BeginDocument: a\n%!PS\n%%EOF\n",
       u"the document is cut short (a document it embeds does not end)"},
      {"%%EOF only inside counted data", "%!PS-Adobe-3.0\n%%BeginData: 6\n%%EOF\n",
       u"the document is cut short (it does not end with %%EOF)"},
      {"counted data past the end", "%!PS-Adobe-3.0\n%%BeginData: 99999 Binary Bytes\nxx\n%%EndData\n%%EOF\n",
       u"the document is cut short (the data of a %%BeginData or %%BeginBinary runs past its end)"},
      {"an %%EndDocument that closes nothing", "%!PS-Adobe-3.0\n%%EndDocument\n%%EOF\n",
       u"the document is damaged (an %%EndDocument closes no embedded document)"},
      {"something after %%EOF", kEps + "junk\n", u"the document is cut short (it does not end with %%EOF)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole sentence is compared, since these words are what the user gets to read.
    EXPECT_EQ(ScanWhole(c.doc).problem, c.problem);
    EXPECT_EQ(ScanByteByByte(c.doc).problem, c.problem);
  }
}

TEST(OverlayDocument, ADosBinaryEpsGivesItsPostScriptSection) {
  // Builds a 30-byte header: 4 bytes of signature, six 32-bit numbers with the low byte first (30
  // becomes 1E 00 00 00) and two bytes of 0xFF. An offset of 30 is thus the first byte after it.
  auto header = [](uint32_t offset, uint32_t length) {
    std::string h("\xC5\xD0\xD3\xC6", 4);
    for (uint32_t v : {offset, length, 0u, 0u, 0u, 0u})
      for (int k = 0; k < 4; ++k) h.push_back(char(v >> (8 * k)));
    return h + std::string(2, '\xff');
  };
  const struct {
    const char* name;
    std::string file;
    uint64_t offset, length;  // length 0: refused
  } cases[] = {
      {"PostScript after the header", header(30, 10) + "0123456789TIFF", 30, 10},
      {"a plain file", kEps, 0, kEps.size()},
      {"header cut short", header(30, 10).substr(0, 20), 0, 0},
      {"section past the end", header(30, 100) + "0123456789", 0, 0},
      {"section inside the header", header(4, 10) + "0123456789", 0, 0},
      {"no section", header(30, 0) + "0123456789", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case expects a 7, so a result that FindPostScript failed to set cannot pass for a right
    // one.
    uint64_t offset = 7, length = 7;
    // The call gets at most a header's worth of bytes, with the file size as a separate number. A
    // section is therefore checked against that size: offset 30 and length 100 end at 130, past a
    // file of 40 bytes.
    const std::u16string problem = overlaydoc::FindPostScript(
        Bytes(c.file), std::min<size_t>(c.file.size(), overlaydoc::kDosEpsHeaderSize), c.file.size(), &offset, &length);
    if (c.length == 0) {
      EXPECT_NE(problem.find(u"DOS-binary EPS"), std::u16string::npos);
      continue;
    }
    EXPECT_EQ(problem, u"");
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
  }
}

// A document is judged by its size before a byte of it is read: a file (a sparse one
// of gigabytes whose start and end are a document's) or a section longer than the
// size an overlay's settings can hold is refused, at the size where the rule lies.
TEST(OverlayDocument, ADocumentLongerThanAnOverlayMayBeIsRefusedByItsSize) {
  std::string dosEps("\xC5\xD0\xD3\xC6", 4);
  // The length 0x80000000 is 2147483648, one more than the limit in the message. The section ends
  // at 2147483678, well inside the 3 GB file size given below, so the file's end is no reason to
  // refuse it.
  for (uint32_t v : {30u, 0x80000000u, 0u, 0u, 0u, 0u})
    for (int k = 0; k < 4; ++k) dosEps.push_back(char(v >> (8 * k)));
  dosEps += std::string(2, '\xff');
  const struct {
    const char* name;
    std::string head;
    // Only a number handed to FindPostScript, so no file of gigabytes is made.
    uint64_t fileSize;
    bool refused;
  } cases[] = {
      {"a plain file of 10 GB", kEps, uint64_t(10) << 30, true},
      {"a plain file one byte too long", kEps, overlaydoc::kMaxOverlayBytes + 1, true},
      {"a plain file of the most an overlay may have", kEps, overlaydoc::kMaxOverlayBytes, false},
      {"a DOS-binary EPS section of 2 GB", dosEps, uint64_t(3) << 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t offset = 0, length = 0;
    const std::u16string problem = overlaydoc::FindPostScript(
        Bytes(c.head), std::min<size_t>(c.head.size(), overlaydoc::kDosEpsHeaderSize), c.fileSize, &offset, &length);
    EXPECT_EQ(problem.find(u"more than the 2147483647 an overlay may have") != std::u16string::npos, c.refused)
        << std::string(problem.begin(), problem.end());
  }
}

// Any bytes, written in pieces of any size, decode to themselves; no line of the text
// begins with "%", whatever the bytes.
TEST(OverlayDocument, Ascii85TextGivesBackEveryByteAndNoLineStartsAComment) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(67);
  // Lengths 0 to 4 cover each possible remainder of a four-byte group. Nine NULs are two groups of
  // zeros and one byte over.
  std::vector<std::string> inputs = {"", "a", "ab", "abc", "abcd", std::string(9, '\0'), kEps};
  std::string random_bytes(5000, '\0');
  for (char& c : random_bytes) c = char(random());
  inputs.push_back(random_bytes);
  // Groups whose digits begin with "%": without care every line would start with one.
  std::string percent;
  // The four bytes are 208803780, which is 4 * 85^4 + 15 * 85 + 5. The digits 4, 0, 0, 15, 5 are
  // written from "!" up as "%!!0&".
  for (int i = 0; i < 400; ++i) percent += std::string("\x0c\x72\x17\xc4", 4);
  inputs.push_back(percent);
  for (const std::string& in : inputs) {
    // Pieces of 1 and 3 bytes leave groups of four unfinished between Write calls, so the writer
    // has to hold the odd bytes over.
    for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
      const std::string text = Encode(in, piece);
      std::string back;
      ASSERT_TRUE(spooltest::DecodeAscii85(text, &back)) << text;
      EXPECT_EQ(back, in);
      size_t lineStart = 0;
      // Runs one step past the last character, so that whatever follows the last line end is
      // checked as a line too.
      for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n') continue;
        const std::string line = text.substr(lineStart, at - lineStart);
        EXPECT_LE(line.size(), 65u);
        // This rfind can match at position 0 only, so it tests whether the line begins with "%".
        EXPECT_NE(line.rfind("%", 0), 0u) << line;
        lineStart = at + 1;
      }
      EXPECT_EQ(text.substr(text.size() - 3), "~>\n");
    }
  }
  // Shows that the check above had something to catch: a line whose first group starts with "%"
  // does occur, with a space put before it. The decoder skips white space, so the space does not
  // change the bytes.
  EXPECT_NE(Encode(percent, 4096).find("\n %"), std::string::npos) << "the case was met";
}

}  // namespace
