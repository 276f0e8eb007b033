// Fonts read from TrueType and OpenType files through FreeType: the files (mapped
// read-only and shared by every font of the process that reads them), the IFIMETRICS
// built from a face's own tables, glyph outlines and bitmaps at a transform with the
// bold and italic simulations, and the search for a face's file.
#include "FreeTypeCalls.h"

#include <qz/simulations.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KeptFile.h"
#include "Objects.h"

namespace qz::engine::detail {

namespace {

std::mutex g_libraryLock;  // FreeType's library: face creation and release

FT_Library Library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  return library;
}

std::atomic<ULONG> g_nextUniq{1};

// A font file mapped read-only.
struct MappedFile {
  const BYTE* data = nullptr;
  size_t size = 0;
  FileIdentity identity;

  ~MappedFile() {
    if (data) munmap(const_cast<BYTE*>(data), size);
  }
};

std::shared_ptr<MappedFile> MapFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  std::shared_ptr<MappedFile> file;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      file = std::make_shared<MappedFile>();
      file->data = static_cast<const BYTE*>(p);
      file->size = size_t(st.st_size);
      file->identity = IdentityOf(st);
    }
  }
  close(fd);
  return file;
}

}  // namespace

// One face of a mapped file. FreeType's face is not safe for two threads at once:
// every use holds `lock`.
struct TrueTypeFace {
  std::shared_ptr<MappedFile> file;
  FT_Face face = nullptr;
  std::mutex lock;
  bool cff = false;
  bool type1 = false;  // a Type 1 font file, not an sfnt
  // iTTUniq and iFile of every font read from this face. Each member of a collection
  // has its own, so that a driver keeping what it sent of a face by these numbers
  // never takes one member's glyphs for another's.
  ULONG token = 0;
  // Its characters draw symbols in place of Latin letters (the symbol faces whose
  // Unicode map gives their symbols the codes of the letters, as the standard Symbol
  // and Dingbats faces do): the face takes the symbol character set.
  bool symbolCodes = false;
  // The weighted average width of its lowercase letters and space, in font units:
  // -1 until measured, 0 when the face lacks one of those characters. Guarded by lock.
  long latinAverage = -1;
  // The face's IFIMETRICS, by the name it was asked under: every font realized from
  // the face has the same. Guarded by lock.
  std::map<std::u16string, std::vector<BYTE>> metrics;
  // The character each glyph stands for (the lowest of its Unicode map's characters),
  // read from the map the first time a glyph is asked about. Guarded by lock.
  std::optional<std::unordered_map<FT_UInt, char32_t>> characters;

  ~TrueTypeFace() {
    std::lock_guard<std::mutex> guard(g_libraryLock);
    if (face) FT_Done_Face(face);
  }
};

struct TrueTypeRealization {
  std::shared_ptr<TrueTypeFace> face;
  FONTOBJ* font = nullptr;
  FT_F26Dot6 ppem = 0;         // em height in 26.6 pixels
  FT_Matrix matrix{};          // from FreeType's scaled outline (y up) to device (y up)
  bool transformed = false;    // matrix is not the identity
  FLONG simulations = 0;
  FT_Pos boldStrength = 0;     // 26.6, along the baseline
  double baseX = 1, baseY = 0; // unit baseline direction, device y up
  double ascX = 0, ascY = 1;   // unit ascent direction, device y up
  // Advances already measured, by glyph handle: laying out text asks for the same
  // few glyphs again and again. Guarded by face->lock.
  mutable std::unordered_map<HGLYPH, POINTFIX> advances;
};

namespace {

// Files by identity (device and inode) and member, while any font reads them.
std::mutex g_facesLock;
std::map<std::pair<std::string, ULONG>, std::weak_ptr<TrueTypeFace>>& Faces() {
  static std::map<std::pair<std::string, ULONG>, std::weak_ptr<TrueTypeFace>> faces;
  return faces;
}
std::atomic<ULONG> g_nextFileToken{1};

// The faces opened last stay open after their last font is gone, so that the next
// document printing with them (a document is one DC, a DC realizes its fonts anew)
// neither maps the file again nor parses its tables again. They stay until the
// process ends: unmapping them on the way out only costs the exit time.
constexpr size_t kKeptFaces = 8;
std::vector<std::shared_ptr<TrueTypeFace>>& KeptFaces() {
  static auto* kept = new std::vector<std::shared_ptr<TrueTypeFace>>;
  return *kept;
}

void KeepFace(const std::shared_ptr<TrueTypeFace>& face) {
  auto& kept = KeptFaces();
  auto it = std::find(kept.begin(), kept.end(), face);
  if (it != kept.end()) kept.erase(it);
  kept.insert(kept.begin(), face);
  if (kept.size() > kKeptFaces) kept.pop_back();
}

// Forgets every face read from `key` (the file changed): fonts still reading them
// keep their own references.
void ForgetFile(const std::string& key) {
  auto& kept = KeptFaces();
  for (auto it = Faces().begin(); it != Faces().end();) {
    if (it->first.first != key) {
      ++it;
      continue;
    }
    if (auto face = it->second.lock()) kept.erase(std::remove(kept.begin(), kept.end(), face), kept.end());
    it = Faces().erase(it);
  }
}

// Whether the face's Unicode map sends the Latin letters to glyphs of other names:
// a symbol face that carries its symbols at the letters' codes.
bool HasSymbolCodes(FT_Face face) {
  if (face->charmap == nullptr || face->charmap->encoding != FT_ENCODING_UNICODE || !FT_HAS_GLYPH_NAMES(face))
    return false;
  for (FT_ULong c : {FT_ULong('A'), FT_ULong('a')}) {
    const FT_UInt g = FT_Get_Char_Index(face, c);
    char name[64] = {};
    if (g == 0 || FT_Get_Glyph_Name(face, g, name, sizeof name) != 0 || name[0] == 0) return false;
    if (name[0] == char(c) && name[1] == 0) return false;
    if (std::strncmp(name, "uni00", 5) == 0) return false;
  }
  return true;
}

std::shared_ptr<TrueTypeFace> OpenFace(const std::string& path, ULONG index) {
  // Files are known by what they are, not by what they are called: every name of one
  // file (links, another spelling of its folder) shares one mapping.
  struct stat st{};
  const bool known = stat(path.c_str(), &st) == 0;
  const std::string key = known ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : path;
  std::lock_guard<std::mutex> guard(g_facesLock);
  // A mapping of the file as it was before a change is not used for new fonts.
  for (auto& [k, weak] : Faces()) {
    if (k.first != key) continue;
    if (auto other = weak.lock(); other && (!known || !IdentityOf(st).Unchanged(other->file->identity))) {
      ForgetFile(key);
      break;
    }
  }
  auto& slot = Faces()[{key, index}];
  if (auto live = slot.lock()) {
    KeepFace(live);
    return live;
  }
  // Another member of the same file shares its mapping.
  std::shared_ptr<MappedFile> file;
  for (auto& [k, weak] : Faces()) {
    if (k.first != key) continue;
    if (auto other = weak.lock()) {
      file = other->file;
      break;
    }
  }
  if (!file) {
    file = MapFile(path);
    if (!file) return nullptr;
  }
  auto face = std::make_shared<TrueTypeFace>();
  face->file = file;
  face->token = g_nextFileToken++;
  {
    std::lock_guard<std::mutex> libGuard(g_libraryLock);
    if (!Library() || FT_New_Memory_Face(Library(), file->data, FT_Long(file->size), FT_Long(index), &face->face) != 0) {
      face->face = nullptr;
      return nullptr;
    }
  }
  if (!FT_IS_SCALABLE(face->face)) return nullptr;
  if (!FT_IS_SFNT(face->face)) {
    // Besides sfnt faces only Type 1 font files (outlines without TrueType tables).
    const char* format = FT_Get_Font_Format(face->face);
    if (format == nullptr || std::strcmp(format, "Type 1") != 0) return nullptr;
    face->type1 = true;
  }
  FT_ULong len = 0;
  auto has = [&](FT_ULong tag) { return FT_Load_Sfnt_Table(face->face, tag, 0, nullptr, &len) == 0; };
  face->cff = !face->type1 && (has(TTAG_CFF) || has(FT_MAKE_TAG('C', 'F', 'F', '2')));
  // A face of bitmaps (colour emoji): FreeType scales its strikes, but there is no
  // outline to draw, download or measure.
  if (!face->type1 && !face->cff && !has(TTAG_glyf)) return nullptr;
  if (!face->type1 && (has(FT_MAKE_TAG('C', 'B', 'D', 'T')) || has(FT_MAKE_TAG('s', 'b', 'i', 'x')))) return nullptr;
  if (FT_Select_Charmap(face->face, FT_ENCODING_UNICODE) != 0) FT_Select_Charmap(face->face, FT_ENCODING_MS_SYMBOL);
  face->symbolCodes = HasSymbolCodes(face->face);
  slot = face;
  KeepFace(face);
  return face;
}

// ------------------------------------------------------------ names
std::u16string FromUtf16Be(const FT_Byte* p, FT_UInt len) {
  std::u16string s;
  for (FT_UInt i = 0; i + 1 < len; i += 2) s.push_back(char16_t((p[i] << 8) | p[i + 1]));
  return s;
}

// Name `id` of the face: the Microsoft platform's US English record, else any of
// its records, else the Macintosh Roman one.
std::u16string FaceName(FT_Face face, FT_UShort id) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  int best = -1, bestRank = 0;
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != id) continue;
    int rank = 0;
    if (n.platform_id == TT_PLATFORM_MICROSOFT &&
        (n.encoding_id == TT_MS_ID_UNICODE_CS || n.encoding_id == TT_MS_ID_SYMBOL_CS || n.encoding_id == TT_MS_ID_UCS_4))
      rank = n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES ? 3 : 2;
    else if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN)
      rank = 1;
    if (rank > bestRank) best = int(i), bestRank = rank;
  }
  if (best < 0) return {};
  FT_SfntName n;
  FT_Get_Sfnt_Name(face, FT_UInt(best), &n);
  if (bestRank >= 2) return FromUtf16Be(n.string, n.string_len);
  std::u16string s;
  for (FT_UInt i = 0; i < n.string_len; ++i) s.push_back(char16_t(n.string[i] < 0x80 ? n.string[i] : u'?'));
  return s;
}

// Horizontal format-0 pairs of the kern table.
ULONG CountKerningPairs(FT_Face face) {
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &len) != 0 || len < 4) return 0;
  std::vector<FT_Byte> t(len);
  if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, t.data(), &len) != 0) return 0;
  auto u16 = [&](size_t at) -> ULONG { return at + 2 <= t.size() ? ULONG((t[at] << 8) | t[at + 1]) : 0; };
  if (u16(0) != 0) return 0;  // only the Windows form of the table
  ULONG tables = u16(2), pairs = 0;
  size_t at = 4;
  for (ULONG i = 0; i < tables && at + 14 <= t.size(); ++i) {
    ULONG length = u16(at + 2), coverage = u16(at + 4);
    if (length < 6) break;
    if ((coverage >> 8) == 0 && (coverage & 1)) pairs += u16(at + 6);
    at += length;
  }
  return pairs;
}

// The character sets of the face's code-page ranges, in their bits' order.
std::vector<BYTE> CharSets(FT_Face face, const TT_OS2* os2, bool symbolCodes) {
  static const std::pair<int, BYTE> kBits[] = {
      {0, ANSI_CHARSET},        {1, EASTEUROPE_CHARSET}, {2, RUSSIAN_CHARSET},     {3, GREEK_CHARSET},
      {4, TURKISH_CHARSET},     {5, HEBREW_CHARSET},     {6, ARABIC_CHARSET},      {7, BALTIC_CHARSET},
      {8, VIETNAMESE_CHARSET},  {16, THAI_CHARSET},      {17, SHIFTJIS_CHARSET},   {18, GB2312_CHARSET},
      {19, HANGUL_CHARSET},     {20, CHINESEBIG5_CHARSET}, {21, JOHAB_CHARSET},    {31, SYMBOL_CHARSET}};
  std::vector<BYTE> sets;
  bool symbolMap = (face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL) || symbolCodes;
  if (symbolMap) sets.push_back(SYMBOL_CHARSET);
  if (os2 && os2->version >= 1) {
    for (auto [bit, cs] : kBits)
      if ((os2->ulCodePageRange1 >> bit) & 1)
        if (std::find(sets.begin(), sets.end(), cs) == sets.end()) sets.push_back(cs);
  }
  if (sets.empty()) sets.push_back(ANSI_CHARSET);
  return sets;
}

BYTE PitchAndFamily(bool fixed, const TT_OS2* os2) {
  BYTE family = FF_DONTCARE;
  if (os2 && os2->version != 0xFFFF) {
    const FT_Byte* p = os2->panose;
    switch (p[0]) {
      case 2:  // Latin text
        if (p[3] == 9) family = FF_MODERN;                     // monospaced
        else if (p[1] >= 11 && p[1] <= 13) family = FF_SWISS;  // sans serif
        else if (p[1] >= 2) family = FF_ROMAN;
        break;
      case 3: family = FF_SCRIPT; break;
      case 4:
      case 5: family = FF_DECORATIVE; break;
      default: break;
    }
    if (family == FF_DONTCARE) {
      switch (os2->sFamilyClass >> 8) {
        case 1: case 2: case 3: case 4: case 5: case 7: family = FF_ROMAN; break;
        case 8: family = FF_SWISS; break;
        case 9: family = FF_DECORATIVE; break;
        case 10: family = FF_SCRIPT; break;
        default: break;
      }
    }
  }
  if (fixed && family == FF_DONTCARE) family = FF_MODERN;
  return BYTE((fixed ? FIXED_PITCH : VARIABLE_PITCH) | family);
}

FWORD Fw(long v) { return FWORD(std::clamp<long>(v, -32768, 32767)); }

// The average character width of a Latin text face as versions 0 to 2 of the OS/2
// table define it: the advances of the lowercase letters and the space, weighted by
// how often each occurs in English text. The core faces carry that figure whatever
// their table's version, and so do the printer's fonts; later versions of the table
// average every glyph of the face instead, which makes the figure follow the scripts
// a face covers rather than its letters. 0 when the face lacks one of the characters.
long LatinAverageWidth(TrueTypeFace& tf) {
  if (tf.latinAverage >= 0) return tf.latinAverage;
  static constexpr int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56,
                                       56, 17, 4,  49, 56, 71,  31, 10, 18, 3,  18, 2, 166};
  FT_Face face = tf.face;
  long long sum = 0;
  tf.latinAverage = 0;
  if (face->charmap == nullptr || face->charmap->encoding != FT_ENCODING_UNICODE) return 0;
  for (int i = 0; i < 27; ++i) {
    const FT_UInt g = FT_Get_Char_Index(face, i < 26 ? FT_ULong('a' + i) : FT_ULong(' '));
    FT_Fixed advance = 0;
    if (g == 0 || FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    sum += kWeights[i] * (long long)advance;
  }
  tf.latinAverage = long((sum + 500) / 1000);
  return tf.latinAverage;
}

}  // namespace

std::vector<BYTE> BuildIfiMetrics(TrueTypeFace& tf, const std::u16string& alias) {
  FT_Face face = tf.face;
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version == 0xFFFF) os2 = nullptr;

  std::u16string names[4] = {FaceName(face, TT_NAME_ID_FONT_FAMILY), FaceName(face, TT_NAME_ID_FONT_SUBFAMILY),
                             FaceName(face, TT_NAME_ID_FULL_NAME), FaceName(face, TT_NAME_ID_UNIQUE_ID)};
  if (names[0].empty() && face->family_name) names[0] = qz::Widen(face->family_name);
  if (names[1].empty() && face->style_name) names[1] = qz::Widen(face->style_name);
  if (names[2].empty()) names[2] = names[0];
  if (names[3].empty()) names[3] = names[2];
  if (!alias.empty()) {
    // A stand-in for another face: that face's family, and its full name by the style.
    names[2] = names[1].empty() || qz::EqualsNoCase(names[1], u"Regular") ? alias : alias + u" " + names[1];
    names[0] = alias;
  }
  std::vector<BYTE> charSets = CharSets(face, os2, tf.symbolCodes);
  if (tf.symbolCodes) charSets.erase(std::remove(charSets.begin() + 1, charSets.end(), BYTE(ANSI_CHARSET)), charSets.end());

  IFIMETRICS m{};
  size_t at = sizeof(IFIMETRICS);
  PTRDIFF offsets[4];
  for (int i = 0; i < 4; ++i) {
    offsets[i] = PTRDIFF(at);
    at += (names[i].size() + 1) * sizeof(WCHAR);
  }
  m.dpCharSets = PTRDIFF(at);
  at += charSets.size() + 1;
  at = (at + 3) & ~size_t(3);
  m.cjThis = ULONG(at);
  m.dpwszFamilyName = offsets[0];
  m.dpwszStyleName = offsets[1];
  m.dpwszFaceName = offsets[2];
  m.dpwszUniqueName = offsets[3];

  const bool fixed = post ? post->isFixedPitch != 0 : FT_IS_FIXED_WIDTH(face);
  m.lItalicAngle = post ? LONG(std::lround(double(post->italicAngle) / 65536.0 * 10.0)) : 0;
  m.jWinCharSet = charSets.front();
  m.jWinPitchAndFamily = PitchAndFamily(fixed, os2);
  m.usWinWeight = os2 ? os2->usWeightClass : ((face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
  m.flInfo = FM_INFO_ARB_XFORMS | FM_INFO_RETURNS_OUTLINES | FM_INFO_RETURNS_BITMAPS | FM_INFO_1BPP |
             FM_INFO_RIGHT_HANDED;
  if (tf.type1) m.flInfo |= FM_INFO_TECH_TYPE1 | FM_INFO_TECH_OUTLINE_NOT_TRUETYPE;
  // PostScript outlines in an sfnt: the same technology as a Type 1 font's, so that
  // a driver downloads them as it downloads a Type 1 font's outlines.
  else if (tf.cff) m.flInfo |= FM_INFO_TECH_TYPE1 | FM_INFO_TECH_CFF | FM_INFO_TECH_OUTLINE_NOT_TRUETYPE;
  else m.flInfo |= FM_INFO_TECH_TRUETYPE;
  if (fixed) m.flInfo |= FM_INFO_OPTICALLY_FIXED_PITCH | FM_INFO_CONSTANT_WIDTH;
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, FT_MAKE_TAG('D', 'S', 'I', 'G'), 0, nullptr, &len) == 0) m.flInfo |= FM_INFO_DSIG;
  m.fsSelection = os2 ? USHORT(os2->fsSelection & 0x7F)
                      : USHORT(((face->style_flags & FT_STYLE_FLAG_ITALIC) ? FM_SEL_ITALIC : 0) |
                               ((face->style_flags & FT_STYLE_FLAG_BOLD) ? FM_SEL_BOLD : 0));
  m.fsType = os2 ? os2->fsType : 0;
  m.fwdUnitsPerEm = Fw(face->units_per_EM);
  m.fwdLowestPPEm = head ? Fw(head->Lowest_Rec_PPEM) : 0;
  if (hhea) {
    m.fwdMacAscender = Fw(hhea->Ascender);
    m.fwdMacDescender = Fw(hhea->Descender);
    m.fwdMacLineGap = Fw(hhea->Line_Gap);
    m.fwdMaxCharInc = Fw(hhea->advance_Width_Max);
  }
  if (os2) {
    m.fwdWinAscender = Fw(os2->usWinAscent);
    m.fwdWinDescender = Fw(os2->usWinDescent);
    m.fwdTypoAscender = Fw(os2->sTypoAscender);
    m.fwdTypoDescender = Fw(os2->sTypoDescender);
    m.fwdTypoLineGap = Fw(os2->sTypoLineGap);
    const bool latin = os2->version >= 3 && !tf.symbolCodes && LatinAverageWidth(tf) > 0;
    m.fwdAveCharWidth = Fw(latin ? LatinAverageWidth(tf) : os2->xAvgCharWidth);
    if (os2->version >= 2) {
      m.fwdCapHeight = Fw(os2->sCapHeight);
      m.fwdXHeight = Fw(os2->sxHeight);
    }
    m.fwdSubscriptXSize = Fw(os2->ySubscriptXSize);
    m.fwdSubscriptYSize = Fw(os2->ySubscriptYSize);
    m.fwdSubscriptXOffset = Fw(os2->ySubscriptXOffset);
    m.fwdSubscriptYOffset = Fw(os2->ySubscriptYOffset);
    m.fwdSuperscriptXSize = Fw(os2->ySuperscriptXSize);
    m.fwdSuperscriptYSize = Fw(os2->ySuperscriptYSize);
    m.fwdSuperscriptXOffset = Fw(os2->ySuperscriptXOffset);
    m.fwdSuperscriptYOffset = Fw(os2->ySuperscriptYOffset);
    m.fwdStrikeoutSize = Fw(os2->yStrikeoutSize);
    m.fwdStrikeoutPosition = Fw(os2->yStrikeoutPosition);
    m.wcFirstChar = os2->usFirstCharIndex;
    m.wcLastChar = os2->usLastCharIndex;
    m.wcDefaultChar = os2->version >= 2 ? os2->usDefaultChar : 0;
    m.wcBreakChar = os2->version >= 2 ? os2->usBreakChar : 0x20;
    std::memcpy(&m.panose, os2->panose, sizeof m.panose);
    std::memcpy(m.achVendId, os2->achVendID, 4);
  } else {
    // Without OS/2: the horizontal header's figures, else (a Type 1 face) FreeType's.
    // Figures that give the face no height (both 0, or reversed) give way to the face's
    // box, and a face without a box of height to four fifths of the em above the
    // baseline and a fifth below: the ascent and descent make the text's cell and
    // background box, which must hold the glyphs.
    long ascender = hhea ? hhea->Ascender : face->ascender, descender = hhea ? hhea->Descender : face->descender;
    if (ascender <= descender) {
      ascender = std::max<long>(face->bbox.yMax, 0);
      descender = std::min<long>(face->bbox.yMin, 0);
      if (ascender <= descender) ascender = long(face->units_per_EM) * 4 / 5, descender = ascender - face->units_per_EM;
    }
    const long gap = hhea ? hhea->Line_Gap : std::max<long>(0, face->height - ascender + descender);
    m.fwdWinAscender = Fw(ascender);
    m.fwdWinDescender = Fw(-descender);
    m.fwdTypoAscender = Fw(ascender);
    m.fwdTypoDescender = Fw(descender);
    m.fwdTypoLineGap = Fw(gap);
    if (!hhea) {
      m.fwdMacAscender = Fw(ascender);
      m.fwdMacDescender = Fw(descender);
      m.fwdMacLineGap = Fw(gap);
      m.fwdMaxCharInc = Fw(face->max_advance_width);
      const bool latin = !tf.symbolCodes && LatinAverageWidth(tf) > 0;
      m.fwdAveCharWidth = Fw(latin ? LatinAverageWidth(tf) : face->max_advance_width / 2);
      m.wcFirstChar = 0x20;
      m.wcLastChar = 0xFF;
    }
    m.wcBreakChar = 0x20;
  }
  if (post) {
    m.fwdUnderscoreSize = Fw(post->underlineThickness);
    m.fwdUnderscorePosition = Fw(post->underlinePosition);
  }
  m.chFirstChar = BYTE(std::min<ULONG>(m.wcFirstChar & (m.jWinCharSet == SYMBOL_CHARSET ? 0xFF : 0xFFFF), 0xFF));
  m.chLastChar = BYTE(std::min<ULONG>(m.wcLastChar & (m.jWinCharSet == SYMBOL_CHARSET ? 0xFF : 0xFFFF), 0xFF));
  m.chBreakChar = 0x20;
  m.chDefaultChar = 0x1F;
  m.ptlBaseline = POINTL{1, 0};
  m.ptlAspect = POINTL{1, 1};
  m.ptlCaret = hhea && hhea->caret_Slope_Rise != 0 ? POINTL{hhea->caret_Slope_Run, hhea->caret_Slope_Rise}
                                                   : POINTL{0, 1};
  if (head) m.rclFontBox = RECTL{head->xMin, head->yMax, head->xMax, head->yMin};
  else m.rclFontBox = RECTL{LONG(face->bbox.xMin), LONG(face->bbox.yMax), LONG(face->bbox.xMax), LONG(face->bbox.yMin)};
  m.cKerningPairs = CountKerningPairs(face);
  m.ulPanoseCulture = 0;

  std::vector<BYTE> out(at, 0);
  std::memcpy(out.data(), &m, sizeof m);
  for (int i = 0; i < 4; ++i)
    std::memcpy(out.data() + offsets[i], names[i].data(), names[i].size() * sizeof(WCHAR));
  std::memcpy(out.data() + m.dpCharSets, charSets.data(), charSets.size());
  out[m.dpCharSets + charSets.size()] = DEFAULT_CHARSET;
  return out;
}

namespace {

// Sets the face's size and transform for this realization. Holds tf.lock.
void Apply(const TrueTypeRealization& r) {
  FT_Face face = r.face->face;
  FT_Set_Char_Size(face, 0, r.ppem, 72, 72);
  FT_Matrix m = r.matrix;
  FT_Set_Transform(face, r.transformed ? &m : nullptr, nullptr);
}

// Loads a glyph with the simulations applied to its outline. Holds tf.lock.
bool LoadGlyph(const TrueTypeRealization& r, HGLYPH hg, bool hinted) {
  FT_Face face = r.face->face;
  if (hg >= FT_ULong(face->num_glyphs)) return false;
  Apply(r);
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING);
  if (FT_Load_Glyph(face, hg, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (r.simulations & FO_SIM_BOLD) {
    FT_Outline& o = face->glyph->outline;
    // Thicker along the baseline: embolden in the glyph's own axes and keep the
    // origin where it was.
    FT_Outline_EmboldenXY(&o, r.boldStrength, 0);
  }
  return true;
}

FIX To28_4(double v26_6) { return FIX(std::lround(v26_6 / 4.0)); }

void Metrics(const TrueTypeRealization& r, GLYPHDATA& gd) {
  FT_GlyphSlot slot = r.face->face->glyph;
  const FT_Outline& o = slot->outline;
  double a = 0, ab = 0, top = 0, bottom = 0;
  for (int i = 0; i < o.n_points; ++i) {
    double x = o.points[i].x, y = o.points[i].y;
    double along = x * r.baseX + y * r.baseY, up = x * r.ascX + y * r.ascY;
    if (i == 0) a = ab = along, top = bottom = up;
    a = std::min(a, along), ab = std::max(ab, along), top = std::max(top, up), bottom = std::min(bottom, up);
  }
  double adx = double(slot->advance.x), ady = double(slot->advance.y);
  if ((r.simulations & FO_SIM_BOLD) && (adx != 0 || ady != 0)) {
    double len = std::hypot(adx, ady), grown = (len + double(r.boldStrength)) / len;
    adx *= grown, ady *= grown;
  }
  gd.fxD = To28_4(std::hypot(adx, ady));
  gd.fxA = To28_4(a);
  gd.fxAB = To28_4(ab);
  gd.fxInkTop = To28_4(top);
  gd.fxInkBottom = To28_4(bottom);
  FT_BBox box;
  FT_Outline_Get_CBox(&o, &box);
  if (o.n_points == 0) box = FT_BBox{0, 0, 0, 0};
  gd.rclInk = RECTL{LONG(std::floor(box.xMin / 64.0)), LONG(-std::ceil(box.yMax / 64.0)), LONG(std::ceil(box.xMax / 64.0)),
                    LONG(-std::floor(box.yMin / 64.0))};
  gd.ptqD.x.HighPart = To28_4(adx);
  gd.ptqD.x.LowPart = 0;
  gd.ptqD.y.HighPart = To28_4(-ady);
  gd.ptqD.y.LowPart = 0;
}

// The advance the face's metrics state for a glyph whose outline cannot be loaded (a
// damaged glyph still has its width in hmtx): scaled, turned and grown as a loaded
// glyph's advance is. False when the metrics do not hold it either. Holds tf.lock.
bool StatedAdvance(const TrueTypeRealization& r, HGLYPH hg, GLYPHDATA& gd) {
  FT_Face face = r.face->face;
  FT_Fixed units = 0;
  if (hg >= FT_ULong(face->num_glyphs) || face->units_per_EM == 0 ||
      FT_Get_Advance(face, FT_UInt(hg), FT_LOAD_NO_SCALE, &units) != 0)
    return false;
  const double a = double(units) * double(r.ppem) / double(face->units_per_EM);  // 26.6, before the transform
  double adx = a, ady = 0;
  if (r.transformed) adx = a * double(r.matrix.xx) / 65536.0, ady = a * double(r.matrix.yx) / 65536.0;
  if ((r.simulations & FO_SIM_BOLD) && (adx != 0 || ady != 0)) {
    const double len = std::hypot(adx, ady), grown = (len + double(r.boldStrength)) / len;
    adx *= grown, ady *= grown;
  }
  gd = GLYPHDATA{};
  gd.fxD = To28_4(std::hypot(adx, ady));
  gd.ptqD.x.HighPart = To28_4(adx);
  gd.ptqD.y.HighPart = To28_4(-ady);
  return true;
}

// The outline in device space (y down, 28.4), quadratic curves raised to cubic ones.
struct OutlineBuilder {
  Path path;
  FT_Vector current{};
  bool open = false;

  static POINTFIX Fix(double x, double y) { return POINTFIX{FIX(std::lround(x / 4.0)), FIX(std::lround(-y / 4.0))}; }
  static POINTFIX Fix(const FT_Vector& v) { return Fix(double(v.x), double(v.y)); }

  static int MoveTo(const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    if (b->open) b->path.Close();
    b->path.MoveTo(Fix(*to));
    b->current = *to;
    b->open = true;
    return 0;
  }
  static int LineTo(const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    b->path.LineTo(Fix(*to));
    b->current = *to;
    return 0;
  }
  static int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    double x0 = double(b->current.x), y0 = double(b->current.y);
    double cx = double(c->x), cy = double(c->y), x3 = double(to->x), y3 = double(to->y);
    b->path.BezierTo(Fix(x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0)),
                     Fix(x3 + 2.0 / 3.0 * (cx - x3), y3 + 2.0 / 3.0 * (cy - y3)), Fix(*to));
    b->current = *to;
    return 0;
  }
  static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* b = static_cast<OutlineBuilder*>(user);
    b->path.BezierTo(Fix(*c1), Fix(*c2), Fix(*to));
    b->current = *to;
    return 0;
  }
};

bool Render(const TrueTypeRealization& r, HGLYPH hg, ULONG mode, GlyphImage& out) {
  std::lock_guard<std::mutex> guard(r.face->lock);
  if (!LoadGlyph(r, hg, mode == FO_GLYPHBITS)) {
    // A glyph whose outline cannot be loaded is handed out empty, of the advance the
    // face's metrics state, so that every user of the glyph (a downloaded font's
    // width above all) keeps the advance the text was measured with.
    if (!StatedAdvance(r, hg, out.metrics)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (mode == FO_PATHOBJ) out.outline.emplace();
    return true;
  }
  FT_GlyphSlot slot = r.face->face->glyph;
  Metrics(r, out.metrics);
  if (mode == FO_PATHOBJ) {
    OutlineBuilder b;
    FT_Outline_Funcs funcs{&OutlineBuilder::MoveTo, &OutlineBuilder::LineTo, &OutlineBuilder::ConicTo,
                           &OutlineBuilder::CubicTo, 0, 0};
    if (FT_Outline_Decompose(&slot->outline, &funcs, &b) != 0) return false;
    if (b.open) b.path.Close();
    out.outline.emplace(std::move(b.path));
    return true;
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out.size = SIZEL{LONG(bm.width), LONG(bm.rows)};
  out.origin = POINTL{slot->bitmap_left, -slot->bitmap_top};
  const size_t rowBytes = (bm.width + 7) / 8;
  out.bits.assign(rowBytes * bm.rows, 0);
  for (unsigned y = 0; y < bm.rows; ++y) {
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + size_t(bm.pitch) * y
                                             : bm.buffer + size_t(-bm.pitch) * (bm.rows - 1 - y);
    std::memcpy(out.bits.data() + rowBytes * y, row, rowBytes);
  }
  out.metrics.rclInk = RECTL{out.origin.x, out.origin.y, out.origin.x + out.size.cx, out.origin.y + out.size.cy};
  return true;
}

}  // namespace

}  // namespace qz::engine::detail

namespace qz::engine {

using detail::TrueTypeRealization;

// The widest or tallest glyph cell a realization reports, in pixels: its 32-bit
// image stays well within a ULONG.
constexpr double kMaxGlyphCell = 16384;

XFORML EmTransform(LONG emPixels, USHORT unitsPerEm, LONG escapement) {
  double s = unitsPerEm ? double(emPixels) / unitsPerEm : 0;
  double angle = double(escapement) / 10.0 * M_PI / 180.0;
  double c = std::cos(angle), n = std::sin(angle);
  // Device y runs down: a counterclockwise turn moves the baseline up the page.
  return XFORML{FLOATL(s * c), FLOATL(-s * n), FLOATL(s * n), FLOATL(s * c), 0, 0};
}

namespace {
std::optional<Font> Realize(const std::shared_ptr<detail::TrueTypeFace>& face, const FontFileRef& ref, const FontRealization& rz);
}  // namespace

std::optional<Font> Font::FromFile(const FontFileRef& ref, const FontRealization& rz) {
  auto face = detail::OpenFace(ref.path, ref.index);
  if (!face) return std::nullopt;
  return Realize(face, ref, rz);
}

std::optional<Font> Font::FromFace(const Font& font, const FontFileRef& ref, const FontRealization& rz) {
  const TrueTypeRealization* r = font.realization();
  if (r == nullptr || !r->face) return FromFile(ref, rz);
  return Realize(r->face, ref, rz);
}

namespace {
std::optional<Font> Realize(const std::shared_ptr<detail::TrueTypeFace>& face, const FontFileRef& ref, const FontRealization& rz) {
  const XFORML& x = rz.xform;
  auto r = std::make_shared<TrueTypeRealization>();
  r->face = face;
  r->simulations = rz.simulations & (FO_SIM_BOLD | FO_SIM_ITALIC);
  const double units = face->face->units_per_EM;
  // The em height: the notional vector (0, U) in device space.
  double emHeight = std::hypot(double(x.eM21), double(x.eM22)) * units;
  if (!(emHeight >= 1.0 / 64) || !std::isfinite(emHeight) || emHeight > 32767) return std::nullopt;
  r->ppem = FT_F26Dot6(std::lround(emHeight * 64));
  const double k = double(r->ppem) / 64.0 / units;  // FreeType's scale: pixels per font unit
  // Font units (y up) -> notional (x, -y) -> device (y down) -> FreeType's device (y up).
  double xx = x.eM11 / k, xy = -x.eM21 / k, yx = -x.eM12 / k, yy = x.eM22 / k;
  if (r->simulations & FO_SIM_ITALIC) {
    const double shear = qz::kSimulatedItalicShear;
    xy += xx * shear;
    yy += yx * shear;
  }
  auto fixed = [](double v) { return FT_Fixed(std::lround(v * 65536.0)); };
  r->matrix = FT_Matrix{fixed(xx), fixed(xy), fixed(yx), fixed(yy)};
  r->transformed = !(r->matrix.xx == 0x10000 && r->matrix.yy == 0x10000 && r->matrix.xy == 0 && r->matrix.yx == 0);
  double bl = std::hypot(xx, yx), al = std::hypot(x.eM21 / k, x.eM22 / k);
  if (bl == 0 || al == 0) return std::nullopt;
  r->baseX = xx / bl, r->baseY = yx / bl;
  r->ascX = -x.eM21 / k / al, r->ascY = x.eM22 / k / al;
  r->boldStrength = std::max<FT_Pos>(64, r->ppem / qz::kSimulatedBoldEmDivisor);

  Font font;
  std::vector<BYTE> ifi;
  ULONG glyphs;
  LONG maxInc;
  {
    std::lock_guard<std::mutex> guard(face->lock);
    auto known = face->metrics.find(ref.alias);
    if (known == face->metrics.end()) {
      if (face->metrics.size() >= 16) face->metrics.clear();  // a face asked for under ever new names
      known = face->metrics.emplace(ref.alias, detail::BuildIfiMetrics(*face, ref.alias)).first;
    }
    ifi = known->second;
    glyphs = ULONG(face->face->num_glyphs);
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face->face, FT_SFNT_HHEA));
    maxInc = hhea ? hhea->advance_Width_Max : LONG(face->face->max_advance_width);
  }
  font.SetMetrics(std::move(ifi));
  font.SetTransform(XFORML{x.eM11, x.eM12, x.eM21, x.eM22, 0, 0});
  if (!face->type1) font.SetTrueTypeFile(face->file, face->file->data, face->file->size);
  std::vector<HGLYPH> handles(glyphs);
  for (ULONG i = 0; i < glyphs; ++i) handles[i] = i;
  font.SetGlyphHandles(std::move(handles));
  font.SetGlyphSource([r](HGLYPH hg, ULONG mode, GlyphImage& out) { return detail::Render(*r, hg, mode, out); });
  const FT_BBox& bb = face->face->bbox;
  double w = (bb.xMax - bb.xMin) * k * bl + 2 + (r->simulations & FO_SIM_BOLD ? r->boldStrength / 64.0 : 0);
  double h = (bb.yMax - bb.yMin) * k * al + 2;
  if (r->transformed) w = h = std::max(w, h) * 1.5;
  // A font's own box may be reversed or absurd: the cell stays within sane bounds.
  auto cell = [](double v) { return ULONG(std::ceil(std::clamp(v, 0.0, kMaxGlyphCell))); };
  ULONG cw = cell(w), ch = cell(h);
  auto bytes = [&](ULONG bpp) { return ULONG(offsetof(GLYPHBITS, aj) + ((cw * bpp + 7) / 8) * ch); };
  font.SetInfo(FONTINFO{sizeof(FONTINFO), FO_OUTLINE_CAPABLE, glyphs, bytes(1), bytes(4), bytes(8), bytes(32)});

  FONTOBJ* fo = font.get();
  fo->iUniq = detail::g_nextUniq++;
  fo->iFace = 0;
  fo->cxMax = cell(maxInc * k * bl + (r->simulations & FO_SIM_BOLD ? r->boldStrength / 64.0 : 0));
  fo->flFontType = (face->type1 ? FO_POSTSCRIPT : FO_TYPE_TRUETYPE | (face->cff ? FO_TYPE_OPENTYPE | FO_CFF : 0)) |
                   r->simulations;
  fo->iTTUniq = face->token;
  fo->iFile = face->token;
  fo->sizLogResPpi = rz.resolution;
  fo->ulStyleSize = rz.styleSize;
  r->font = fo;
  font.SetRealization(r);
  return font;
}
}  // namespace

Font Font::Device(ULONG iFace, const XFORML& xform, std::vector<BYTE> ifimetrics) {
  Font font;
  if (!ifimetrics.empty()) font.SetMetrics(std::move(ifimetrics));
  font.SetTransform(xform);
  FONTOBJ* fo = font.get();
  fo->iUniq = detail::g_nextUniq++;
  fo->iFace = iFace;
  fo->flFontType = FO_TYPE_DEVICE;
  return font;
}

HGLYPH Font::GlyphOf(char32_t ch) const {
  const TrueTypeRealization* r = realization();
  if (!r) return 0;
  std::lock_guard<std::mutex> guard(r->face->lock);
  FT_Face face = r->face->face;
  if (!face->charmap) return 0;
  FT_UInt g = FT_Get_Char_Index(face, ch);
  if (g == 0 && face->charmap->encoding == FT_ENCODING_MS_SYMBOL && ch < 0x100) g = FT_Get_Char_Index(face, 0xF000 | ch);
  // A symbol face with its symbols at the letters' codes takes the private-use codes
  // U+F020 to U+F0FF, which applications send for a symbol face's characters, as
  // those codes.
  if (g == 0 && r->face->symbolCodes && ch >= 0xF020 && ch <= 0xF0FF) g = FT_Get_Char_Index(face, ch & 0xFF);
  return g;
}

char32_t Font::CharacterOf(HGLYPH hg) const {
  const TrueTypeRealization* r = realization();
  if (!r || hg == 0) return 0;
  std::lock_guard<std::mutex> guard(r->face->lock);
  FT_Face face = r->face->face;
  if (!face->charmap) return 0;
  auto& characters = r->face->characters;
  if (!characters) {
    characters.emplace();
    FT_UInt g = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &g); g != 0; c = FT_Get_Next_Char(face, c, &g))
      characters->emplace(g, char32_t(c));  // the first, lowest character keeps the glyph
  }
  const auto at = characters->find(FT_UInt(hg));
  return at == characters->end() ? 0 : at->second;
}

std::optional<size_t> Font::Table(ULONG tag, size_t offset, void* buffer, size_t size) const {
  const TrueTypeRealization* r = realization();
  if (!r || r->face->type1) return std::nullopt;
  std::lock_guard<std::mutex> guard(r->face->lock);
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(r->face->face, tag, 0, nullptr, &length) != 0 || offset > length) return std::nullopt;
  if (buffer == nullptr) return size_t(length);
  FT_ULong n = FT_ULong(std::min<size_t>(size, length - offset));
  if (n > 0 && FT_Load_Sfnt_Table(r->face->face, tag, FT_Long(offset), static_cast<FT_Byte*>(buffer), &n) != 0)
    return std::nullopt;
  return size_t(n);
}

POINTFIX Font::Advance(HGLYPH hg) const {
  const TrueTypeRealization* r = realization();
  if (!r) return POINTFIX{0, 0};
  std::lock_guard<std::mutex> guard(r->face->lock);
  if (auto known = r->advances.find(hg); known != r->advances.end()) return known->second;
  GLYPHDATA gd{};
  if (detail::LoadGlyph(*r, hg, false)) detail::Metrics(*r, gd);
  else if (!detail::StatedAdvance(*r, hg, gd)) return POINTFIX{0, 0};
  const POINTFIX advance{gd.ptqD.x.HighPart, gd.ptqD.y.HighPart};
  r->advances.emplace(hg, advance);
  return advance;
}

bool Font::Outline(HGLYPH hg, std::vector<OutlineStep>& steps) const {
  steps.clear();
  const TrueTypeRealization* r = realization();
  if (!r) return false;
  std::lock_guard<std::mutex> guard(r->face->lock);
  if (!detail::LoadGlyph(*r, hg, false)) return false;
  struct Collect {
    static std::vector<OutlineStep>& Of(void* user) { return *static_cast<std::vector<OutlineStep>*>(user); }
    static POINTL P(const FT_Vector* v) { return POINTL{LONG(v->x), LONG(v->y)}; }
    static int Move(const FT_Vector* to, void* user) {
      Of(user).push_back(OutlineStep{OutlineStep::Move, {P(to)}});
      return 0;
    }
    static int Line(const FT_Vector* to, void* user) {
      Of(user).push_back(OutlineStep{OutlineStep::Line, {P(to)}});
      return 0;
    }
    static int Conic(const FT_Vector* c, const FT_Vector* to, void* user) {
      Of(user).push_back(OutlineStep{OutlineStep::Conic, {P(c), P(to)}});
      return 0;
    }
    static int Cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
      Of(user).push_back(OutlineStep{OutlineStep::Cubic, {P(c1), P(c2), P(to)}});
      return 0;
    }
  };
  FT_Outline_Funcs funcs{&Collect::Move, &Collect::Line, &Collect::Conic, &Collect::Cubic, 0, 0};
  return FT_Outline_Decompose(&r->face->face->glyph->outline, &funcs, &steps) == 0;
}

String String::LayOut(const Font& font, std::u16string_view text, POINTL origin) {
  std::vector<GLYPHPOS> glyphs;
  std::u16string chars;
  LONGLONG x = LONGLONG(origin.x) * 16, y = LONGLONG(origin.y) * 16;
  ULONG inc = 0;
  bool equal = true;
  for (size_t i = 0; i < text.size();) {
    // One glyph, and one unit of the text, per character: a device reads the text
    // beside the glyphs one unit to a glyph.
    const TextCharacter c = CharacterAt(text, i);
    chars.push_back(text[i]);
    i += c.units;
    HGLYPH hg = font.GlyphOf(c.ch);
    glyphs.push_back(GLYPHPOS{hg, nullptr, POINTL{LONG((x + 8) >> 4), LONG((y + 8) >> 4)}});
    POINTFIX adv = font.Advance(hg);
    ULONG pixels = ULONG(std::lround(std::hypot(double(adv.x), double(adv.y)) / 16.0));
    if (glyphs.size() == 1) inc = pixels;
    else if (pixels != inc) equal = false;
    x += adv.x, y += adv.y;
  }
  String s(std::move(glyphs), std::move(chars));
  FLONG accel = 0;
  const IFIMETRICS* ifi = FONTOBJ_pifi(font.get());
  XFORML m{};
  XFORMOBJ_iGetXform(FONTOBJ_pxoGetXform(font.get()), &m);
  if (m.eM12 == 0 && m.eM21 == 0) accel |= SO_HORIZONTAL;
  s.SetAccel(accel).SetCharInc(equal ? inc : 0);
  if (ifi && (accel & SO_HORIZONTAL)) {
    double scale = double(m.eM22);
    RECTL bk{origin.x, LONG(std::lround(origin.y - ifi->fwdWinAscender * scale)), LONG((x + 15) >> 4),
             LONG(std::lround(origin.y + ifi->fwdWinDescender * scale))};
    s.SetBackground(bk);
  }
  return s;
}

// ------------------------------------------------------------ finding a face's file
namespace {

// What the machine's Fonts folder holds: each face's family and style, in the order
// of its files' names. Learning it opens every face file, so it is kept: in the
// process until the folder changes (a file added, removed or renamed), and for the
// processes after it in the machine root's cache folder (cache/fonts-folder.bin), which
// holds while the folder and every face file in it stat as they did when they were
// read (a face rewritten in place is read again). That file is written whole under a
// name of its own and renamed into place; read back, it is outside bytes, and one
// that does not read cleanly is ignored and written anew.
struct FolderFace {
  std::u16string family;
  bool bold = false, italic = false;
  FontFileRef ref;
};
struct FolderIndex {
  bool present = false;
  detail::Stamp folder;
  std::vector<detail::Stamp> files;    // every face file listed, as it was before it was read
  std::vector<size_t> firstFace;       // by file: its first face in `faces`
  std::vector<FolderFace> faces;
};

std::atomic<std::uint64_t> g_folderFilesOpened{0};
std::atomic<std::uint64_t> g_folderLookups{0};

constexpr char kFolderMagic[8] = {'Q', 'Z', 'F', 'O', 'N', 'T', 'I', 'X'};
constexpr std::uint32_t kFolderVersion = 1;
constexpr size_t kMaxFolderFile = size_t(16) << 20;

std::string FolderIndexFile() { return qz::SystemRoot() + "/cache/fonts-folder.bin"; }

std::string SerializeFolder(const FolderIndex& index) {
  std::string body;
  detail::PutStamp(body, index.folder);
  detail::PutU32(body, std::uint32_t(index.files.size()));
  for (size_t f = 0; f < index.files.size(); ++f) {
    detail::PutStamp(body, index.files[f]);
    const size_t first = index.firstFace[f];
    const size_t end = f + 1 < index.files.size() ? index.firstFace[f + 1] : index.faces.size();
    detail::PutU32(body, std::uint32_t(end - first));
    for (size_t i = first; i < end; ++i) {
      const FolderFace& face = index.faces[i];
      std::string family;
      for (char16_t c : face.family) family.append({char(c & 0xFF), char(c >> 8)});
      detail::PutString(body, family);
      body.push_back(char((face.bold ? 1 : 0) | (face.italic ? 2 : 0)));
      detail::PutU32(body, face.ref.index);
    }
  }
  return detail::Framed(kFolderMagic, kFolderVersion, body);
}

std::optional<FolderIndex> ParseFolder(std::string_view bytes) {
  const auto body = detail::Unframed(bytes, kFolderMagic, kFolderVersion);
  if (!body) return std::nullopt;
  detail::Reader r(*body);
  FolderIndex index;
  index.present = true;
  index.folder = r.ReadStamp();
  for (size_t f = 0, files = r.Count(detail::kMinStamp + 4); f < files && r.ok(); ++f) {
    index.files.push_back(r.ReadStamp());
    index.firstFace.push_back(index.faces.size());
    for (size_t i = 0, faces = r.Count(4 + 1 + 4); i < faces && r.ok(); ++i) {
      FolderFace face;
      const std::string family = r.String();
      if (family.size() % 2) r.Fail();
      for (size_t k = 0; k + 1 < family.size(); k += 2)
        face.family.push_back(char16_t(static_cast<unsigned char>(family[k]) | static_cast<unsigned char>(family[k + 1]) << 8));
      const std::uint64_t style = r.Uint(1);
      if (style > 3) r.Fail();
      face.bold = (style & 1) != 0;
      face.italic = (style & 2) != 0;
      face.ref = FontFileRef{index.files.back().path, ULONG(r.Uint(4))};
      index.faces.push_back(std::move(face));
    }
  }
  if (!r.ok() || !r.done()) return std::nullopt;
  return index;
}

// The kept index of `folder` when it reads cleanly and the folder and every file in it
// still stat as they did.
std::optional<FolderIndex> KeptFolderIndex(const detail::Stamp& folder) {
  const auto bytes = detail::ReadWhole(FolderIndexFile(), kMaxFolderFile);
  if (!bytes) return std::nullopt;
  auto index = ParseFolder(*bytes);
  if (!index || !(index->folder == folder)) return std::nullopt;
  for (const detail::Stamp& file : index->files)
    if (!file.present || !detail::StillSame(file)) return std::nullopt;
  return index;
}

FolderIndex ReadFontsFolder(const std::filesystem::path& folder, const detail::Stamp& stamp) {
  FolderIndex index;
  index.present = true;
  index.folder = stamp;
  // A change in the clock tick the folder or a file was last changed in may leave its
  // times as they were: such an index is not kept for other processes.
  const std::int64_t started = detail::CoarseNow();
  bool settled = detail::Nanoseconds(stamp.identity.changed) < started;
  bool whole = false;
  const std::vector<std::string> files = detail::FaceFilesIn(folder.string(), &whole);
  {
    std::lock_guard<std::mutex> guard(detail::g_libraryLock);
    if (!detail::Library()) return index;
    for (const auto& path : files) {
      index.files.push_back(detail::StampOf(path));
      index.firstFace.push_back(index.faces.size());
      if (!index.files.back().present || !(detail::Nanoseconds(index.files.back().identity.changed) < started)) settled = false;
      ++g_folderFilesOpened;
      FT_Long faces = 1;
      for (FT_Long i = 0; i < faces; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Face(detail::Library(), path.c_str(), i, &face) != 0) break;
        faces = face->num_faces;
        FolderFace f;
        f.family = detail::FaceName(face, TT_NAME_ID_FONT_FAMILY);
        if (f.family.empty() && face->family_name) f.family = qz::Widen(face->family_name);
        f.bold = face->style_flags & FT_STYLE_FLAG_BOLD;
        f.italic = face->style_flags & FT_STYLE_FLAG_ITALIC;
        f.ref = FontFileRef{path, ULONG(i)};
        FT_Done_Face(face);
        index.faces.push_back(std::move(f));
      }
    }
  }
  if (settled && whole) {
    const std::string file = FolderIndexFile();
    detail::WriteWhole(file.substr(0, file.rfind('/')), file, SerializeFolder(index));
  }
  return index;
}

std::optional<FontFileRef> FromFontsFolder(std::u16string_view family, bool bold, bool italic) {
  static std::mutex lock;
  static auto* folders = new std::map<std::string, FolderIndex>;
  std::string where;
  struct stat st{};
  const bool present = detail::FontsFolder(&where, &st);
  const std::filesystem::path folder = where;
  std::lock_guard<std::mutex> guard(lock);
  FolderIndex& index = (*folders)[folder.string()];
  if (!present) {
    index = FolderIndex{};
    return std::nullopt;
  }
  const detail::Stamp stamp{folder.string(), true, detail::IdentityOf(st)};
  if (!index.present || !(index.folder == stamp)) {
    if (auto kept = KeptFolderIndex(stamp)) index = std::move(*kept);
    else index = ReadFontsFolder(folder, stamp);
  }
  std::optional<FontFileRef> fallback;
  for (const FolderFace& f : index.faces) {
    if (!qz::EqualsNoCase(f.family, family)) continue;
    if (f.bold == bold && f.italic == italic) return f.ref;
    if (!fallback) fallback = f.ref;
  }
  return fallback;
}

// fontconfig's answers, by the question: its configuration is read once, so the same
// question always has the same answer, and matching costs far more than looking up.
std::optional<FontFileRef> FromFontconfig(std::u16string_view family, bool bold, bool italic) {
  static std::mutex lock;
  static auto* answers = new std::map<std::tuple<std::u16string, bool, bool>, std::optional<FontFileRef>>;
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_tuple(std::u16string(family), bold, italic);
  if (auto known = answers->find(key); known != answers->end()) return known->second;
  std::optional<FontFileRef> ref = detail::FontconfigMatch(family, bold, italic);
  if (answers->size() >= 256) answers->clear();  // an application asking for ever new names
  answers->emplace(std::move(key), ref);
  return ref;
}

}  // namespace

namespace detail {

bool FontsFolder(std::string* path, struct stat* folder) {
  // Found once for the root; a root without the folder (a new root has none) is not
  // asked again while the folder that would hold it stats as it did, since making the
  // folder changes that one.
  struct Found {
    std::string root, path, above;
    bool missing = false;
    struct stat aboveStat{};
  };
  static std::mutex lock;
  static auto* found = new Found;
  const std::string root = qz::SystemRoot();
  std::lock_guard<std::mutex> guard(lock);
  struct stat unasked{};
  if (folder == nullptr) folder = &unasked;
  auto look = [&] { return stat(found->path.c_str(), folder) == 0 && S_ISDIR(folder->st_mode); };
  auto same = [](const struct stat& a, const struct stat& b) { return IdentityOf(a).Unchanged(IdentityOf(b)); };
  if (found->root == root && !found->path.empty()) {
    *path = found->path;
    if (!found->missing) {
      if (look()) return true;
    } else if (struct stat above{}; stat(found->above.c_str(), &above) == 0 && same(above, found->aboveStat)) {
      return false;
    }
  }
  found->root = root;
  ++g_folderLookups;
  found->path = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  const size_t slash = found->path.rfind('/');
  found->above = slash == std::string::npos ? std::string() : found->path.substr(0, slash == 0 ? 1 : slash);
  // The folder above is stated before the folder is looked for: one made in between
  // changes it, and is found next time.
  found->missing = !found->above.empty() && stat(found->above.c_str(), &found->aboveStat) == 0;
  const bool present = look();
  if (present) found->missing = false;
  *path = found->path;
  return present;
}

}  // namespace detail

std::optional<FontFileRef> FindFontFile(std::u16string_view family, bool bold, bool italic) {
  if (family.empty()) return std::nullopt;
  if (auto ref = FromFontsFolder(family, bold, italic)) return ref;
  return FromFontconfig(family, bold, italic);
}

std::uint64_t FontsFolderFilesOpened() { return g_folderFilesOpened; }
std::uint64_t FontsFolderLookups() { return g_folderLookups; }

std::string FontsFolderState() {
  std::string path;
  struct stat st{};
  if (!detail::FontsFolder(&path, &st)) return path + "|missing";
  const FileIdentity id = IdentityOf(st);
  auto ns = [](const timespec& t) { return std::to_string(std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec); };
  return path + "|" + std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + ns(id.birth) + ":" +
         std::to_string(id.size) + ":" + ns(id.modified) + ":" + ns(id.changed);
}

}  // namespace qz::engine

// ------------------------------------------------------------ glyph sets of code pages
QZAPI FD_GLYPHSET* EngComputeGlyphSet(INT nCodePage, INT nFirstChar, INT cChars) {
  if (cChars <= 0 || nFirstChar < 0 || nFirstChar + cChars > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  UINT cp = nCodePage == 0 ? GetACP() : UINT(nCodePage);
  std::vector<std::pair<WCHAR, HGLYPH>> chars;
  for (INT c = nFirstChar; c < nFirstChar + cChars; ++c) {
    char byte = char(c);
    WCHAR wc = 0;
    if (MultiByteToWideChar(cp, 0, &byte, 1, &wc, 1) == 1) chars.emplace_back(wc, HGLYPH(c));
  }
  std::stable_sort(chars.begin(), chars.end(), [](auto& a, auto& b) { return a.first < b.first; });
  chars.erase(std::unique(chars.begin(), chars.end(), [](auto& a, auto& b) { return a.first == b.first; }), chars.end());
  size_t runs = 0;
  for (size_t i = 0; i < chars.size(); ++i)
    if (i == 0 || chars[i].first != chars[i - 1].first + 1) ++runs;
  const size_t header = offsetof(FD_GLYPHSET, awcrun) + std::max<size_t>(runs, 1) * sizeof(WCRUN);
  const size_t size = header + chars.size() * sizeof(HGLYPH);
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  auto* set = static_cast<FD_GLYPHSET*>(h ? GlobalLock(h) : nullptr);
  if (!set) return nullptr;
  set->cjThis = ULONG(offsetof(FD_GLYPHSET, awcrun) + runs * sizeof(WCRUN));
  set->flAccel = GS_8BIT_HANDLES;
  set->cGlyphsSupported = ULONG(chars.size());
  set->cRuns = ULONG(runs);
  auto* handles = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(set) + header);
  WCRUN* run = nullptr;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i == 0 || chars[i].first != chars[i - 1].first + 1) {
      run = run ? run + 1 : set->awcrun;
      run->wcLow = chars[i].first;
      run->cGlyphs = 0;
      run->phg = handles + i;
    }
    handles[i] = chars[i].second;
    ++run->cGlyphs;
  }
  return set;
}
