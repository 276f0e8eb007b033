/*
 * Finds the PostScript inside an overlay file, checks that it is a whole document and encodes
 * bytes as ASCII85 text. FindPostScript picks a byte range from the header and the sizes alone.
 * DocumentScanner takes that range in order through Feed; once its Finish answers empty, first()
 * and carried() bound the bytes worth copying. Ascii85Writer then encodes those, and needs its own
 * Finish to write the last partial group and the end mark. Both classes keep their state between
 * calls, so a piece may end at any byte.
 */
#include "OverlayDocument.h"

#include <cstring>
#include <string>

namespace overlaydoc {

namespace {

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot turn into a sign,
// and the result compares with 64-bit file sizes directly. The bytes 1E 00 00 00 give 30.
uint64_t ReadLe32(const unsigned char* p) {
  return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
}

constexpr unsigned char kCtrlD = 0x04;

// Bytes an application or a file transfer leaves after a document's end.
bool IsPadding(unsigned char c) { return c == 0 || c == 0x1A || c == kCtrlD; }

bool StartsWith(const std::string& s, const char* k) { return s.compare(0, std::strlen(k), k) == 0; }

// The decimal number at `at` (after blanks); false when there is none. Counts too
// large for 64 bits stay at the largest value, which no file reaches.
bool ReadCount(const std::string& s, size_t at, uint64_t* value, size_t* end) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  if (at >= s.size() || s[at] < '0' || s[at] > '9') return false;
  uint64_t v = 0;
  // The test comes before the multiplication, so nothing wraps. Once v is UINT64_MAX it stays
  // there, while the remaining digits are still consumed and `end` lands behind the number.
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at)
    v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + uint64_t(s[at] - '0');
  *value = v;
  *end = at;
  return true;
}

constexpr size_t kLineProbe = 96;  // enough of a line to read any comment it starts with
// Must hold the longest start that Finish tells apart, the nine bytes of the PJL escape. Refused
// gives no verdict until this many bytes are in.
constexpr size_t kHeadProbe = 16;
constexpr size_t kLineWidth = 64;

}  // namespace

std::u16string FindPostScript(const unsigned char* header, size_t headerSize, uint64_t fileSize, uint64_t* offset,
                              uint64_t* length) {
  *offset = 0;
  *length = fileSize;
  auto tooLong = [](uint64_t bytes) {
    std::string words = "its PostScript has " + std::to_string(bytes) + " bytes, more than the " +
                        std::to_string(kMaxOverlayBytes) + " an overlay may have";
    return std::u16string(words.begin(), words.end());
  };
  if (headerSize < sizeof kDosEpsMagic || std::memcmp(header, kDosEpsMagic, sizeof kDosEpsMagic) != 0)
    return fileSize > kMaxOverlayBytes ? tooLong(fileSize) : std::u16string();
  if (headerSize < kDosEpsHeaderSize || fileSize < kDosEpsHeaderSize)
    return u"a DOS-binary EPS file cut short in its header";
  const uint64_t start = ReadLe32(header + 4), size = ReadLe32(header + 8);
  if (size == 0) return u"a DOS-binary EPS file without a PostScript section";
  // start is compared with fileSize first, so the subtraction cannot wrap. In a file of 1000
  // bytes, start 900 with size 200 is refused because only 100 bytes follow.
  if (start < kDosEpsHeaderSize || start > fileSize || size > fileSize - start)
    return u"a DOS-binary EPS file whose PostScript section lies outside the file";
  if (size > kMaxOverlayBytes) return tooLong(size);
  *offset = start;
  *length = size;
  return {};
}

void DocumentScanner::Feed(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i, ++at_) {
    const unsigned char c = bytes[i];
    // first_ equals at_ only while every byte so far was a Ctrl-D. The first other byte ends that
    // for good, and a later Ctrl-D is treated as content.
    if (c == kCtrlD && first_ == at_) {
      ++first_;
      continue;
    }
    // Stands before the skipping branches because counted data is part of the document too.
    // Padding followed by a real byte is kept, as that byte moves carried_ past it.
    if (!IsPadding(c)) carried_ = at_ + 1;
    if (head_.size() < kHeadProbe) head_.push_back(char(c));
    // Comes before the skip counters: the LF of a CRLF that ends a %%BeginData line must not count
    // as the first data byte, nor as a second line when lines are skipped.
    if (pendingCr_) {
      pendingCr_ = false;
      if (c == '\n') continue;  // the CR's line end
    }
    if (skipBytes_ > 0) {
      --skipBytes_;
      continue;
    }
    const bool lineEnd = c == '\n' || c == '\r';
    if (lineEnd) pendingCr_ = c == '\r';
    if (skipLines_ > 0) {
      if (lineEnd) --skipLines_;
      continue;
    }
    if (lineEnd) EndLine();
    else if (line_.size() < kLineProbe) line_.push_back(char(c));
  }
}

// The counted data of a %%BeginData or %%BeginBinary line starts after its line end.
void DocumentScanner::StartSkipping(const std::string& line) {
  uint64_t count = 0;
  size_t end = 0;
  if (StartsWith(line, "%%BeginBinary:")) {
    // Without a readable count nothing is skipped, and the data is then read as ordinary lines.
    if (ReadCount(line, std::strlen("%%BeginBinary:"), &count, &end)) skipBytes_ = count;
    return;
  }
  if (!ReadCount(line, std::strlen("%%BeginData:"), &count, &end)) return;
  // "%%BeginData: <count> [<type> [Bytes|Lines]]"
  const size_t lines = line.find("Lines", end);
  // "Lines" counts only as the last word after the number. "%%BeginData: 12 Hex Lines" skips 12
  // lines, while "%%BeginData: 300" skips 300 bytes.
  if (lines != std::string::npos && line.find_first_not_of(" \t\r\f", lines + 5) == std::string::npos)
    skipLines_ = count;
  else
    skipBytes_ = count;
}

void DocumentScanner::EndLine() {
  std::string t = line_;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\f' || IsPadding((unsigned char)t.back())))
    t.pop_back();
  if (StartsWith(line_, "%%BeginDocument")) {
    ++depth_;
  } else if (StartsWith(line_, "%%EndDocument")) {
    if (depth_ == 0) strayEnd_ = true;
    else --depth_;
  } else if (StartsWith(line_, "%%BeginData:") || StartsWith(line_, "%%BeginBinary:")) {
    StartSkipping(line_);
  }
  // Blank or padding-only lines leave the verdict alone, so an %%EOF followed by empty lines still
  // ends the document. Text after it revokes the verdict, and an %%EOF inside an embedded document
  // does not count.
  if (!t.empty()) lastIsEof_ = t == "%%EOF" && depth_ == 0;
  line_.clear();
}

bool DocumentScanner::Refused() const { return head_.size() >= kHeadProbe && !StartsWith(head_, "%!PS"); }

std::u16string DocumentScanner::Finish() {
  // A last line without a line end is still waiting in line_; a file that stops right after
  // "%%EOF" would otherwise be called cut short.
  if (!line_.empty() && skipBytes_ == 0 && skipLines_ == 0) EndLine();
  if (at_ == 0) return u"the file is empty";
  if (!StartsWith(head_, "%!PS")) {
    if (StartsWith(head_, "\xEF\xBB\xBF") || StartsWith(head_, "\xFF\xFE") || StartsWith(head_, "\xFE\xFF"))
      return u"not a PostScript document (it begins with a byte-order mark, not with %!PS)";
    if (StartsWith(head_, "\x1B%-12345X") || StartsWith(head_, "@PJL"))
      return u"not a PostScript document (it begins with a PJL header, not with %!PS)";
    return u"not a PostScript document (it does not begin with %!PS)";
  }
  if (skipBytes_ > 0 || skipLines_ > 0)
    return u"the document is cut short (the data of a %%BeginData or %%BeginBinary runs past its end)";
  if (strayEnd_) return u"the document is damaged (an %%EndDocument closes no embedded document)";
  if (!lastIsEof_)
    return depth_ > 0 ? u"the document is cut short (a document it embeds does not end)"
                      : u"the document is cut short (it does not end with %%EOF)";
  return {};
}

void Ascii85Writer::Put(char c) {
  // "%" is itself an ASCII85 digit, so it can fall at a line start. The added space takes a
  // column, which keeps the line within its width.
  if (column_ == 0 && c == '%') {
    out_->push_back(' ');
    ++column_;
  }
  out_->push_back(c);
  if (++column_ >= kLineWidth) {
    out_->push_back('\n');
    column_ = 0;
  }
}

// The first n bytes of the group (the rest zero) as n + 1 digits; a whole group of
// zeros as "z".
void Ascii85Writer::Group(size_t n) {
  uint32_t v = uint32_t(group_[0]) << 24 | uint32_t(group_[1]) << 16 | uint32_t(group_[2]) << 8 | group_[3];
  // "z" stands for four bytes, so a partial group of zeros is spelled out: one zero byte becomes
  // "!!".
  if (n == 4 && v == 0) return Put('z');
  char digits[5];
  // Division yields the lowest digit first, hence the filling from the back. A lone 0xFF is padded
  // to 0xFF000000, whose first two digits are both 81, giving "rr".
  for (int k = 4; k >= 0; --k) {
    digits[k] = char('!' + v % 85);
    v /= 85;
  }
  for (size_t k = 0; k <= n; ++k) Put(digits[k]);
}

void Ascii85Writer::Write(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    group_[filled_++] = bytes[i];
    if (filled_ == 4) {
      Group(4);
      filled_ = 0;
    }
  }
}

void Ascii85Writer::Finish() {
  if (filled_ > 0) {
    // Clears what the previous group left behind, which would otherwise enter the value.
    for (size_t k = filled_; k < 4; ++k) group_[k] = 0;
    Group(filled_);
    filled_ = 0;
  }
  // Bypasses Put so that no line break can fall between the two characters.
  out_->append("~>\n");
  column_ = 0;
}

}  // namespace overlaydoc
