// What a DC tells about its font and the faces it can pick: glyph outlines as the
// rasterizer holds them (GetGlyphOutlineW), outline metrics, character placement,
// the font's language traits, and the enumeration of the faces the font mapper
// chooses from (the faces installed for the process, the machine's Fonts folder,
// then the system's scalable fonts).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Gdi.h"

namespace qz::gdi {

std::vector<engine::FontFileRef> InstalledFaceFiles();

namespace {

FIXED ToFixed(double pixels) {
  const double clamped = std::clamp(pixels * 65536.0, double(INT_MIN), double(INT_MAX));
  const auto bits = uint32_t(int32_t(std::lround(clamped)));
  FIXED f;
  f.fract = WORD(bits & 0xFFFF);
  f.value = short(int16_t(uint16_t(bits >> 16)));
  return f;
}

double FromFixed(const FIXED& f) { return f.value + f.fract / 65536.0; }

// The names an IFIMETRICS carries behind it; empty when an offset leaves the record.
std::u16string IfiName(const IFIMETRICS* ifi, PTRDIFF offset) {
  std::u16string name;
  if (offset <= 0 || size_t(offset) >= ifi->cjThis) return name;
  const auto* p = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + offset);
  const size_t room = (ifi->cjThis - size_t(offset)) / sizeof(WCHAR);
  size_t n = 0;
  while (n < room && p[n]) ++n;
  name.assign(p, n);
  return name;
}

// The character sets a face supports, as its IFIMETRICS lists them.
std::vector<BYTE> IfiCharSets(const IFIMETRICS* ifi) {
  std::vector<BYTE> sets;
  if (ifi->dpCharSets > 0 && size_t(ifi->dpCharSets) < ifi->cjThis) {
    const BYTE* p = reinterpret_cast<const BYTE*>(ifi) + ifi->dpCharSets;
    for (size_t i = 0; size_t(ifi->dpCharSets) + i < ifi->cjThis && p[i] != DEFAULT_CHARSET; ++i) sets.push_back(p[i]);
  }
  if (sets.empty()) sets.push_back(ifi->jWinCharSet);
  return sets;
}

// The character set the DC's font speaks: the LOGFONT's when the face has it.
BYTE FontCharSet(const Dc& dc, const IFIMETRICS* ifi) {
  const BYTE asked = dc.state.fontObject ? dc.state.fontObject->logfont.lfCharSet : BYTE(DEFAULT_CHARSET);
  const std::vector<BYTE> sets = IfiCharSets(ifi);
  if (asked != DEFAULT_CHARSET && std::find(sets.begin(), sets.end(), asked) != sets.end()) return asked;
  return ifi->jWinCharSet;
}

// ------------------------------------------------------------ glyph outlines
// The outline records of GGO_NATIVE and GGO_BEZIER: per contour a TTPOLYGONHEADER
// and its TTPOLYCURVE records, points in pixels with y up.
class OutlineWriter {
 public:
  explicit OutlineWriter(bool cubicOnly) : cubicOnly_(cubicOnly) {}

  void Move(double x, double y) {
    EndContour();
    header_ = bytes_.size();
    TTPOLYGONHEADER h{0, TT_POLYGON_TYPE, {ToFixed(x), ToFixed(y)}};
    Put(&h, sizeof h);
    cx_ = x, cy_ = y;
    record_ = 0;
    recordType_ = 0;
  }
  void Line(double x, double y) {
    if (!Open()) return;
    Record(TT_PRIM_LINE);
    Point(x, y);
  }
  void Conic(double qx, double qy, double x, double y) {
    if (!Open()) return;
    if (cubicOnly_) {  // raised to a cubic curve
      Cubic(cx_ + 2.0 / 3.0 * (qx - cx_), cy_ + 2.0 / 3.0 * (qy - cy_), x + 2.0 / 3.0 * (qx - x),
            y + 2.0 / 3.0 * (qy - y), x, y);
      return;
    }
    // A spline continues the record when its start is the midpoint between the
    // record's last control point and its own: that point is then implied.
    if (recordType_ == TT_PRIM_QSPLINE &&
        std::fabs((lastQx_ + qx) / 2 - cx_) < 1.0 / 64 && std::fabs((lastQy_ + qy) / 2 - cy_) < 1.0 / 64) {
      bytes_.resize(bytes_.size() - sizeof(POINTFX));
      --count_;
      Point(qx, qy);
    } else {
      Record(TT_PRIM_QSPLINE, true);
      Point(qx, qy);
    }
    Point(x, y);
    lastQx_ = qx, lastQy_ = qy;
  }
  void Cubic(double x1, double y1, double x2, double y2, double x, double y) {
    if (!Open()) return;
    Record(TT_PRIM_CSPLINE);
    Point(x1, y1);
    Point(x2, y2);
    Point(x, y);
  }
  std::vector<BYTE> Finish() {
    EndContour();
    return std::move(bytes_);
  }

 private:
  bool Open() const { return header_ != SIZE_MAX; }
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const BYTE*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Record(WORD type, bool fresh = false) {
    if (recordType_ == type && !fresh) return;
    EndRecord();
    record_ = bytes_.size();
    recordType_ = type;
    count_ = 0;
    const WORD head[2] = {type, 0};
    Put(head, sizeof head);
  }
  void Point(double x, double y) {
    POINTFX p{ToFixed(x), ToFixed(y)};
    Put(&p, sizeof p);
    ++count_;
    cx_ = x, cy_ = y;
  }
  void EndRecord() {
    if (recordType_ == 0) return;
    const WORD n = WORD(count_);
    std::memcpy(bytes_.data() + record_ + sizeof(WORD), &n, sizeof n);
    recordType_ = 0;
  }
  void EndContour() {
    if (!Open()) return;
    EndRecord();
    const DWORD cb = DWORD(bytes_.size() - header_);
    std::memcpy(bytes_.data() + header_, &cb, sizeof cb);
    header_ = SIZE_MAX;
  }

  bool cubicOnly_;
  std::vector<BYTE> bytes_;
  size_t header_ = SIZE_MAX, record_ = 0;
  WORD recordType_ = 0;
  size_t count_ = 0;
  double cx_ = 0, cy_ = 0, lastQx_ = 0, lastQy_ = 0;
};

// ------------------------------------------------------------ the faces to enumerate
// A face as the engine describes it, so that listing faces opens none of them.
struct Face : engine::FaceDescription {
  explicit Face(engine::FaceDescription d)
      : engine::FaceDescription(std::move(d)), familyName(IfiName(metrics(), metrics()->dpwszFamilyName)) {}
  // The face under the standard name it answers to.
  Face(const Face& f, std::u16string standard) : engine::FaceDescription(f), familyName(std::move(standard)) {}
  const IFIMETRICS* metrics() const { return reinterpret_cast<const IFIMETRICS*>(ifimetrics.data()); }
  // Looked at for every face at every enumeration: read from the metrics once.
  const std::u16string& family() const { return familyName; }

 private:
  std::u16string familyName;
};

// The system's scalable TrueType and OpenType faces, described once.
const std::vector<Face>& SystemFaces() {
  static std::once_flag once;
  static std::vector<Face>* faces = new std::vector<Face>;
  std::call_once(once, [] {
    for (auto& d : engine::SystemFaceDescriptions()) faces->emplace_back(std::move(d));
  });
  return *faces;
}

// The faces in the order the font mapper looks: the process's own, the machine's
// Fonts folder, the system's.
std::vector<const Face*> AllFaces(std::vector<Face>& local) {
  for (const auto& ref : InstalledFaceFiles())
    if (auto face = engine::DescribeFace(ref)) local.emplace_back(std::move(*face));
  for (auto& d : engine::FontsFolderFaceDescriptions()) local.emplace_back(std::move(d));
  std::vector<const Face*> all;
  for (const Face& f : local) all.push_back(&f);
  for (const Face& f : SystemFaces()) all.push_back(&f);
  return all;
}

// The standard names the machine's faces answer to (MapFace), each listed as a family
// of its own with the faces of its stand-in, as an installed face of that name would
// be; a name a face of the machine already bears keeps that face alone.
std::vector<Face> StandardNames(const std::vector<const Face*>& all) {
  std::vector<Face> named;
  for (const Face* f : all) {
    const char16_t* standard = StandardNameOf(f->family());
    if (standard == nullptr) continue;
    if (std::any_of(all.begin(), all.end(), [&](const Face* o) { return EqualsNoCase(o->family(), standard); }))
      continue;
    named.emplace_back(*f, standard);
  }
  return named;
}

const char16_t* ScriptName(BYTE charset) {
  switch (charset) {
    case ANSI_CHARSET: return u"Western";
    case EASTEUROPE_CHARSET: return u"Central European";
    case RUSSIAN_CHARSET: return u"Cyrillic";
    case GREEK_CHARSET: return u"Greek";
    case TURKISH_CHARSET: return u"Turkish";
    case HEBREW_CHARSET: return u"Hebrew";
    case ARABIC_CHARSET: return u"Arabic";
    case BALTIC_CHARSET: return u"Baltic";
    case VIETNAMESE_CHARSET: return u"Vietnamese";
    case THAI_CHARSET: return u"Thai";
    case SHIFTJIS_CHARSET: return u"Japanese";
    case HANGUL_CHARSET: return u"Hangul";
    case GB2312_CHARSET: return u"CHINESE_GB2312";
    case CHINESEBIG5_CHARSET: return u"CHINESE_BIG5";
    case SYMBOL_CHARSET: return u"Symbol";
    case OEM_CHARSET: return u"OEM/DOS";
    case MAC_CHARSET: return u"Mac";
    default: return u"";
  }
}

// The code-page bit of a character set in a font signature.
DWORD CodePageBit(BYTE charset) {
  switch (charset) {
    case ANSI_CHARSET: return 1u << 0;
    case EASTEUROPE_CHARSET: return 1u << 1;
    case RUSSIAN_CHARSET: return 1u << 2;
    case GREEK_CHARSET: return 1u << 3;
    case TURKISH_CHARSET: return 1u << 4;
    case HEBREW_CHARSET: return 1u << 5;
    case ARABIC_CHARSET: return 1u << 6;
    case BALTIC_CHARSET: return 1u << 7;
    case VIETNAMESE_CHARSET: return 1u << 8;
    case THAI_CHARSET: return 1u << 16;
    case SHIFTJIS_CHARSET: return 1u << 17;
    case GB2312_CHARSET: return 1u << 18;
    case HANGUL_CHARSET: return 1u << 19;
    case CHINESEBIG5_CHARSET: return 1u << 20;
    case JOHAB_CHARSET: return 1u << 21;
    case MAC_CHARSET: return 1u << 29;
    case OEM_CHARSET: return 1u << 30;
    case SYMBOL_CHARSET: return 1u << 31;
    default: return 0;
  }
}

void CopyName(WCHAR* to, size_t room, std::u16string_view name) {
  const size_t n = std::min(name.size(), room - 1);
  std::copy(name.begin(), name.begin() + ptrdiff_t(n), to);
  to[n] = 0;
}

// What the enumeration hands the callback for a face in a character set: the
// metrics at the face's design size (one unit a pixel), as GDI reports outline faces.
void Describe(const Face& face, BYTE charset, ENUMLOGFONTEXW* elf, NEWTEXTMETRICEXW* ntm) {
  const IFIMETRICS* ifi = face.metrics();
  *elf = ENUMLOGFONTEXW{};
  *ntm = NEWTEXTMETRICEXW{};
  NEWTEXTMETRICW& tm = ntm->ntmTm;
  tm.tmAscent = ifi->fwdWinAscender;
  tm.tmDescent = ifi->fwdWinDescender;
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - ifi->fwdUnitsPerEm);
  tm.tmExternalLeading = std::max<LONG>(0, ifi->fwdMacLineGap);
  tm.tmAveCharWidth = ifi->fwdAveCharWidth;
  tm.tmMaxCharWidth = ifi->fwdMaxCharInc;
  tm.tmWeight = ifi->usWinWeight;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = ifi->wcFirstChar;
  tm.tmLastChar = ifi->wcLastChar;
  tm.tmDefaultChar = ifi->wcDefaultChar;
  tm.tmBreakChar = ifi->wcBreakChar;
  tm.tmItalic = BYTE((ifi->fsSelection & FM_SEL_ITALIC) != 0);
  tm.tmPitchAndFamily = BYTE((ifi->jWinPitchAndFamily & 0xF0) | TMPF_VECTOR | TMPF_TRUETYPE |
                             ((ifi->jWinPitchAndFamily & 3) == FIXED_PITCH ? 0 : TMPF_FIXED_PITCH));
  tm.tmCharSet = charset;
  if (ifi->fsSelection & FM_SEL_ITALIC) tm.ntmFlags |= NTM_ITALIC;
  if (ifi->fsSelection & FM_SEL_BOLD) tm.ntmFlags |= NTM_BOLD;
  if (!(tm.ntmFlags & (NTM_ITALIC | NTM_BOLD))) tm.ntmFlags |= NTM_REGULAR;
  tm.ntmFlags |= face.cff ? NTM_PS_OPENTYPE : NTM_TT_OPENTYPE;
  tm.ntmSizeEM = UINT(ifi->fwdUnitsPerEm);
  tm.ntmCellHeight = UINT(tm.tmHeight);
  tm.ntmAvgWidth = UINT(std::max<LONG>(0, tm.tmAveCharWidth));
  for (BYTE c : IfiCharSets(ifi)) ntm->ntmFontSig.fsCsb[0] |= CodePageBit(c);
  LOGFONTW& lf = elf->elfLogFont;
  lf.lfHeight = tm.tmHeight;
  lf.lfWidth = tm.tmAveCharWidth;
  lf.lfWeight = tm.tmWeight;
  lf.lfItalic = tm.tmItalic;
  lf.lfCharSet = charset;
  lf.lfOutPrecision = OUT_STROKE_PRECIS;
  lf.lfClipPrecision = CLIP_STROKE_PRECIS;
  lf.lfQuality = DRAFT_QUALITY;
  lf.lfPitchAndFamily = BYTE((ifi->jWinPitchAndFamily & 0xF0) | ((ifi->jWinPitchAndFamily & 3) == FIXED_PITCH ? FIXED_PITCH : VARIABLE_PITCH));
  CopyName(lf.lfFaceName, LF_FACESIZE, face.family());
  CopyName(elf->elfFullName, LF_FULLFACESIZE, IfiName(ifi, ifi->dpwszFaceName));
  CopyName(elf->elfStyle, LF_FACESIZE, IfiName(ifi, ifi->dpwszStyleName));
  CopyName(elf->elfScript, LF_FACESIZE, ScriptName(charset));
}

bool IsRegular(const Face& f) {
  const IFIMETRICS* ifi = f.metrics();
  return !(ifi->fsSelection & FM_SEL_ITALIC) && ifi->usWinWeight < FW_SEMIBOLD;
}

// The enumeration: every style of the family named, or one face of each family
// when none is named; once for each character set asked (each the face has, for
// DEFAULT_CHARSET) or, with `ownCharSet`, once in the face's own character set.
int Enumerate(const std::u16string& family, BYTE charset, bool ownCharSet, FONTENUMPROCW proc, LPARAM lParam) {
  std::vector<Face> local;
  std::vector<const Face*> all = AllFaces(local);
  const std::vector<Face> standard = StandardNames(all);
  for (const Face& f : standard) all.push_back(&f);
  std::vector<const Face*> chosen;
  std::vector<std::u16string> seen;  // the files already offered: one face a file and member
  auto offered = [&](const Face& f) {
    const std::u16string key = Widen(f.file.path) + u"#" + Widen(std::to_string(f.file.index));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return true;
    seen.push_back(key);
    return false;
  };
  if (!family.empty()) {
    for (const Face* f : all)
      if (EqualsNoCase(f->family(), family) && !offered(*f)) chosen.push_back(f);
  } else {
    std::vector<std::u16string> families;
    for (const Face* f : all) {
      const std::u16string name = f->family();
      auto at = std::find_if(families.begin(), families.end(), [&](const auto& n) { return EqualsNoCase(n, name); });
      if (at == families.end()) {
        families.push_back(name);
        chosen.push_back(f);
      } else if (IsRegular(*f) && !IsRegular(*chosen[size_t(at - families.begin())])) {
        chosen[size_t(at - families.begin())] = f;  // the family's regular face stands for it
      }
    }
  }
  int result = 1;
  for (const Face* f : chosen) {
    std::vector<BYTE> sets;
    if (ownCharSet) sets = {f->metrics()->jWinCharSet};
    else if (charset == DEFAULT_CHARSET) sets = IfiCharSets(f->metrics());
    else if (const auto have = IfiCharSets(f->metrics()); std::find(have.begin(), have.end(), charset) != have.end())
      sets = {charset};
    for (BYTE c : sets) {
      ENUMLOGFONTEXW elf;
      NEWTEXTMETRICEXW ntm;
      Describe(*f, c, &elf, &ntm);
      result = proc(&elf.elfLogFont, reinterpret_cast<const TEXTMETRICW*>(&ntm), TRUETYPE_FONTTYPE, lParam);
      if (result == 0) return 0;
    }
  }
  return result;
}

}  // namespace
}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

QZAPI DWORD WINAPI GetGlyphOutlineW(HDC hdc, UINT uChar, UINT fuFormat, LPGLYPHMETRICS lpgm, DWORD cjBuffer,
                                    LPVOID pvBuffer, const MAT2* lpmat2) {
  auto dc = DcOf(hdc);
  if (!dc) return GDI_ERROR;
  const UINT format = fuFormat & ~UINT(GGO_GLYPH_INDEX | GGO_UNHINTED);
  if (lpmat2 == nullptr || lpgm == nullptr || (format != GGO_METRICS && format != GGO_NATIVE && format != GGO_BEZIER)) {
    SetLastError(lpmat2 == nullptr || lpgm == nullptr || format > GGO_GRAY8_BITMAP ? ERROR_INVALID_PARAMETER
                                                                                   : ERROR_NOT_SUPPORTED);
    return GDI_ERROR;
  }
  auto rf = RealizeFont(*dc);
  if (!rf) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return GDI_ERROR;
  }
  // A character the face lacks is the linked face's, as text draws it.
  const RealizedFont::FaceGlyph drawn = (fuFormat & GGO_GLYPH_INDEX)
                                            ? RealizedFont::FaceGlyph{rf.get(), HGLYPH(uChar)}
                                            : rf->FindGlyph(char32_t(uChar));
  const engine::Font& face = drawn.font->font;
  const HGLYPH hg = drawn.glyph;
  std::vector<engine::Font::OutlineStep> steps;
  if (!face.Outline(hg, steps)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  // The matrix turns the outline (pixels, y up): x' = x eM11 + y eM21, y' = x eM12 + y eM22.
  const double m11 = FromFixed(lpmat2->eM11), m12 = FromFixed(lpmat2->eM12), m21 = FromFixed(lpmat2->eM21),
               m22 = FromFixed(lpmat2->eM22);
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool any = false;
  auto map = [&](const POINTL& p, double* x, double* y) {
    const double px = p.x / 64.0, py = p.y / 64.0;
    *x = px * m11 + py * m21;
    *y = px * m12 + py * m22;
    minX = any ? std::min(minX, *x) : *x;
    maxX = any ? std::max(maxX, *x) : *x;
    minY = any ? std::min(minY, *y) : *y;
    maxY = any ? std::max(maxY, *y) : *y;
    any = true;
  };
  OutlineWriter writer(format == GGO_BEZIER);
  for (const auto& s : steps) {
    double x[3], y[3];
    const int n = s.kind == engine::Font::OutlineStep::Cubic ? 3 : s.kind == engine::Font::OutlineStep::Conic ? 2 : 1;
    for (int i = 0; i < n; ++i) map(s.p[i], &x[i], &y[i]);
    switch (s.kind) {
      case engine::Font::OutlineStep::Move: writer.Move(x[0], y[0]); break;
      case engine::Font::OutlineStep::Line: writer.Line(x[0], y[0]); break;
      case engine::Font::OutlineStep::Conic: writer.Conic(x[0], y[0], x[1], y[1]); break;
      case engine::Font::OutlineStep::Cubic: writer.Cubic(x[0], y[0], x[1], y[1], x[2], y[2]); break;
    }
  }
  // The metrics: the black box of the turned outline (one pixel for a blank glyph)
  // and the turned advance.
  GLYPHMETRICS gm{};
  if (any) {
    const LONG left = LONG(std::floor(minX)), top = LONG(std::ceil(maxY));
    gm.gmBlackBoxX = UINT(std::max<LONG>(1, LONG(std::ceil(maxX)) - left));
    gm.gmBlackBoxY = UINT(std::max<LONG>(1, top - LONG(std::floor(minY))));
    gm.gmptGlyphOrigin = POINT{left, top};
  } else {
    gm.gmBlackBoxX = gm.gmBlackBoxY = 1;
  }
  const POINTFIX a = face.Advance(hg);
  const double ax = a.x / 16.0, ay = -a.y / 16.0;
  gm.gmCellIncX = short(std::clamp(std::lround(ax * m11 + ay * m21), -32768L, 32767L));
  gm.gmCellIncY = short(std::clamp(std::lround(ax * m12 + ay * m22), -32768L, 32767L));
  *lpgm = gm;
  if (format == GGO_METRICS) return 1;
  const std::vector<BYTE> bytes = writer.Finish();
  if (cjBuffer == 0 || pvBuffer == nullptr) return DWORD(bytes.size());
  if (cjBuffer < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return GDI_ERROR;
  }
  if (!bytes.empty()) std::memcpy(pvBuffer, bytes.data(), bytes.size());
  return DWORD(bytes.size());
}

QZAPI UINT WINAPI GetOutlineTextMetricsW(HDC hdc, UINT cjCopy, LPOUTLINETEXTMETRICW potm) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  auto rf = RealizeFont(*dc);
  const IFIMETRICS* ifi = rf ? FONTOBJ_pifi(rf->font.get()) : nullptr;
  TEXTMETRICW tm{};
  if (ifi == nullptr || !GetTextMetricsW(hdc, &tm)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const std::u16string names[4] = {IfiName(ifi, ifi->dpwszFamilyName), IfiName(ifi, ifi->dpwszFaceName),
                                   IfiName(ifi, ifi->dpwszStyleName), IfiName(ifi, ifi->dpwszUniqueName)};
  size_t size = sizeof(OUTLINETEXTMETRICW);
  size_t offsets[4];
  for (int i = 0; i < 4; ++i) {
    offsets[i] = size;
    size += (names[i].size() + 1) * sizeof(WCHAR);
  }
  if (potm == nullptr) return UINT(size);
  if (cjCopy == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Font units to logical units: across the baseline by the vertical scale, along
  // it by the horizontal one.
  const Matrix m = dc->WorldToDevice();
  const double sx = std::hypot(m.m11, m.m12), sy = std::hypot(m.m21, m.m22);
  const double perUnit = rf->emPixels / ifi->fwdUnitsPerEm;
  auto ly = [&](double units) { return int(std::lround(units * perUnit / sy)); };
  auto lx = [&](double units) { return int(std::lround(units * perUnit * rf->widthScale / sx)); };
  std::vector<BYTE> out(size, 0);
  auto* o = reinterpret_cast<OUTLINETEXTMETRICW*>(out.data());
  o->otmSize = UINT(size);
  o->otmTextMetrics = tm;
  std::memcpy(&o->otmPanoseNumber, &ifi->panose, sizeof(PANOSE));
  o->otmfsSelection = ifi->fsSelection;
  o->otmfsType = ifi->fsType;
  o->otmsCharSlopeRise = ifi->ptlCaret.y;
  o->otmsCharSlopeRun = ifi->ptlCaret.x;
  o->otmItalicAngle = ifi->ptlCaret.y == 0 ? 0 : int(std::lround(-std::atan2(double(ifi->ptlCaret.x), double(ifi->ptlCaret.y)) * 1800 / M_PI));
  o->otmEMSquare = UINT(ifi->fwdUnitsPerEm);
  o->otmAscent = ly(ifi->fwdTypoAscender);
  o->otmDescent = ly(ifi->fwdTypoDescender);
  o->otmLineGap = UINT(std::max(0, ly(ifi->fwdTypoLineGap)));
  o->otmsCapEmHeight = UINT(std::max(0, ly(ifi->fwdCapHeight)));
  o->otmsXHeight = UINT(std::max(0, ly(ifi->fwdXHeight)));
  o->otmrcFontBox = RECT{lx(ifi->rclFontBox.left), ly(ifi->rclFontBox.top), lx(ifi->rclFontBox.right),
                         ly(ifi->rclFontBox.bottom)};
  o->otmMacAscent = ly(ifi->fwdMacAscender);
  o->otmMacDescent = ly(ifi->fwdMacDescender);
  o->otmMacLineGap = UINT(std::max(0, ly(ifi->fwdMacLineGap)));
  o->otmusMinimumPPEM = UINT(std::max<int>(0, ifi->fwdLowestPPEm));
  o->otmptSubscriptSize = POINT{lx(ifi->fwdSubscriptXSize), ly(ifi->fwdSubscriptYSize)};
  o->otmptSubscriptOffset = POINT{lx(ifi->fwdSubscriptXOffset), ly(ifi->fwdSubscriptYOffset)};
  o->otmptSuperscriptSize = POINT{lx(ifi->fwdSuperscriptXSize), ly(ifi->fwdSuperscriptYSize)};
  o->otmptSuperscriptOffset = POINT{lx(ifi->fwdSuperscriptXOffset), ly(ifi->fwdSuperscriptYOffset)};
  o->otmsStrikeoutSize = UINT(std::max(0, ly(ifi->fwdStrikeoutSize)));
  o->otmsStrikeoutPosition = ly(ifi->fwdStrikeoutPosition);
  o->otmsUnderscoreSize = ly(ifi->fwdUnderscoreSize);
  o->otmsUnderscorePosition = ly(ifi->fwdUnderscorePosition);
  PSTR* fields[4] = {&o->otmpFamilyName, &o->otmpFaceName, &o->otmpStyleName, &o->otmpFullName};
  for (int i = 0; i < 4; ++i) {
    *fields[i] = reinterpret_cast<PSTR>(offsets[i]);  // offsets from the record's start, as GDI gives them
    std::memcpy(out.data() + offsets[i], names[i].data(), names[i].size() * sizeof(WCHAR));
  }
  const size_t copy = std::min<size_t>(cjCopy, size);
  std::memcpy(potm, out.data(), copy);
  return UINT(copy);
}

// What GetCharacterPlacementW does for the font: the platform lays text out one glyph
// per character in logical order, with no bidirectional ordering, shaping, ligatures,
// diacritic or kashida handling and no kerning, so it promises none of them; an
// application that orders and shapes its text itself draws glyph indices. A font of a
// double-byte character set says so.
QZAPI DWORD WINAPI GetFontLanguageInfo(HDC hdc) {
  auto dc = DcOf(hdc);
  if (!dc) return GCP_ERROR;
  auto rf = RealizeFont(*dc);
  const IFIMETRICS* ifi = rf ? FONTOBJ_pifi(rf->font.get()) : nullptr;
  if (ifi == nullptr) return 0;  // no outline face: treated as a simple Latin font
  switch (FontCharSet(*dc, ifi)) {
    case SHIFTJIS_CHARSET:
    case HANGUL_CHARSET:
    case JOHAB_CHARSET:
    case GB2312_CHARSET:
    case CHINESEBIG5_CHARSET: return GCP_DBCS;
    default: return 0;
  }
}

QZAPI DWORD WINAPI GetFontData(HDC hdc, DWORD dwTable, DWORD dwOffset, PVOID pvBuffer, DWORD cjBuffer) {
  auto dc = DcOf(hdc);
  if (!dc) return GDI_ERROR;
  auto rf = RealizeFont(*dc);
  if (!rf || dwTable == 0) {  // the whole file is not offered: the faces' tables are
    SetLastError(ERROR_NOT_SUPPORTED);
    return GDI_ERROR;
  }
  const ULONG tag = ((dwTable & 0xFF) << 24) | ((dwTable & 0xFF00) << 8) | ((dwTable >> 8) & 0xFF00) | (dwTable >> 24);
  const bool sizeOnly = pvBuffer == nullptr || cjBuffer == 0;
  const std::optional<size_t> n = rf->font.Table(tag, sizeOnly ? 0 : dwOffset, sizeOnly ? nullptr : pvBuffer, cjBuffer);
  if (!n || *n > 0xFFFFFFFEu) return GDI_ERROR;
  return DWORD(*n);
}

QZAPI DWORD WINAPI GetCharacterPlacementW(HDC hdc, LPCWSTR lpString, int nCount, int nMexExtent,
                                          LPGCP_RESULTSW lpResults, DWORD dwFlags) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  if (nCount < 0 || nCount > 0x100000 || (nCount > 0 && lpString == nullptr) ||
      (lpResults && lpResults->lStructSize < sizeof(GCP_RESULTSW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto rf = RealizeFont(*dc);
  if (!rf) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const std::u16string_view whole(reinterpret_cast<const char16_t*>(lpString), size_t(nCount));
  int count = nCount;
  if (lpResults && lpResults->nGlyphs < UINT(count)) {
    count = int(lpResults->nGlyphs);  // the arrays' room, never half a surrogate pair
    if (count > 0 && engine::CharacterAt(whole, size_t(count) - 1).units == 2) --count;
  }
  const std::u16string_view units = whole.substr(0, size_t(count));
  const Matrix m = dc->WorldToDevice();
  const double sx = std::hypot(m.m11, m.m12), sy = std::hypot(m.m21, m.m22);
  // Each character's glyph (a surrogate pair is one character) and its place along
  // the line in logical units, by the units it starts at; the widths are the
  // differences of the rounded places, so that they add up to the extent.
  std::vector<HGLYPH> glyphs;
  std::vector<size_t> starts;  // each glyph's first unit
  std::vector<double> place(size_t(count) + 1, 0);
  for (size_t i = 0; i < units.size();) {
    const engine::TextCharacter ch = engine::CharacterAt(units, i);
    // The face's glyph (its missing one for a character it lacks: a glyph index names
    // a glyph of this face) at the advance the line gives the character, a linked
    // face's for one this face lacks.
    const RealizedFont::FaceGlyph drawn = rf->FindGlyph(ch.ch);
    glyphs.push_back(drawn.font == rf.get() ? drawn.glyph : 0);
    starts.push_back(i);
    const POINTFIX a = drawn.font->font.Advance(drawn.glyph);
    for (size_t k = 1; k < ch.units; ++k) place[i + k] = place[i];
    place[i + ch.units] = place[i] + std::hypot(a.x / 16.0, a.y / 16.0) / sx + dc->state.charExtra;
    i += ch.units;
  }
  starts.push_back(units.size());
  size_t fitGlyphs = glyphs.size();
  if ((dwFlags & GCP_MAXEXTENT) && nMexExtent >= 0)
    for (size_t g = 0; g < glyphs.size(); ++g)
      if (std::lround(place[starts[g + 1]]) > nMexExtent) {
        fitGlyphs = g;
        break;
      }
  const int fit = int(starts[fitGlyphs]);  // in units
  const int height = int(std::lround((rf->ascent + rf->descent) / sy));
  const int width = int(std::lround(place[size_t(fit)]));
  if (lpResults) {
    for (size_t g = 0; g < fitGlyphs; ++g) {
      const int advance = int(std::lround(place[starts[g + 1]]) - std::lround(place[starts[g]]));
      if (lpResults->lpGlyphs) lpResults->lpGlyphs[g] = WCHAR(glyphs[g]);
      // With glyphs the advances are the glyphs', for ExtTextOutW with glyph indices;
      // else the characters' units', a pair's second unit without a width of its own.
      if (lpResults->lpDx && lpResults->lpGlyphs) lpResults->lpDx[g] = advance;
      for (size_t at = starts[g]; at < starts[g + 1]; ++at) {
        const bool first = at == starts[g];
        if (lpResults->lpDx && !lpResults->lpGlyphs) lpResults->lpDx[at] = first ? advance : 0;
        if (lpResults->lpCaretPos) lpResults->lpCaretPos[at] = int(std::lround(place[starts[g]]));
        if (lpResults->lpOrder) lpResults->lpOrder[at] = UINT(g);
        if (lpResults->lpOutString) lpResults->lpOutString[at] = lpString[at];
        if (lpResults->lpClass && !(dwFlags & GCP_CLASSIN)) lpResults->lpClass[at] = GCPCLASS_LATIN;
      }
    }
    if (lpResults->lpOutString && UINT(fit) < lpResults->nGlyphs) lpResults->lpOutString[fit] = 0;
    lpResults->nGlyphs = UINT(fitGlyphs);
    lpResults->nMaxFit = fit;
  }
  return DWORD(MAKELONG(std::clamp(width, 0, 0xFFFF), std::clamp(height, 0, 0xFFFF)));
}

QZAPI int WINAPI EnumFontFamiliesExW(HDC hdc, LPLOGFONTW lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam,
                                     DWORD dwFlags) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  if (lpLogfont == nullptr || lpProc == nullptr || dwFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WCHAR* name = lpLogfont->lfFaceName;
  const std::u16string family(name, std::find(name, name + LF_FACESIZE, u'\0'));
  return Enumerate(family, lpLogfont->lfCharSet, false, lpProc, lParam);
}

QZAPI int WINAPI EnumFontsW(HDC hdc, LPCWSTR lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  if (lpProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string family;
  if (lpLogfont)
    for (size_t i = 0; lpLogfont[i] && i < LF_FACESIZE; ++i) family += lpLogfont[i];
  return Enumerate(family, DEFAULT_CHARSET, true, lpProc, lParam);
}
