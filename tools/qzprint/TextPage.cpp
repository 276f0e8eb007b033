#include "TextPage.h"

#include <qz/fileidentity.h>
#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/userfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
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

// Whether `file` is a copy an earlier sample made of a face under `family`'s name: a
// plain TrueType file whose name table is the one NameTable writes, appended last on
// a 4-byte boundary, with its checksum, the directory pointing at it. A face of its own never has that table (its
// names carry more records: the maker's, the version, its Macintosh names).
bool MadeBySample(const std::vector<uint8_t>& file, const std::u16string& family) {
  if (file.size() < 12 || Be32(file, 0) != 0x00010000) return false;
  const size_t directorySize = 12 + size_t(Be16(file, 4)) * 16;
  const std::vector<uint8_t> name = NameTable(family);
  std::vector<uint8_t> padded = name;
  while (padded.size() % 4) padded.push_back(0);
  if (file.size() < directorySize + padded.size()) return false;
  const size_t at = file.size() - padded.size();
  if (at % 4 != 0) return false;
  uint32_t sum = 0;
  for (size_t k = 0; k < padded.size(); k += 4) sum += Be32(padded, k);
  for (uint16_t i = 0; i < Be16(file, 4); ++i) {
    const size_t entry = 12 + size_t(i) * 16;
    if (Be32(file, entry) != 0x6E616D65) continue;  // 'name'
    return Be32(file, entry + 4) == sum && Be32(file, entry + 8) == at && Be32(file, entry + 12) == name.size() &&
           std::equal(padded.begin(), padded.end(), file.begin() + std::ptrdiff_t(at));
  }
  return false;
}

// The bytes of the regular file at `path` when it holds exactly `size` bytes (-1: any
// size; less than 64 MiB), *read its identity; empty otherwise. A link is not followed,
// and the file is read whole through the one bounded reader of every whole file.
std::vector<uint8_t> ReadWhole(const std::string& path, off_t size, struct stat* read = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  if (read != nullptr) *read = st;
  std::string bytes;
  const bool whole = ::fstat(fd, &st) == 0 && (size < 0 || st.st_size == size) &&
                     qz::ReadWholeFile(fd, (size_t(64) << 20) - 1, &bytes) == qz::WholeFile::kRead &&
                     !bytes.empty() && (size < 0 || off_t(bytes.size()) == size);
  ::close(fd);
  if (!whole) return {};
  if (read != nullptr) *read = st;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// ------------------------------------------------------------ the page
constexpr char16_t kSans[] = u"DejaVu Sans";
// The system answers Arial with the face of its widths the machine holds (Liberation
// Sans, in every style, under Arial's name), so that the printer's Helvetica standing
// in for it sets its lines at the lengths the document laid out.
constexpr char16_t kSubstituted[] = u"Arial";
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

void ForgetSampleFaces() {
  const std::string target = (std::filesystem::path(HostPath(u"C:\\WINDOWS\\Fonts")) / "arial.ttf").string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ec))) return;
  struct stat read {}, now {};
  // The sample's copy is known by what the sample made of a face, whatever version of
  // Liberation Sans it was made from (the system's file may have changed since).
  if (!MadeBySample(ReadWhole(target, -1, &read), kSubstituted)) return;  // not the sample's copy
  // The file that was read, and no other put there meanwhile.
  if (::lstat(target.c_str(), &now) == 0 && qz::IdentityOf(now) == qz::IdentityOf(read))
    std::filesystem::remove(target, ec);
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
