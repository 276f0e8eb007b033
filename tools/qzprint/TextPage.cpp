#include "TextPage.h"

#include <qz/engine.h>
#include <qz/platform.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <filesystem>
#include <iterator>
#include <vector>

namespace qz {
namespace {

// ------------------------------------------------------------ the sample's Arial
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) { return uint32_t(Be16(b, at)) << 16 | Be16(b, at + 2); }
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A name table of Windows Unicode records (family, subfamily, full and PostScript
// names).
std::vector<uint8_t> NameTable(const std::u16string& family) {
  const std::u16string names[4] = {family, u"Regular", family, family};
  const uint16_t ids[4] = {1, 2, 4, 6};
  std::vector<uint8_t> strings;
  std::vector<uint8_t> t;
  Put16(t, 0);
  Put16(t, 4);
  Put16(t, uint16_t(6 + 4 * 12));
  for (int i = 0; i < 4; ++i) {
    Put16(t, 3);
    Put16(t, 1);
    Put16(t, 0x409);
    Put16(t, ids[i]);
    Put16(t, uint16_t(names[i].size() * 2));
    Put16(t, uint16_t(strings.size()));
    for (char16_t c : names[i]) Put16(strings, uint16_t(c));
  }
  t.insert(t.end(), strings.begin(), strings.end());
  return t;
}

// A TrueType file's table directory with its name table moved to `at`, where the
// table `name` is appended; empty when the file is not a plain TrueType file or has
// no name table.
std::vector<uint8_t> RenamedDirectory(std::vector<uint8_t> directory, const std::vector<uint8_t>& padded,
                                      size_t nameSize, uint32_t at) {
  const uint16_t tables = Be16(directory, 4);
  for (uint16_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + size_t(i) * 16;
    if (Be32(directory, entry) != 0x6E616D65) continue;  // 'name'
    uint32_t sum = 0;
    for (size_t k = 0; k < padded.size(); k += 4) sum += Be32(padded, k);
    Set32(directory, entry + 4, sum);
    Set32(directory, entry + 8, at);
    Set32(directory, entry + 12, uint32_t(nameSize));
    return directory;
  }
  return {};
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Copies `size` bytes of `in` from `offset` to the end of `out`: in the kernel where
// it can, through a small buffer where it cannot.
bool CopyRange(int in, off_t offset, size_t size, int out) {
  while (size > 0) {
    const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size -= size_t(n);
  }
  uint8_t buf[65536];
  while (size > 0) {
    const ssize_t n = ::pread(in, buf, std::min(size, sizeof buf), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !WriteAll(out, buf, size_t(n))) return false;
    offset += n;
    size -= size_t(n);
  }
  return true;
}

// Writes to `out` the font file `in` of `size` bytes with its name table replaced by
// one naming `family` (appended, the directory pointing at it). False when the file
// is not a plain TrueType file or cannot be copied.
bool WriteRenamed(int in, size_t size, const std::u16string& family, int out) {
  std::vector<uint8_t> head(12);
  if (size < head.size() || ::pread(in, head.data(), head.size(), 0) != ssize_t(head.size()) ||
      Be32(head, 0) != 0x00010000)
    return false;
  const size_t directorySize = 12 + size_t(Be16(head, 4)) * 16;
  if (size < directorySize) return false;
  head.resize(directorySize);
  if (::pread(in, head.data(), directorySize, 0) != ssize_t(directorySize)) return false;
  const std::vector<uint8_t> name = NameTable(family);
  std::vector<uint8_t> padded = name;
  while (padded.size() % 4) padded.push_back(0);
  const size_t aligned = (size + 3) & ~size_t(3);
  const std::vector<uint8_t> directory = RenamedDirectory(std::move(head), padded, name.size(), uint32_t(aligned));
  if (directory.empty()) return false;
  static const uint8_t kZeros[4] = {};
  return WriteAll(out, directory.data(), directory.size()) && CopyRange(in, off_t(directorySize), size - directorySize, out) &&
         WriteAll(out, kZeros, aligned - size) && WriteAll(out, padded.data(), padded.size());
}

// ------------------------------------------------------------ the page
constexpr char16_t kSans[] = u"DejaVu Sans";
constexpr char16_t kSubstituted[] = u"Arial";
// The face of Arial's widths the machine holds: the sample's Arial, so that the
// printer's Helvetica standing in for it sets its lines at the lengths the document
// laid out.
constexpr char16_t kArialWidths[] = u"Liberation Sans";
constexpr char16_t kSameWidths[] = u"Liberation Serif";
constexpr char16_t kPangram[] = u"The quick brown fox jumps over the lazy dog";
// The extent of the page's lines, in points from the device origin.
constexpr double kTextPageWidth = 560, kTextPageHeight = 580;

const TextPageLine kLines[] = {
    {u"Text printed through GDI: DejaVu Sans, downloaded", kSans, 18, 54, 72},
    {kPangram, kSans, 8, 54, 100},
    {kPangram, kSans, 12, 54, 118},
    {kPangram, kSans, 20, 54, 146},
    {u"Liberation Serif (the printer's Times-Roman has its widths): the quick brown fox", kSameWidths, 12, 54, 250},
    {u"Arial (the printer's Helvetica stands in): the quick brown fox", kSubstituted, 14, 54, 270},
    {u"Arial with \u20AC 12,50 and \u0141\u00F3d\u017A, Krak\u00F3w, na\u00EFve \u2014 Z\u00FCrich", kSubstituted, 14, 54,
     294},
    {u"DejaVu Sans with \u20AC 12,50 and \u0141\u00F3d\u017A, \u0393\u03B5\u03B9\u03AC \u2192 \u221E", kSans, 14, 54,
     318},
};

}  // namespace

const TextPageLine* TextPageLines(size_t* count) {
  *count = std::size(kLines);
  return kLines;
}

bool ProvideSampleFaces() {
  const std::string folder = HostPath(u"C:\\WINDOWS\\Fonts");
  const std::filesystem::path target = std::filesystem::path(folder) / "arial.ttf";
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return true;
  auto source = engine::FindFontFile(kArialWidths);
  if (!source) return false;
  const int in = ::open(source->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(in);
    return false;
  }
  // The machine's folders and files are the user's alone.
  if (std::filesystem::create_directories(folder, ec))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  // Other jobs on this machine may have the face mapped already: it is written once,
  // under a name of its own, and linked into place whole; a file already there (put
  // there meanwhile by another job) is never written over.
  const std::filesystem::path temp = target.string() + ".new-" + std::to_string(::getpid());
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = out >= 0 && WriteRenamed(in, size_t(st.st_size), kSubstituted, out);
  if (out >= 0 && ::close(out) != 0) written = false;
  ::close(in);
  if (!written) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  const bool placed = ::link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST;
  std::filesystem::remove(temp, ec);
  return placed;
}

int DrawTextPage(HDC dc) {
  int failed = 0;
  std::vector<HGDIOBJ> made;
  auto check = [&failed](BOOL ok) {
    if (!ok) ++failed;
  };
  auto font = [&](const char16_t* face, int points, int weight = FW_NORMAL, BOOL italic = FALSE,
                  BOOL underline = FALSE, BOOL strike = FALSE, int escapement = 0) {
    HFONT f = CreateFontW(-points, 0, escapement, escapement, weight, italic, underline, strike, DEFAULT_CHARSET, 0, 0,
                          0, VARIABLE_PITCH | FF_SWISS, face);
    if (f == nullptr) ++failed;
    else made.push_back(f);
    return f;
  };
  auto line = [&](int x, int y, const std::u16string& text, const INT* dx = nullptr, UINT options = 0,
                  const RECT* box = nullptr) {
    check(ExtTextOutW(dc, x, y, options, box, text.c_str(), UINT(text.size()), dx));
  };

  const int saved = SaveDC(dc);
  // Points from the device origin. The page's lines take kTextPageWidth by
  // kTextPageHeight points: on a smaller printable area (A5, a landscape page) the
  // whole page is drawn smaller to fit it.
  const int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  double scale = 1.0;
  if (dpiX > 0 && dpiY > 0)
    scale = std::min({1.0, GetDeviceCaps(dc, HORZRES) * 72.0 / dpiX / kTextPageWidth,
                      GetDeviceCaps(dc, VERTRES) * 72.0 / dpiY / kTextPageHeight});
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 7200, 7200, nullptr);
  SetViewportExtEx(dc, int(dpiX * 100 * scale), int(dpiY * 100 * scale), nullptr);
  SetTextAlign(dc, TA_BASELINE | TA_LEFT);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));

  for (const TextPageLine& l : kLines) {
    SelectObject(dc, font(l.face.c_str(), l.points, &l == &kLines[0] ? FW_BOLD : FW_NORMAL));
    line(l.x, l.y, l.text);
  }
  // Bold and italic faces, and colour.
  SelectObject(dc, font(kSans, 14, FW_BOLD));
  line(54, 174, u"Bold: DejaVu Sans Bold");
  SelectObject(dc, font(kSans, 14, FW_NORMAL, TRUE));
  SetTextColor(dc, RGB(0x20, 0x50, 0xA0));
  line(270, 174, u"Italic, in blue: DejaVu Sans Oblique");
  SetTextColor(dc, RGB(0, 0, 0));
  // Explicit spacing: every letter 18 points from the last.
  SelectObject(dc, font(kSans, 14));
  const std::u16string spaced = u"Spaced by the application";
  std::vector<INT> dx(spaced.size(), 18);
  line(54, 200, spaced, dx.data());
  // Underline and strike-out.
  SelectObject(dc, font(kSans, 14, FW_NORMAL, FALSE, TRUE));
  line(54, 226, u"Underlined text");
  SelectObject(dc, font(kSans, 14, FW_NORMAL, FALSE, FALSE, TRUE));
  line(270, 226, u"Struck-out text");
  // An opaque background.
  SelectObject(dc, font(kSans, 14));
  SetBkColor(dc, RGB(0xC0, 0xC0, 0xC0));
  RECT box{50, 336, 400, 356};
  line(54, 351, u"On an opaque grey background", nullptr, ETO_OPAQUE, &box);
  // Turned text, 30 degrees counterclockwise.
  SelectObject(dc, font(kSans, 16, FW_NORMAL, FALSE, FALSE, FALSE, 300));
  line(80, 520, u"Turned thirty degrees");
  SelectObject(dc, font(kSubstituted, 16, FW_NORMAL, FALSE, FALSE, FALSE, 900));
  line(420, 560, u"Helvetica, turned upwards");

  RestoreDC(dc, saved);
  for (HGDIOBJ o : made) DeleteObject(o);
  return failed;
}

}  // namespace qz
