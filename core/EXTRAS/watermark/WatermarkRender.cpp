// The watermark renderer: one watermark, turned and styled, into any DC, for the
// previews and the add-on's drawing entries. Text is drawn per character (render
// mode 10) or as a GDI path replayed on the target (mode 12); the placeholder box
// stands in for text too small to preview.
#include <fribidi.h>
#include <hb.h>
#include <qz/hostlibrary.h>
#include <qz/platform.h>
#include <qz/engine.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <vector>

#include "WatermarkRender.h"
#include "mdlib/SettingsBlocks.h"

namespace {

// round(10000 × sin k°) for k = 0 … 90.
constexpr int kSine[91] = {
    0,    175,  349,  523,  698,  872,  1045, 1219, 1392, 1564, 1736, 1908, 2079, 2250, 2419, 2588,
    2756, 2924, 3090, 3256, 3420, 3584, 3746, 3907, 4067, 4226, 4384, 4540, 4695, 4848, 5000, 5150,
    5299, 5446, 5592, 5736, 5878, 6018, 6157, 6293, 6428, 6561, 6691, 6820, 6947, 7071, 7193, 7314,
    7431, 7547, 7660, 7771, 7880, 7986, 8090, 8192, 8290, 8387, 8480, 8572, 8660, 8746, 8829, 8910,
    8988, 9063, 9135, 9205, 9272, 9336, 9397, 9455, 9511, 9563, 9613, 9659, 9703, 9744, 9781, 9816,
    9848, 9877, 9903, 9925, 9945, 9962, 9976, 9986, 9994, 9998, 10000};

// The order in which the dither pattern's bits are set (row × 16 + column).
constexpr BYTE kDitherOrder[64] = {51, 119, 50, 118, 66, 6,  67, 7,   65, 5,  83, 23, 52,  112, 34, 102,
                                   82, 22,  68, 0,   35, 103, 49, 117, 84, 16, 36, 96, 33,  101, 81, 21,
                                   97, 37,  85, 17,  20, 80,  32, 100, 48, 116, 98, 38, 69,  1,   19, 87,
                                   64, 4,   99, 39,  53, 113, 18, 86,  2,  70, 3,  71, 114, 54,  115, 55};

// A point turned by the angle, in device space (y downwards).
POINT Turn(int x, int y, int s, int c) {
  return POINT{LONG((long long)x * c / 10000 + (long long)y * s / 10000),
               LONG(-(long long)x * s / 10000 + (long long)y * c / 10000)};
}

// The fonts of a line's runs, each made once for one drawing of the line, however many
// runs it draws.
class RunFonts {
 public:
  RunFonts() = default;
  RunFonts(const RunFonts&) = delete;
  RunFonts& operator=(const RunFonts&) = delete;
  ~RunFonts() {
    for (auto& f : fonts_) DeleteObject(f.second);
  }
  // Selects the run's font into the DC: the font it replaced, nullptr when it cannot.
  HGDIOBJ Select(HDC dc, const LOGFONTW& lf) {
    auto known = std::find_if(fonts_.begin(), fonts_.end(),
                              [&](const auto& f) { return std::memcmp(&f.first, &lf, sizeof lf) == 0; });
    if (known == fonts_.end()) {
      HFONT font = CreateFontIndirectW(&lf);
      if (font == nullptr) return nullptr;
      known = fonts_.insert(fonts_.end(), {lf, font});
    }
    return SelectObject(dc, known->second);
  }

 private:
  std::vector<std::pair<LOGFONTW, HFONT>> fonts_;
};

// The renderer's drawing of the string from the start point.
class WatermarkRenderer {
 public:
  WatermarkRenderer(HDC hdc, int mode, bool printing) : hdc_(hdc), mode_(mode), printing_(printing) {
    info_ = CreateICW(u"DISPLAY", nullptr, nullptr, nullptr);
  }
  ~WatermarkRenderer() {
    if (info_) DeleteDC(info_);
  }
  WatermarkRenderer(const WatermarkRenderer&) = delete;
  WatermarkRenderer& operator=(const WatermarkRenderer&) = delete;

  bool fill = true, outline = false, transparent = false;
  COLORREF color = 0;
  int angle = 0;  // tenths of a degree
  int penWidth = 1;
  LOGFONTW font{};

  void Draw(const WatermarkLine& line, POINT start);

 private:
  void DrawCharacters(const WatermarkLine& line, POINT start);
  void DrawOutlines(const WatermarkLine& line, POINT start);
  void DrawPath(const WatermarkLine& line, POINT start);

  HDC hdc_;
  HDC info_ = nullptr;
  int mode_;
  bool printing_;
};

void WatermarkRenderer::Draw(const WatermarkLine& line, POINT start) {
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  HBITMAP pattern = nullptr;
  if (printing_ && GetDeviceCaps(hdc_, NUMCOLORS) == 2) {
    BYTE bits[16];
    BuildDitherPattern(color, bits);
    pattern = CreateBitmap(8, 8, 1, 1, bits);
    brush = pattern ? CreatePatternBrush(pattern) : nullptr;
    if (outline && pattern) {
      LOGBRUSH lb{BS_PATTERN, 0, ULONG_PTR(uintptr_t(pattern))};
      pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID, DWORD(penWidth), &lb, 0, nullptr);
    }
  }
  if (brush == nullptr) brush = CreateSolidBrush(color);
  if (outline && pen == nullptr) pen = CreatePen(PS_SOLID, penWidth, color);
  const int saved = SaveDC(hdc_);
  SelectObject(hdc_, outline && pen ? static_cast<HGDIOBJ>(pen) : GetStockObject(NULL_PEN));
  SelectObject(hdc_, fill && brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
  SetROP2(hdc_, transparent ? R2_MASKPEN : R2_COPYPEN);
  SetPolyFillMode(hdc_, WINDING);
  if (mode_ == 12) DrawPath(line, start);
  else if (mode_ == 11) DrawOutlines(line, start);
  else DrawCharacters(line, start);
  RestoreDC(hdc_, saved);
  if (pen) DeleteObject(pen);
  if (brush) DeleteObject(brush);
  if (pattern) DeleteObject(pattern);
}

void WatermarkRenderer::DrawCharacters(const WatermarkLine& line, POINT start) {
  const int s = SinTenths(angle), c = CosTenths(angle);
  SetBkMode(hdc_, TRANSPARENT);
  SetTextColor(hdc_, color);
  RunFonts fonts;
  for (const WatermarkRun& run : line.runs) {
    if (!run.glyphs) {
      // One character at a time: a surrogate pair is one.
      int advance = 0;
      const std::u16string_view text = run.text;
      for (size_t i = 0; i < text.size();) {
        const auto units = qz::engine::CharacterAt(text, i).units;
        const POINT at = Turn(run.x + advance, 0, s, c);
        ExtTextOutW(hdc_, start.x + at.x, start.y + at.y, 0, nullptr, &text[i], UINT(units), nullptr);
        SIZE size{};
        GetTextExtentPoint32W(hdc_, &text[i], int(units), &size);
        advance += int(size.cx);
        i += units;
      }
      continue;
    }
    // A shaped run glyph by glyph, in its face.
    HGDIOBJ old = fonts.Select(hdc_, run.font);
    POINT place = run.first;
    for (size_t i = 0; old && i < run.text.size(); ++i) {
      const POINT at = Turn(run.x + place.x, run.drop + place.y, s, c);
      ExtTextOutW(hdc_, start.x + at.x, start.y + at.y, ETO_GLYPH_INDEX, nullptr, &run.text[i], 1, nullptr);
      place.x += run.places[2 * i];
      place.y += run.places[2 * i + 1];
    }
    if (old) SelectObject(hdc_, old);
  }
}

namespace {

// A glyph outline's point in 1/65536 pixel, y upwards.
struct FixedPoint {
  long long x, y;
};

long long FromFixed(FIXED f) { return (long long)f.value * 65536 + f.fract; }

// One point of a curve of `order` + 1 control points at step k of n, by repeated
// linear interpolation with rounding.
FixedPoint Interpolate(const FixedPoint* control, int order, int k, int n) {
  FixedPoint p[4];
  for (int i = 0; i <= order; ++i) p[i] = control[i];
  for (int level = order; level > 0; --level)
    for (int i = 0; i < level; ++i) {
      p[i].x += ((p[i + 1].x - p[i].x) * k + n / 2) / n;
      p[i].y += ((p[i + 1].y - p[i].y) * k + n / 2) / n;
    }
  return p[0];
}

constexpr int kMaxCurveSteps = 256;

// Flattens a curve from `from` through the control points into the figure; repeated
// points are dropped.
void FlattenCurve(const FixedPoint* control, int order, std::vector<FixedPoint>& figure) {
  const long long dx = (control[1].x - control[0].x) >> 16, dy = (control[1].y - control[0].y) >> 16;
  const unsigned long long squared = (unsigned long long)(dx * dx) + (unsigned long long)(dy * dy);
  const UINT root = IntegerSqrt(squared > 0xFFFFFFFFull ? 0xFFFFFFFFu : UINT(squared));
  const int steps = int(std::min<UINT>(root / 2 + UINT(order) + 1, kMaxCurveSteps));
  for (int k = 1; k <= steps; ++k) {
    const FixedPoint p = Interpolate(control, order, k, steps);
    if (figure.empty() || figure.back().x != p.x || figure.back().y != p.y) figure.push_back(p);
  }
}

// The figures of a GGO_NATIVE outline buffer; false for a malformed one.
bool ReadNativeOutline(const BYTE* data, size_t size, std::vector<std::vector<FixedPoint>>* figures) {
  size_t at = 0;
  while (at + sizeof(TTPOLYGONHEADER) <= size) {
    TTPOLYGONHEADER header;
    std::memcpy(&header, data + at, sizeof header);
    if (header.cb < sizeof header || header.cb > size - at || header.dwType != TT_POLYGON_TYPE) return false;
    const size_t end = at + header.cb;
    std::vector<FixedPoint> figure{{FromFixed(header.pfxStart.x), FromFixed(header.pfxStart.y)}};
    size_t p = at + sizeof header;
    while (p + 4 <= end) {
      WORD type, count;
      std::memcpy(&type, data + p, 2);
      std::memcpy(&count, data + p + 2, 2);
      if (count == 0 || size_t(count) * sizeof(POINTFX) > end - p - 4) return false;
      std::vector<FixedPoint> pts(count);
      for (WORD i = 0; i < count; ++i) {
        POINTFX f;
        std::memcpy(&f, data + p + 4 + size_t(i) * sizeof(POINTFX), sizeof f);
        pts[i] = {FromFixed(f.x), FromFixed(f.y)};
      }
      if (type == TT_PRIM_LINE) {
        for (const FixedPoint& q : pts)
          if (figure.back().x != q.x || figure.back().y != q.y) figure.push_back(q);
      } else if (type == TT_PRIM_QSPLINE) {
        // Off-curve points in a row have their midpoints on the curve.
        for (WORD i = 0; i + 1 < count; ++i) {
          const FixedPoint end2 = i + 2 < count ? FixedPoint{(pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2}
                                                : pts[i + 1];
          const FixedPoint control[3] = {figure.back(), pts[i], end2};
          FlattenCurve(control, 2, figure);
        }
      } else if (type == TT_PRIM_CSPLINE) {
        for (WORD i = 0; i + 2 < count; i += 3) {
          const FixedPoint control[4] = {figure.back(), pts[i], pts[i + 1], pts[i + 2]};
          FlattenCurve(control, 3, figure);
        }
      } else {
        return false;
      }
      p += 4 + size_t(count) * sizeof(POINTFX);
    }
    figures->push_back(std::move(figure));
    at = end;
  }
  return true;
}

}  // namespace

void WatermarkRenderer::DrawOutlines(const WatermarkLine& line, POINT start) {
  // The outlines come unturned from the information DC and are turned here; every
  // run's glyphs stand on the watermark font's baseline.
  HDC source = info_ ? info_ : hdc_;
  LOGFONTW upright = font;
  upright.lfEscapement = upright.lfOrientation = 0;
  HFONT f = CreateFontIndirectW(&upright);
  if (f == nullptr) return;
  HGDIOBJ old = SelectObject(source, f);
  TEXTMETRICW tm{};
  GetTextMetricsW(source, &tm);
  const int s = SinTenths(angle), c = CosTenths(angle);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  std::vector<BYTE> buffer;
  std::vector<POINT> points;
  std::vector<INT> counts;
  RunFonts fonts;
  // The glyph (a character, or a glyph index) with its origin `x` along the baseline
  // and `y` below it.
  auto draw = [&](UINT ch, UINT format, int x, int y) {
    GLYPHMETRICS gm{};
    const DWORD size = GetGlyphOutlineW(source, ch, format, &gm, 0, nullptr, &identity);
    const POINT turned = Turn(x, tm.tmAscent + y, s, c);
    const POINT origin{start.x + turned.x, start.y + turned.y};
    if (size == GDI_ERROR || size == 0 || size > (1u << 20)) return;
    if (buffer.size() < size) buffer.resize(size_t(size) * 2);
    std::vector<std::vector<FixedPoint>> figures;
    if (GetGlyphOutlineW(source, ch, format, &gm, size, buffer.data(), &identity) == GDI_ERROR ||
        !ReadNativeOutline(buffer.data(), size, &figures))
      return;
    points.clear();
    counts.clear();
    for (const auto& figure : figures) {
      if (figure.size() < 2) continue;
      for (const FixedPoint& q : figure) {
        const int px = int((q.x + 32768) >> 16), py = -int((q.y + 32768) >> 16);
        const POINT r = Turn(px, py, s, c);
        points.push_back(POINT{origin.x + r.x, origin.y + r.y});
      }
      counts.push_back(INT(figure.size()));
    }
    if (counts.size() == 1) Polygon(hdc_, points.data(), counts[0]);
    else if (!counts.empty()) PolyPolygon(hdc_, points.data(), counts.data(), int(counts.size()));
  };
  for (const WatermarkRun& run : line.runs) {
    if (!run.glyphs) {
      int advance = 0;
      for (size_t i = 0; i < run.text.size(); ++i) {
        draw(run.text[i], GGO_NATIVE, run.x + advance, 0);
        SIZE extent{};
        GetTextExtentPoint32W(source, &run.text[i], 1, &extent);
        advance += int(extent.cx);
      }
      continue;
    }
    LOGFONTW runUpright = run.font;
    runUpright.lfEscapement = runUpright.lfOrientation = 0;
    HGDIOBJ before = fonts.Select(source, runUpright);
    POINT place = run.first;
    for (size_t i = 0; before && i < run.text.size(); ++i) {
      draw(run.text[i], GGO_NATIVE | GGO_GLYPH_INDEX, run.x + place.x, place.y);
      place.x += run.places[2 * i];
      place.y += run.places[2 * i + 1];
    }
    if (before) SelectObject(source, before);
  }
  SelectObject(source, old);
  DeleteObject(f);
}

void WatermarkRenderer::DrawPath(const WatermarkLine& line, POINT start) {
  // The string's outline as a path, taken on the information DC and replayed here.
  HDC source = info_ ? info_ : hdc_;
  HFONT f = CreateFontIndirectW(&font);
  if (f == nullptr) return;
  HGDIOBJ old = SelectObject(source, f);
  SetBkMode(source, TRANSPARENT);
  SetTextAlign(source, TA_TOP | TA_LEFT);
  std::vector<POINT> points;
  std::vector<BYTE> types;
  if (BeginPath(source)) {
    DrawWatermarkLine(source, line, start, angle);
    EndPath(source);
    const int n = GetPath(source, nullptr, nullptr, 0);
    if (n > 0 && n < (1 << 20)) {
      points.resize(size_t(n));
      types.resize(size_t(n));
      if (GetPath(source, points.data(), types.data(), n) != n) points.clear();
    }
    if (source != hdc_) AbortPath(source);
  }
  SelectObject(source, old);
  DeleteObject(f);
  if (points.empty()) return;
  BeginPath(hdc_);
  POINT figureStart{};
  for (size_t i = 0; i < points.size();) {
    const BYTE kind = types[i] & ~PT_CLOSEFIGURE;
    if (kind == PT_MOVETO) {
      MoveToEx(hdc_, points[i].x, points[i].y, nullptr);
      figureStart = points[i];
      ++i;
      continue;
    }
    size_t j = i;
    while (j < points.size() && (types[j] & ~PT_CLOSEFIGURE) == kind && !(j > i && (types[j - 1] & PT_CLOSEFIGURE)))
      ++j;
    if (kind == PT_LINETO) {
      PolylineTo(hdc_, &points[i], DWORD(j - i));
    } else {
      const size_t whole = (j - i) / 3 * 3;  // whole triples only
      if (whole) PolyBezierTo(hdc_, &points[i], DWORD(whole));
    }
    if (types[j - 1] & PT_CLOSEFIGURE) LineTo(hdc_, figureStart.x, figureStart.y);
    i = j;
  }
  EndPath(hdc_);
  if (fill && outline) StrokeAndFillPath(hdc_);
  else if (outline) StrokePath(hdc_);
  else FillPath(hdc_);
}

int CALLBACK NoteBold(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM found) {
  if (lf->lfWeight > 500 && !lf->lfItalic) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
  }
  return 1;
}

// Whether the face has a font heavier than 500 that is not italic, in the charset.
bool FaceHasBold(HDC hdc, const LOGFONTW& font) {
  LOGFONTW query{};
  query.lfCharSet = font.lfCharSet;
  std::memcpy(query.lfFaceName, font.lfFaceName, sizeof query.lfFaceName);
  query.lfFaceName[LF_FACESIZE - 1] = 0;
  bool found = false;
  EnumFontFamiliesExW(hdc, &query, NoteBold, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

}  // namespace

namespace {

// HarfBuzz, opened the first time a watermark's text holds a letter that shapes (as the
// platform opens FreeType): the modules link none of the host's text libraries, so a
// process that shapes nothing never loads it, and a machine without it draws such
// letters one by one rather than failing.
struct HarfBuzzFunctions {
#define QZ_HARFBUZZ_FUNCTIONS(X) \
  X(hb_blob_create) \
  X(hb_buffer_add_utf32) \
  X(hb_buffer_create) \
  X(hb_buffer_destroy) \
  X(hb_buffer_get_glyph_infos) \
  X(hb_buffer_get_glyph_positions) \
  X(hb_buffer_guess_segment_properties) \
  X(hb_buffer_set_direction) \
  X(hb_buffer_set_script) \
  X(hb_face_create_for_tables) \
  X(hb_face_destroy) \
  X(hb_face_get_glyph_count) \
  X(hb_face_get_upem) \
  X(hb_font_create) \
  X(hb_font_destroy) \
  X(hb_shape) \
  X(hb_unicode_combining_class) \
  X(hb_unicode_compose) \
  X(hb_unicode_decompose) \
  X(hb_unicode_funcs_get_default) \
  X(hb_unicode_general_category) \
  X(hb_unicode_script) \

#define QZ_HARFBUZZ_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_HARFBUZZ_FUNCTIONS(QZ_HARFBUZZ_MEMBER)
#undef QZ_HARFBUZZ_MEMBER
};
HarfBuzzFunctions g_harfbuzz;
const HarfBuzzFunctions& Hb() { return g_harfbuzz; }
// Whether HarfBuzz is loaded (opening it the first time).
bool HarfBuzzBound() {
#define QZ_HARFBUZZ_BIND(name) QZ_HOST_FUNCTION(g_harfbuzz, name)
  // The module's own: it goes when the module is unloaded.
  static qz::HostLibrary library("HarfBuzz", {"libharfbuzz.so.0"}, {QZ_HARFBUZZ_FUNCTIONS(QZ_HARFBUZZ_BIND)});
#undef QZ_HARFBUZZ_BIND
  return library.Bind();
}

// One character of the typed text on its way to the line.
struct Letter {
  char32_t ch;
  FriBidiLevel level;
  int face;  // the linked face that draws it, -1 for the watermark's own
  hb_script_t script;
  bool shapes;  // it joins or is a mark, joiner or jamo: its run is shaped by its face
  bool mark;
};

struct LogicalRun {
  size_t begin, end;  // letters
  FriBidiLevel level;
  int face;
  hb_script_t script;
  bool shaped;
};

bool IsMark(hb_unicode_general_category_t c) {
  return c == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || c == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         c == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    out += char16_t(0xD800 + ((c - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    out += char16_t(c);
  }
}

// HarfBuzz reads a face's tables from the DC its font is selected into.
hb_blob_t* FaceTable(hb_face_t*, hb_tag_t tag, void* user) {
  const HDC dc = *static_cast<const HDC*>(user);
  // The tag as GDI takes it: its bytes in file order, read as a little-endian DWORD.
  const DWORD table = ((tag & 0xFF) << 24) | ((tag & 0xFF00) << 8) | ((tag >> 8) & 0xFF00) | (tag >> 24);
  const DWORD size = GetFontData(dc, table, 0, nullptr, 0);
  if (size == GDI_ERROR || size == 0 || size > (64u << 20)) return nullptr;
  char* data = static_cast<char*>(std::malloc(size));
  if (data == nullptr) return nullptr;
  if (GetFontData(dc, table, 0, data, size) != size) {
    std::free(data);
    return nullptr;
  }
  return Hb().hb_blob_create(data, size, HB_MEMORY_MODE_WRITABLE, data, std::free);
}

// The faces a line is drawn from while it is laid out, by number (-1 the watermark's
// own): a linked face's font is made and realized once, and HarfBuzz's face of each
// made once (its tables read once), however many runs they draw.
class LineFaces {
 public:
  LineFaces(HDC dc, const LOGFONTW& own) : dc_(dc) { own_.logfont = own; }
  ~LineFaces() {
    for (Face* f : All()) {
      if (f->shaping) Hb().hb_face_destroy(f->shaping);
      if (f->font) DeleteObject(f->font);
    }
  }
  LineFaces(const LineFaces&) = delete;
  LineFaces& operator=(const LineFaces&) = delete;

  // The number of the linked face the font names: one for each name.
  int Add(const LOGFONTW& font) {
    for (size_t i = 0; i < linked_.size(); ++i)
      if (std::u16string_view(linked_[i].logfont.lfFaceName) == std::u16string_view(font.lfFaceName)) return int(i);
    linked_.push_back(Face{font});
    return int(linked_.size()) - 1;
  }
  const LOGFONTW& Font(int face) const { return face < 0 ? own_.logfont : linked_[size_t(face)].logfont; }
  // `use` (given HarfBuzz's face) with the face selected into the DC, then the
  // watermark's font again; false when the face's font cannot be selected.
  template <typename Use>
  bool With(int face, Use use) {
    Face& f = face < 0 ? own_ : linked_[size_t(face)];
    HGDIOBJ old = nullptr;
    if (face >= 0) {
      if (f.font == nullptr) f.font = CreateFontIndirectW(&f.logfont);
      old = f.font ? SelectObject(dc_, f.font) : nullptr;
      if (old == nullptr) return false;
    }
    if (f.shaping == nullptr) f.shaping = Hb().hb_face_create_for_tables(FaceTable, &dc_, nullptr);
    const bool done = use(f.shaping);
    if (old) SelectObject(dc_, old);
    return done;
  }

 private:
  struct Face {
    LOGFONTW logfont{};
    HFONT font = nullptr;
    hb_face_t* shaping = nullptr;
  };
  std::vector<Face*> All() {
    std::vector<Face*> all{&own_};
    for (Face& f : linked_) all.push_back(&f);
    return all;
  }
  HDC dc_;
  Face own_;
  std::deque<Face> linked_;
};

// The run's letters shaped by HarfBuzz's face of the font selected into the DC: false
// when the face's tables cannot be read.
bool ShapeRun(hb_face_t* face, const std::vector<char32_t>& codes, const LogicalRun& run, int em, WatermarkRun* out) {
  const unsigned upem = Hb().hb_face_get_upem(face);
  if (Hb().hb_face_get_glyph_count(face) == 0 || upem == 0) return false;
  hb_font_t* font = Hb().hb_font_create(face);
  hb_buffer_t* buffer = Hb().hb_buffer_create();
  Hb().hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(codes.data()), int(codes.size()),
                           unsigned(run.begin), int(run.end - run.begin));
  Hb().hb_buffer_set_direction(buffer, (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (run.script != HB_SCRIPT_COMMON && run.script != HB_SCRIPT_INHERITED) Hb().hb_buffer_set_script(buffer, run.script);
  Hb().hb_buffer_guess_segment_properties(buffer);
  Hb().hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = Hb().hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = Hb().hb_buffer_get_glyph_positions(buffer, &count);
  const bool shaped = count > 0 && count < 0x10000;
  if (shaped) {
    // Font units (y up) to the DC's logical units (y down); each glyph's place rounded,
    // the steps between places given, so that no rounding adds up along the line.
    const double k = double(em) / upem;
    double penX = 0, penY = 0;
    std::vector<POINT> places(count);
    out->text.clear();
    for (unsigned i = 0; i < count; ++i) {
      out->text += char16_t(infos[i].codepoint <= 0xFFFF ? infos[i].codepoint : 0);
      places[i] = POINT{LONG(std::lround(penX + positions[i].x_offset * k)),
                        LONG(std::lround(penY - positions[i].y_offset * k))};
      penX += positions[i].x_advance * k;
      penY -= positions[i].y_advance * k;
    }
    const POINT end{LONG(std::lround(penX)), LONG(std::lround(penY))};
    out->first = places[0];
    out->places.clear();
    for (unsigned i = 0; i < count; ++i) {
      const POINT next = i + 1 < count ? places[i + 1] : end;
      out->places.push_back(INT(next.x - places[i].x));
      out->places.push_back(INT(next.y - places[i].y));
    }
    out->width = int(end.x);
    out->glyphs = true;
  }
  Hb().hb_buffer_destroy(buffer);
  Hb().hb_font_destroy(font);
  return shaped;
}

}  // namespace

namespace watermark_text {

std::u32string Characters(std::u16string_view typed) {
  std::u32string out;
  out.reserve(typed.size());
  for (size_t i = 0; i < typed.size();) {
    const auto c = qz::engine::CharacterAt(typed, i);
    out += char32_t(c.ch);
    i += c.units;
  }
  return out;
}

bool IsConjoiningJamo(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF);
}

bool NeedsShaping(std::u32string_view text) {
  // The scripts whose letters change form or place beside their neighbours with or
  // without marks: the Indic ones, those of South-East Asia, Tibetan, Mongolian and
  // the Brahmic scripts beyond the first plane; and Hangul's conjoining jamo.
  static constexpr struct {
    char32_t first, last;
  } kComplex[] = {{0x0900, 0x0DFF}, {0x0E00, 0x109F}, {0x1700, 0x18AF}, {0x1900, 0x1C4F},
                  {0xA800, 0xABFF}, {0x11000, 0x11FFF}};
  for (const char32_t c : text) {
    if (fribidi_get_bidi_type(c) == FRIBIDI_TYPE_NSM) return true;  // a mark
    const FriBidiJoiningType joining = fribidi_get_joining_type(c);
    if (FRIBIDI_IS_JOINING_TYPE_D(joining) || FRIBIDI_IS_JOINING_TYPE_R(joining) || FRIBIDI_IS_JOINING_TYPE_L(joining))
      return true;  // a letter that joins its neighbours
    if (IsConjoiningJamo(c)) return true;
    for (const auto& range : kComplex)
      if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

std::u32string Composed(std::u32string_view text) {
  if (!HarfBuzzBound()) return std::u32string(text);
  hb_unicode_funcs_t* unicode = Hb().hb_unicode_funcs_get_default();
  // Canonical decomposition, each character as far as it goes.
  std::u32string split;
  for (const char32_t c : text) {
    std::u32string pending(1, c);
    while (!pending.empty()) {
      const char32_t d = pending.back();
      pending.pop_back();
      hb_codepoint_t a = 0, b = 0;
      if (Hb().hb_unicode_decompose(unicode, d, &a, &b)) {
        if (b != 0) pending += char32_t(b);
        pending += char32_t(a);
      } else {
        split += d;
      }
    }
  }
  // Marks of other classes in canonical order, each class's marks as typed.
  const auto cls = [&](char32_t c) { return unsigned(Hb().hb_unicode_combining_class(unicode, c)); };
  for (size_t i = 0; i < split.size();) {
    size_t j = i;
    while (j < split.size() && cls(split[j]) != 0) ++j;
    std::stable_sort(split.begin() + long(i), split.begin() + long(j),
                     [&](char32_t x, char32_t y) { return cls(x) < cls(y); });
    i = j == i ? i + 1 : j;
  }
  // Canonical composition: a character joins the starter before it unless a character
  // between them is a starter or of its class or a higher one.
  std::u32string out;
  size_t starter = std::u32string::npos;
  int between = -1;  // the highest class since the starter, -1 when nothing is between
  for (const char32_t c : split) {
    const int k = int(cls(c));
    hb_codepoint_t joined = 0;
    if (starter != std::u32string::npos && (between == -1 || (between != 0 && between < k)) &&
        Hb().hb_unicode_compose(unicode, out[starter], c, &joined)) {
      out[starter] = char32_t(joined);
      continue;
    }
    if (k == 0) {
      starter = out.size();
      between = -1;
    } else {
      between = std::max(between, k);
    }
    out += c;
  }
  return out;
}

}  // namespace watermark_text

namespace {

using namespace watermark_text;

// The typed characters' bidi classes, embedding levels and joining types.
struct BidiText {
  std::vector<FriBidiCharType> types;
  std::vector<FriBidiJoiningType> joining;
  std::vector<FriBidiLevel> levels;
};

// The paragraph's levels, its direction from its first strong letter (all 0 where
// FriBidi fails).
BidiText BidiLevels(const std::u32string& text) {
  const auto n = FriBidiStrIndex(text.size());
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  BidiText bidi{std::vector<FriBidiCharType>(text.size()), std::vector<FriBidiJoiningType>(text.size()),
                std::vector<FriBidiLevel>(text.size(), 0)};
  std::vector<FriBidiBracketType> brackets(text.size());
  fribidi_get_bidi_types(chars, n, bidi.types.data());
  fribidi_get_bracket_types(chars, n, bidi.types.data(), brackets.data());
  fribidi_get_joining_types(chars, n, bidi.joining.data());
  FriBidiParType direction = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(bidi.types.data(), brackets.data(), n, &direction, bidi.levels.data()) == 0)
    std::fill(bidi.levels.begin(), bidi.levels.end(), FriBidiLevel(0));
  return bidi;
}

// The letters that take a place: direction marks and embeddings only steer the order;
// the joiners stay with the letters they join. With HarfBuzz, each with its script and
// whether it shapes (it joins, or is a mark, a joiner or a conjoining jamo).
std::vector<Letter> PlacedLetters(const std::u32string& text, const BidiText& bidi, bool shaping) {
  hb_unicode_funcs_t* unicode = shaping ? Hb().hb_unicode_funcs_get_default() : nullptr;
  std::vector<Letter> letters;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const FriBidiCharType type = bidi.types[i];
    const bool joiner = c == 0x200C || c == 0x200D;
    if (FRIBIDI_IS_EXPLICIT(type) || FRIBIDI_IS_ISOLATE(type) || ((type & FRIBIDI_MASK_BN) && !joiner) ||
        c == 0x200E || c == 0x200F || c == 0x061C)
      continue;
    Letter l{c, bidi.levels[i], -1, HB_SCRIPT_COMMON, false, false};
    if (shaping) {
      l.mark = IsMark(Hb().hb_unicode_general_category(unicode, c));
      l.script = Hb().hb_unicode_script(unicode, c);
      // A conjoining jamo is neither a mark nor a letter that joins, yet its face
      // builds a syllable block of it and the jamo beside it.
      l.shapes = l.mark || joiner || FRIBIDI_JOINS_RIGHT(bidi.joining[i]) || FRIBIDI_JOINS_LEFT(bidi.joining[i]) ||
                 IsConjoiningJamo(c);
    }
    letters.push_back(l);
  }
  return letters;
}

// Characters of every script (spaces, digits, punctuation) and marks belong to the
// script of the letters before them, or of the first letter after them.
void ResolveScripts(std::vector<Letter>& letters) {
  const auto common = [](hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
  };
  for (size_t i = 1; i < letters.size(); ++i)
    if (common(letters[i].script)) letters[i].script = letters[i - 1].script;
  for (size_t i = letters.size(); i-- > 1;)
    if (common(letters[i - 1].script)) letters[i - 1].script = letters[i].script;
}

// Each letter's face (with HarfBuzz): a letter and the marks and joiners after it
// (jamo side by side, the syllables they build) are one cluster, drawn whole from one face, the watermark's own when it holds them
// all, else a face linked for them all, else the face of the letter alone. Every
// cluster is looked up once. Letters that no face of the machine holds go to
// `boxes`, once each, in the order typed.
void LinkFaces(HDC dc, std::vector<Letter>& letters, bool shaping, LineFaces& faces, std::u32string* boxes) {
  std::map<std::u32string, int> clusters;
  std::map<char32_t, bool> held;
  const auto faceOf = [&](const std::u32string& cluster) {
    const auto known = clusters.find(cluster);
    if (known != clusters.end()) return known->second;
    LOGFONTW linked{};
    qz::CharactersFace found = qz::LinkedFontFor(dc, cluster, &linked);
    if (found == qz::CharactersFace::None && cluster.size() > 1)
      found = qz::LinkedFontFor(dc, cluster.substr(0, 1), &linked);
    const int face = found == qz::CharactersFace::Linked ? faces.Add(linked) : -1;
    clusters.emplace(cluster, face);
    return face;
  };
  for (size_t i = 0; i < letters.size();) {
    size_t end = i + 1;
    while (shaping && end < letters.size() &&
           (letters[end].mark || letters[end].ch == 0x200C || letters[end].ch == 0x200D ||
            (IsConjoiningJamo(letters[end].ch) && IsConjoiningJamo(letters[end - 1].ch))))
      ++end;
    std::u32string cluster;
    for (size_t k = i; k < end; ++k) cluster += letters[k].ch;
    if (shaping) {
      const int face = faceOf(cluster);
      for (size_t k = i; k < end; ++k) letters[k].face = face;
    }
    for (const char32_t c : cluster) {
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
      auto known = held.find(c);
      if (known == held.end()) {
        LOGFONTW unused{};
        known = held.emplace(c, qz::LinkedFontFor(dc, std::u32string(1, c), &unused) != qz::CharactersFace::None).first;
        if (!known->second) *boxes += c;
      }
    }
    i = end;
  }
}

// Runs of one level, face and script; runs with nothing to shape are characters in the
// watermark's font, one run for the neighbours of one level.
std::vector<LogicalRun> LogicalRuns(const std::vector<Letter>& letters) {
  std::vector<LogicalRun> runs;
  for (size_t i = 0; i < letters.size(); ++i) {
    const Letter& l = letters[i];
    if (runs.empty() || runs.back().level != l.level || runs.back().face != l.face || runs.back().script != l.script)
      runs.push_back(LogicalRun{i, i, l.level, l.face, l.script, false});
    runs.back().end = i + 1;
    runs.back().shaped |= l.shapes;
  }
  std::vector<LogicalRun> merged;
  for (const LogicalRun& r : runs)
    if (!merged.empty() && !r.shaped && !merged.back().shaped && merged.back().level == r.level)
      merged.back().end = r.end;
    else
      merged.push_back(r);
  return merged;
}

// A run's drawing: the glyphs its face shapes it into, each a step from the one before,
// the face's top `drop` below the watermark font's; or, for a run with nothing to shape
// (or a face without tables), its characters in drawing order (right to left from the
// last, brackets mirrored).
WatermarkRun DrawnRun(HDC dc, const std::vector<char32_t>& codes, const LogicalRun& r, int em,
                      const TEXTMETRICW& own, LineFaces& faces) {
  WatermarkRun run;
  run.font = faces.Font(-1);
  const bool shaped = r.shaped && faces.With(r.face, [&](hb_face_t* face) {
    if (!ShapeRun(face, codes, r, em, &run)) return false;
    run.font = faces.Font(r.face);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    run.drop = int(own.tmAscent - tm.tmAscent);
    return true;
  });
  if (!shaped) {
    run = WatermarkRun{};
    run.font = faces.Font(-1);
    for (size_t k = r.begin; k < r.end; ++k) {
      const size_t at = (r.level & 1) ? r.end - 1 - (k - r.begin) : k;
      FriBidiChar c = codes[at];
      if (r.level & 1) fribidi_get_mirror_char(c, &c);
      AppendUtf16(run.text, char32_t(c));
    }
  }
  return run;
}

// The runs in visual order: from the highest level down to the first, each sequence of
// runs at that level or above turns round.
void VisualOrder(std::vector<std::pair<WatermarkRun, FriBidiLevel>>& drawn) {
  FriBidiLevel highest = 0;
  for (const auto& d : drawn) highest = std::max(highest, d.second);
  for (int level = highest; level > 0; --level)
    for (size_t i = 0; i < drawn.size();) {
      if (drawn[i].second < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < drawn.size() && drawn[j].second >= level) ++j;
      std::reverse(drawn.begin() + long(i), drawn.begin() + long(j));
      i = j;
    }
}

// The runs side by side: characters next to each other in drawing order are one string,
// measured whole; each run's pen, the line's width and its height (the font's cell).
void Measure(HDC dc, std::vector<std::pair<WatermarkRun, FriBidiLevel>>& drawn, WatermarkLine& line) {
  for (auto& d : drawn) {
    if (!d.first.glyphs && !line.runs.empty() && !line.runs.back().glyphs) line.runs.back().text += d.first.text;
    else line.runs.push_back(std::move(d.first));
  }
  for (WatermarkRun& run : line.runs) {
    if (!run.glyphs) {
      SIZE size{};
      GetTextExtentPoint32W(dc, run.text.c_str(), int(run.text.size()), &size);
      run.width = int(size.cx);
    }
    run.x = line.width;
    line.width += run.width;
  }
  SIZE cell{};
  if (GetTextExtentPoint32W(dc, u" ", 1, &cell)) line.height = int(cell.cy);
}

}  // namespace

WatermarkLine LayOutWatermarkLine(HDC dc, const LOGFONTW& font, std::u16string_view typed) {
  WatermarkLine line;
  std::u32string text = Characters(typed);
  if (text.empty()) return line;
  // HarfBuzz only for a text with a letter that shapes; such a text is composed first,
  // so that a letter typed with its marks is drawn as the letter Unicode has for them.
  const bool shaping = NeedsShaping(text) && HarfBuzzBound();
  if (shaping) text = Composed(text);
  const BidiText bidi = BidiLevels(text);
  std::vector<Letter> letters = PlacedLetters(text, bidi, shaping);
  ResolveScripts(letters);
  LineFaces faces(dc, font);
  LinkFaces(dc, letters, shaping, faces, &line.boxes);
  const std::vector<LogicalRun> runs = LogicalRuns(letters);

  std::vector<char32_t> codes;
  for (const Letter& l : letters) codes.push_back(l.ch);
  TEXTMETRICW own{};
  GetTextMetricsW(dc, &own);
  const int em = font.lfHeight < 0 ? -font.lfHeight : int(own.tmHeight - own.tmInternalLeading);
  std::vector<std::pair<WatermarkRun, FriBidiLevel>> drawn;
  for (const LogicalRun& r : runs) drawn.emplace_back(DrawnRun(dc, codes, r, em, own, faces), r.level);
  VisualOrder(drawn);
  Measure(dc, drawn, line);
  return line;
}

BOOL DrawWatermarkLine(HDC dc, const WatermarkLine& line, POINT start, int angle) {
  const int s = SinTenths(angle), c = CosTenths(angle);
  BOOL ok = TRUE;
  RunFonts fonts;
  for (const WatermarkRun& run : line.runs) {
    const POINT pen = Turn(run.x, run.drop, s, c);
    if (!run.glyphs) {
      ok &= ExtTextOutW(dc, start.x + pen.x, start.y + pen.y, 0, nullptr, run.text.c_str(), UINT(run.text.size()),
                        nullptr);
      continue;
    }
    HGDIOBJ old = fonts.Select(dc, run.font);
    const POINT first = Turn(run.first.x, run.first.y, s, c);
    ok &= old != nullptr && ExtTextOutW(dc, start.x + pen.x + first.x, start.y + pen.y + first.y,
                                        ETO_GLYPH_INDEX | ETO_PDY, nullptr, run.text.c_str(), UINT(run.text.size()),
                                        run.places.data());
    if (old) SelectObject(dc, old);
  }
  return ok;
}

int SinTenths(int tenths) {
  int a = tenths % 3600;
  if (a < 0) a += 3600;
  if (a < 900) return kSine[a / 10];
  if (a < 1800) return kSine[(1800 - a) / 10];
  if (a <= 2699) return -kSine[(a - 1800) / 10];
  return -kSine[(3600 - a) / 10];
}

int CosTenths(int tenths) {
  // Reduced first, so that the quarter turn added cannot overflow.
  int a = tenths % 3600;
  if (a < 0) a += 3600;
  return SinTenths(a + 900);
}

UINT IntegerSqrt(UINT v) {
  UINT r = 0;
  for (UINT bit = 1u << 15; bit != 0; bit >>= 1) {
    const UINT t = r | bit;
    if ((unsigned long long)t * t <= v) r = t;
  }
  const unsigned long long lower = v - (unsigned long long)r * r;
  const unsigned long long upper = (unsigned long long)(r + 1) * (r + 1) - v;
  return upper < lower ? r + 1 : r;
}

void BuildDitherPattern(COLORREF color, BYTE bits[16]) {
  std::memset(bits, 0, 16);
  const int gray = (GetRValue(color) * 77 + GetGValue(color) * 151 + GetBValue(color) * 28) / 255;
  const int n = std::min(gray >> 2, 64);
  for (int i = 0; i < n; ++i) {
    const int row = kDitherOrder[i] / 16, column = kDitherOrder[i] % 16;
    bits[row * 2 + column / 8] |= BYTE(0x80 >> (column % 8));
  }
}

void BuildDrawParams(const WatermarkItem& item, const WatermarkDevmodeBlock& block, int targetDpi,
                     WatermarkDrawParams* params) {
  std::memset(params, 0, sizeof *params);
  std::memcpy(params->szText, item.szText, sizeof params->szText);
  params->szText[kWatermarkTextChars - 1] = 0;
  params->lf.lfHeight = -item.iSize;
  params->lf.lfEscapement = params->lf.lfOrientation = item.iAngle > 1800 ? item.iAngle - 3600 : item.iAngle;
  params->lf.lfWeight = item.iWeight;
  params->lf.lfItalic = BYTE(item.iItalic ? 1 : 0);
  params->lf.lfCharSet = BYTE(item.iCharset);
  params->lf.lfOutPrecision = OUT_TT_PRECIS;
  const size_t face = std::min<size_t>(std::char_traits<char16_t>::length(item.szFace), LF_FACESIZE - 1);
  std::memcpy(params->lf.lfFaceName, item.szFace, face * sizeof(WCHAR));
  params->crColor = RGB(item.iRed, item.iGreen, item.iBlue);
  params->iX = item.iX / 100;
  params->iY = item.iY / 100;
  params->iOutlineWidth = std::max(1, MulDiv(item.iSize, targetDpi, 7200));
  params->iResolution = targetDpi;
  params->iStyle = (block.bTransparent ? 1 : 0) + (block.bOutline ? 2 : 0);
}

void WatermarkCorners(int pageWidth, int pageHeight, int baseResolution, int targetResolution, int x, int y,
                      int hw, int hh, int angle, POINT corners[4]) {
  const int theta = angle / 10 * 10;
  const int s = SinTenths(theta), c = CosTenths(theta);
  const int cx = pageWidth / 2 + MulDiv(x, targetResolution, baseResolution);
  const int cy = pageHeight / 2 + MulDiv(y, targetResolution, baseResolution);
  constexpr int kSigns[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int i = 0; i < 4; ++i) {
    const POINT r = Turn(kSigns[i][0] * hw, kSigns[i][1] * hh, s, c);
    corners[i] = POINT{cx - r.x, cy - r.y};
  }
}

int DrawWatermark(HDC hdc, int pageWidth, int pageHeight, int baseResolution, int targetResolution,
                  const WatermarkDrawParams& input, bool printing, const WatermarkPageInfo* pageInfo,
                  int renderMode) {
  if (hdc == nullptr || baseResolution <= 0 || targetResolution <= 0) return 0;
  WatermarkDrawParams params = input;
  params.szText[kWatermarkTextChars - 1] = 0;
  params.lf.lfFaceName[LF_FACESIZE - 1] = 0;
  int rotation = 0;
  int extent = 0;
  if (pageInfo) {
    if (pageInfo->fTurned == 1 && pageInfo->fTurnWatermark == 1) {
      params.lf.lfEscapement = (params.lf.lfEscapement + (pageInfo->iPageRotation + pageInfo->iAngleOffset) * 10) % 3600;
      if (pageInfo->iPageRotation == 90 || pageInfo->iPageRotation == 270) {
        std::swap(pageWidth, pageHeight);
        rotation = pageInfo->iPageRotation;
        extent = pageInfo->iExtent;
      }
    } else if (pageInfo->fTurned == 0 && pageInfo->iAngleOffset == 180) {
      params.lf.lfEscapement = (params.lf.lfEscapement + 1800) % 3600;
      params.iX = -params.iX;
      params.iY = -params.iY;
    }
    params.lf.lfOrientation = params.lf.lfEscapement;
  }
  if (renderMode < 10 || renderMode > 12) renderMode = 10;
  const bool placeholder = !printing && std::abs(params.lf.lfHeight) <= 19;
  const int style = params.iStyle & 3;

  const int saved = SaveDC(hdc);
  LOGFONTW lf = params.lf;
  lf.lfHeight = MulDiv(params.lf.lfHeight, targetResolution, 72);
  HFONT font = CreateFontIndirectW(&lf);
  if (font == nullptr) {
    RestoreDC(hdc, saved);
    return 0;
  }
  SelectObject(hdc, font);
  // A bold watermark in a face that has no upright bold font gets an outline as well.
  const bool boldSynthesis = lf.lfWeight > 500 && !FaceHasBold(hdc, lf);
  TEXTMETRICW tm{};
  GetTextMetricsW(hdc, &tm);
  const int pen = std::max(1, params.iOutlineWidth) * (lf.lfWeight > 500 ? 2 : 1);

  // Measured and drawn as it reads, left to right, shaped as its scripts need.
  SetGraphicsMode(hdc, GM_COMPATIBLE);
  const WatermarkLine line = LayOutWatermarkLine(hdc, lf, params.szText);
  const SIZE extentSize{line.width, line.height};
  SetTextAlign(hdc, TA_TOP | TA_LEFT);
  SetBkMode(hdc, TRANSPARENT);
  const int hw = std::abs(int(extentSize.cx)) / 2;
  const int hh = std::abs(int(extentSize.cy)) / 2 - std::abs(int(tm.tmExternalLeading)) / 2;
  POINT corners[4];
  WatermarkCorners(pageWidth, pageHeight, baseResolution, targetResolution, params.iX, params.iY, hw, hh,
                   lf.lfEscapement, corners);
  if (rotation == 90)
    for (POINT& p : corners) p = POINT{p.y, extent - p.x};
  else if (rotation == 270)
    for (POINT& p : corners) p = POINT{extent - p.y, p.x};

  const WatermarkModeEscape begin{renderMode, (style & 2) ? params.iOutlineWidth : 0, (style & 1) ? 9 : 13};
  ExtEscape(hdc, kEscWatermarkMode, sizeof begin, reinterpret_cast<LPCSTR>(&begin), 0, nullptr);
  if (placeholder) {
    HBRUSH brush = CreateSolidBrush(params.crColor);
    const int inner = SaveDC(hdc);
    SelectObject(hdc, brush);
    SelectObject(hdc, GetStockObject(NULL_PEN));
    SetPolyFillMode(hdc, WINDING);
    SetROP2(hdc, R2_COPYPEN);
    Polygon(hdc, corners, 4);
    RestoreDC(hdc, inner);
    DeleteObject(brush);
  } else if (!line.runs.empty()) {
    WatermarkRenderer renderer(hdc, renderMode, printing);
    renderer.fill = (style & 2) == 0;
    renderer.transparent = (style & 1) != 0;
    renderer.outline = (style & 2) != 0 || boldSynthesis;
    renderer.color = params.crColor;
    renderer.angle = lf.lfEscapement;
    renderer.penWidth = pen;
    renderer.font = lf;
    renderer.Draw(line, corners[0]);
  }
  const WatermarkModeEscape end{};
  ExtEscape(hdc, kEscWatermarkMode, sizeof end, reinterpret_cast<LPCSTR>(&end), 0, nullptr);
  RestoreDC(hdc, saved);
  DeleteObject(font);
  return 1;
}

std::u32string WatermarkBoxLetters(const WatermarkItem& item) {
  // Laid out as a page lays it out: the item's font at the DC's resolution.
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return {};
  const int resolution = std::max(1, GetDeviceCaps(dc, LOGPIXELSY));
  WatermarkDrawParams params;
  BuildDrawParams(item, kDefaultWatermarkDevmodeBlock, resolution, &params);
  LOGFONTW lf = params.lf;
  lf.lfHeight = MulDiv(params.lf.lfHeight, resolution, 72);
  std::u32string boxes;
  if (HFONT font = CreateFontIndirectW(&lf)) {
    HGDIOBJ old = SelectObject(dc, font);
    boxes = LayOutWatermarkLine(dc, lf, params.szText).boxes;
    SelectObject(dc, old);
    DeleteObject(font);
  }
  DeleteDC(dc);
  return boxes;
}

extern "C" int WINAPI WatermarkDrawPreview(DriverInstance* instance, HDC hdc, BYTE* settings,
                                           const WatermarkPageInfo* pageInfo) {
  if (instance == nullptr || hdc == nullptr || settings == nullptr) return 1;
  const WatermarkDevmodeBlock* block = FindWatermarkBlock(settings, instance->dwSettingsSize, instance);
  if (block == nullptr || block->iSelectedItem <= 0) return 1;
  INT32 page = 0;
  if (pageInfo && pageInfo->fTurned != 0) {
    page = pageInfo->iPageNumber;
  } else {
    std::memcpy(&page, settings + instance->dwOffsetSS + offsetof(SessionSettingsBlock, iPhysicalPageNumber),
                sizeof page);
  }
  if (block->bFirstPageOnly && page != 1) return 1;
  WatermarkItem item;
  if (!LoadChosenWatermark(*block, &item, instance)) return 1;
  const int dpi = GetDeviceCaps(hdc, LOGPIXELSY);
  WatermarkDrawParams params;
  BuildDrawParams(item, *block, dpi, &params);
  SIZE window{};
  GetWindowExtEx(hdc, &window);
  DrawWatermark(hdc, std::abs(int(window.cx)) - 1, std::abs(int(window.cy)) - 1, kModelBaseResolution, dpi, params,
                true, pageInfo, 10);
  return 1;
}

extern "C" int WINAPI WatermarkDrawItem(HDC hdc, int renderMode, const INT32* deviceInfo, const RECT* rect,
                                        const WatermarkDrawParams* params, const WatermarkPageInfo* pageInfo) {
  if (params == nullptr || deviceInfo == nullptr || rect == nullptr) return 0;
  WatermarkDrawParams copy;
  std::memcpy(&copy, params, sizeof copy);
  copy.szText[kWatermarkTextChars - 1] = 0;
  copy.lf.lfFaceName[LF_FACESIZE - 1] = 0;
  const int resolution = copy.iResolution > 0 ? copy.iResolution : kModelBaseResolution;
  DrawWatermark(hdc, rect->right - rect->left, rect->bottom - rect->top, resolution, deviceInfo[0] > 0 ? deviceInfo[0] : resolution,
                copy, pageInfo != nullptr, pageInfo, renderMode);
  return 1;
}
