// Text and fonts in the journal: a JREC_TEXT per text call with the characters as
// the application gave them (or, where they cannot be drawn again one unit a glyph,
// the glyphs' indices) and one advance per glyph, after the JREC_FONT of its
// font (once per document and font) and, for a TrueType face the printer does not
// have, the whole font file once per document. Font downloads are recorded too,
// kept in memory while the document header is still to come.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "DrvHeap.h"
#include "Recorder.h"

namespace recorder {
namespace {

inline constexpr DWORD kMaxGlyphs = 0x0FFFFFFF;
inline constexpr DWORD kMaxExtraRects = 64;
inline constexpr ULONG kDeviceFontType = 0x0002, kTrueTypeFontType = 0x0004;
// A whole-face download's glyph list: a 32-bit word, then the handles of codes 0 to 255.
inline constexpr ULONG kFaceGlyphListBytes = 4 + 4 * 256;

// A name inside an IFIMETRICS block: at most `cap` characters, never beyond the block.
std::u16string IfiName(const IFIMETRICS* ifi, PTRDIFF offset, size_t cap) {
  if (offset <= 0 || ULONG(offset) >= ifi->cjThis) return {};
  const auto* base = reinterpret_cast<const BYTE*>(ifi) + offset;
  const size_t room = (ifi->cjThis - ULONG(offset)) / 2;
  std::u16string s;
  for (size_t i = 0; i < room && s.size() < cap; ++i) {
    WCHAR c;
    std::memcpy(&c, base + 2 * i, 2);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

POINTL Transform(XFORMOBJ* pxo, LONG x, LONG y) {
  POINTL p{x, y};
  journal::TransformPoint(pxo, &p);
  return p;
}

BOOL FontIsAnisotropic(XFORMOBJ* pxo) {
  if (pxo == nullptr) return FALSE;
  const POINTL t0 = Transform(pxo, 0, 0), v = Transform(pxo, 0, 2048), hz = Transform(pxo, 2048, 0);
  const LONGLONG vx = LONGLONG(v.x) - t0.x, vy = LONGLONG(v.y) - t0.y, hx = LONGLONG(hz.x) - t0.x,
                 hy = LONGLONG(hz.y) - t0.y;
  return std::llabs(hy) != std::llabs(vx) || std::llabs(hx) != std::llabs(vy);
}

// The smallest integer whose square is at least x*x + y*y.
LONGLONG Distance(LONGLONG dx, LONGLONG dy) {
  const ULONGLONG ax = ULONGLONG(std::llabs(dx)), ay = ULONGLONG(std::llabs(dy));
  if (ay == 0) return LONGLONG(ax);
  if (ax == 0) return LONGLONG(ay);
  const unsigned __int128 target = (unsigned __int128)ax * ax + (unsigned __int128)ay * ay;
  ULONGLONG r = ULONGLONG(std::sqrt(double(target)));
  while ((unsigned __int128)r * r < target) ++r;
  while (r > 0 && (unsigned __int128)(r - 1) * (r - 1) >= target) --r;
  return LONGLONG(r);
}

INT32 Clamp32(LONGLONG v) { return INT32(std::clamp<LONGLONG>(v, INT32_MIN, INT32_MAX)); }

// The glyphs of a string with their positions, at most its glyph count.
bool StringGlyphs(STROBJ* pstro, std::vector<GLYPHPOS>& out) {
  out.clear();
  if (pstro->pgp) {
    out.assign(pstro->pgp, pstro->pgp + pstro->cGlyphs);
    return true;
  }
  STROBJ_vEnumStart(pstro);
  bool more = true;
  while (more && out.size() < pstro->cGlyphs) {
    ULONG c = 0;
    GLYPHPOS* gp = nullptr;
    more = STROBJ_bEnum(pstro, &c, &gp);
    if (gp == nullptr) break;
    for (ULONG i = 0; i < c && out.size() < pstro->cGlyphs; ++i) out.push_back(gp[i]);
  }
  return out.size() == pstro->cGlyphs;
}

// The glyphs' advances along the run and its escapement vector; `places` gets each
// glyph's place from the first, in device units, when a glyph lies off the line the
// advances run along (offsets the application gave each glyph across the baseline), and
// is left empty otherwise. On a horizontal or vertical run the line is the axis, so the
// glyphs' own offsets never turn it; on another the line runs to the farthest glyph.
void GlyphAdvances(std::vector<INT32>& advances, STROBJ* pstro, const std::vector<GLYPHPOS>& pos, POINTL* origin,
                   POINTL* escapement, std::vector<POINTL>& places) {
  *origin = pos.empty() ? POINTL{pstro->rclBkGround.left, pstro->rclBkGround.top} : pos[0].ptl;
  *escapement = {0, 0};
  places.clear();
  const size_t n = advances.size();
  if (n == 0) return;
  const bool reversed = (pstro->flAccel & SO_REVERSED) != 0;
  const bool horizontal = (pstro->flAccel & SO_HORIZONTAL) != 0,
             vertical = !horizontal && (pstro->flAccel & SO_VERTICAL) != 0;
  std::vector<POINTL> at(n, POINTL{0, 0});
  LONGLONG px = origin->x, py = origin->y, previous = 0, largest = 0;
  for (size_t i = 1; i < n; ++i) {
    if (pstro->ulCharInc) {
      const LONGLONG step = reversed ? -LONGLONG(pstro->ulCharInc) : LONGLONG(pstro->ulCharInc);
      if (horizontal) px += step;
      else if (vertical) py += step;
    } else if (i < pos.size()) {
      px = pos[i].ptl.x;
      py = pos[i].ptl.y;
    }
    const LONGLONG dx = px - origin->x, dy = py - origin->y;
    at[i] = POINTL{Clamp32(dx), Clamp32(dy)};
    const LONGLONG a = horizontal ? std::llabs(dx) : vertical ? std::llabs(dy) : Distance(dx, dy);
    advances[i - 1] = Clamp32(a - previous);
    previous = a;
    if (a > largest) {
      largest = a;
      *escapement = {Clamp32(vertical ? 0 : dx), Clamp32(horizontal ? 0 : dy)};
    }
  }
  LONGLONG last = 1;
  if (horizontal)
    last = reversed ? std::min<LONGLONG>(LONGLONG(pstro->rclBkGround.left) - origin->x - previous, -1)
                    : std::max<LONGLONG>(LONGLONG(pstro->rclBkGround.right) - origin->x - previous, 1);
  else if (vertical)
    last = reversed ? std::min<LONGLONG>(LONGLONG(pstro->rclBkGround.top) - origin->y - previous, -1)
                    : std::max<LONGLONG>(LONGLONG(pstro->rclBkGround.bottom) - origin->y - previous, 1);
  advances[n - 1] = Clamp32(last);
  // Off the line: across an axis by any unit; across another line by more than the
  // rounding of the places to whole units.
  const double ex = escapement->x, ey = escapement->y, length = std::hypot(ex, ey);
  const bool off = std::any_of(at.begin(), at.end(), [&](const POINTL& p) {
    if (horizontal) return p.y != 0;
    if (vertical) return p.x != 0;
    return length > 0 && std::fabs(p.x * ey - p.y * ex) / length > 1.0;
  });
  if (off) places = std::move(at);
}

DWORD RecordTrueTypeFile(JfPdevState* s, FONTOBJ* pfo, const IFIMETRICS* ifi) {
  if ((pfo->flFontType & kDeviceFontType) || !(pfo->flFontType & kTrueTypeFontType)) return 0;
  if (!s->fDownloadAll) {
    const std::u16string family = IfiName(ifi, ifi->dpwszFamilyName, 32);
    const bool italic = (ifi->fsSelection & FM_SEL_ITALIC) != 0, under = (ifi->fsSelection & FM_SEL_UNDERSCORE) != 0,
               strike = (ifi->fsSelection & FM_SEL_STRIKEOUT) != 0;
    // The list holds every face of the machine and each of the job's fonts is looked
    // up in it: the entry's name (up to 32 characters, NUL-ended when shorter) is
    // compared where it lies.
    auto sameName = [&family](const BYTE* e) {
      for (size_t i = 0; i < 32; ++i) {
        WCHAR c;
        std::memcpy(&c, e + 2 * i, 2);
        if (c == 0) return family.size() == i;
        if (i >= family.size() || c != family[i]) return false;
      }
      return family.size() == 32;
    };
    for (size_t at = 0; at + kFontListEntrySize <= s->printerFonts.size(); at += kFontListEntrySize) {
      const BYTE* e = s->printerFonts.data() + at;
      WORD weight;
      std::memcpy(&weight, e + 64, 2);
      const BYTE style = e[68];
      if (weight == ifi->usWinWeight && e[66] == ifi->jWinCharSet && e[67] == ifi->jWinPitchAndFamily &&
          bool(style & 0x01) == italic && bool(style & 0x02) == under && bool(style & 0x04) == strike &&
          sameName(e))
        return 0;  // the printer has the face
    }
  }
  for (const JfTrueTypeFile& f : s->trueTypeFiles)
    if (f.iTTUniq == pfo->iTTUniq) return f.dwId;
  ULONG size = 0;
  const void* file = FONTOBJ_pvTrueTypeFontFile(pfo, &size);
  if (file == nullptr || size == 0 || size == 0xFFFFFFFF) return 0;
  if (WriteOpcode(s, journal::JREC_TRUETYPE_FILE)) return 0;
  const DWORD id = s->w.cbWritten - 1;
  WriteU32(s, id);
  WriteU32(s, size + 1);
  const BYTE one = 1;
  Write(s, &one, 1);
  Write(s, file, size);
  if (s->w.dwError) return 0;
  try {
    s->trueTypeFiles.push_back({pfo->iTTUniq, id});
  } catch (const std::bad_alloc&) {
  }
  return id;
}

BYTE DeviceFontCodes(JfPdevState* s, const std::u16string& family, DWORD weight, DWORD italic, DWORD charset,
                     std::vector<WORD>& codes) {
  codes.clear();
  if (!s->fInstanceAnswersCodes) return 0;
  if (s->codeBuffer.empty()) {
    DWORD capacity = 0;
    if (JobQuery(s, 11, &capacity) != 1 || capacity < 1) {
      s->fInstanceAnswersCodes = FALSE;
      return 0;
    }
    s->cCodeCapacity = BYTE(std::min<DWORD>(capacity, 255));
    try {
      s->codeBuffer.assign(78 + 2 * size_t(s->cCodeCapacity), 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  std::fill(s->codeBuffer.begin(), s->codeBuffer.end(), 0);
  BYTE* q = s->codeBuffer.data();
  std::memcpy(q, family.data(), std::min<size_t>(family.size(), 32) * 2);
  std::memcpy(q + 64, &weight, 4);
  std::memcpy(q + 68, &italic, 4);
  std::memcpy(q + 72, &charset, 4);
  q[76] = s->cCodeCapacity;
  q[77] = 0;
  if (JobQuery(s, 12, q) != 1) return 0;
  const BYTE n = std::min(q[77], s->cCodeCapacity);
  for (BYTE i = 0; i < n; ++i) {
    WORD c;
    std::memcpy(&c, q + 78 + 2 * i, 2);
    codes.push_back(c);
  }
  return n;
}

DWORD RecordFont(JfPdevState* s, FONTOBJ* pfo, POINTL escapement, DWORD* fontId) {
  *fontId = 0;
  if (pfo->iUniq != 0) {
    if (const journal::ObjectEntry* e = journal::FindObjectEntry(&s->w, pfo->iUniq, nullptr, journal::OTK_Fonts)) {
      *fontId = e->dwValue;
      return 0;
    }
  }
  IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi == nullptr || ifi->cjThis < sizeof(IFIMETRICS)) return ERROR_INVALID_PARAMETER;
  const bool memory = s->w.fMemoryMode != 0;
  const DWORD trueType = memory ? 0 : RecordTrueTypeFile(s, pfo, ifi);
  if (s->w.dwError) return s->w.dwError;

  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  XFORML m{1, 0, 0, 1, 0, 0};
  if (pxo) {
    XFORML got{};
    const ULONG c = XFORMOBJ_iGetXform(pxo, &got);
    if (c != DDI_ERROR) m = got;
  }
  const LONG avg = ifi->fwdAveCharWidth;
  const POINTL t0 = Transform(pxo, 0, 0);
  POINTL w{avg, 0};
  if (pxo) {
    const POINTL t = Transform(pxo, avg, 0);
    w = {t.x - t0.x, t.y - t0.y};
  }
  const DWORD f = journal::IntegerHypot(w.x, w.y);
  const double h = f ? double(w.x) / f : 1.0, g = f ? -double(w.y) / f : 0.0;
  const double a11 = h * m.eM11 - g * m.eM12, a12 = h * m.eM12 + g * m.eM11, a21 = h * m.eM21 - g * m.eM22,
               a22 = h * m.eM22 + g * m.eM21;
  const bool keepMatrix = a11 < 0 || std::fabs(a12) > 0.01 || std::fabs(a21) > 0.01 || a22 < 0;
  const bool anisotropic = FontIsAnisotropic(pxo);
  INT32 em, average;
  POINTL orientation;
  if (keepMatrix) {
    orientation = {avg, 0};
    em = ifi->fwdUnitsPerEm;
    average = anisotropic ? avg : 0;
  } else {
    const POINTL e = Transform(pxo, 0, ifi->fwdUnitsPerEm);
    em = INT32(journal::IntegerHypot(e.x - t0.x, e.y - t0.y));
    average = anisotropic ? INT32(f) : 0;
    orientation = w;
  }
  DWORD weight = ifi->usWinWeight;
  if (pfo->flFontType & FO_SIM_BOLD) weight = weight >= 700 ? 1000 : weight + 300;
  WORD style = WORD(ifi->fsSelection & 0x7F);
  if (pfo->flFontType & FO_SIM_ITALIC) style |= 0x01;
  const std::u16string family = IfiName(ifi, ifi->dpwszFamilyName, kMaxFontNameChars);
  const std::u16string unique = IfiName(ifi, ifi->dpwszUniqueName, kMaxFontNameChars);
  const bool device = (pfo->flFontType & kDeviceFontType) != 0;
  std::vector<WORD> codes;
  if (device) DeviceFontCodes(s, family, weight, style & 0x01, ifi->jWinCharSet, codes);

  journal::ByteSink r;
  r.U32(0);
  r.U32(trueType);
  r.I32(em);
  r.I32(average);
  r.I32(escapement.x);
  r.I32(escapement.y);
  r.I32(orientation.x);
  r.I32(orientation.y);
  r.U16(WORD(weight));
  r.U16(style);
  r.U8(ifi->jWinCharSet);
  r.U8((ifi->flInfo & FM_INFO_TECH_TRUETYPE) ? 4 : (ifi->flInfo & FM_INFO_TECH_BITMAP) ? 8 : 0);
  r.U8((ifi->flInfo & FM_INFO_RIGHT_HANDED) ? 0x10 : 0);
  r.U8(2);
  r.U8(ifi->jWinPitchAndFamily);
  r.U8(BYTE(family.size()));
  r.U8(device ? 1 : 0);
  r.U8(keepMatrix ? 1 : 0);
  r.U8(BYTE(codes.size()));
  r.U8(BYTE(unique.size()));
  r.Utf16(family);
  for (WORD c : codes) r.U16(c);
  if (keepMatrix)
    for (float v : {m.eM11, m.eM12, m.eM21, m.eM22}) r.F32(v);
  r.Utf16(unique);
  if (DWORD e = WriteOpcode(s, journal::JREC_FONT)) return e;
  const DWORD id = memory ? 0 : s->w.cbWritten - 1;
  r.PatchU32(0, id);
  Write(s, r.bytes().data(), DWORD(r.size()));
  if (s->w.dwError) return s->w.dwError;
  // A font kept for a download before the header has no id to be found by.
  if (id != 0) {
    if (pfo->iUniq != 0)
      journal::AddObjectEntry(&s->w, pfo->iUniq, &id, journal::OTK_Fonts);
    else
      journal::AddObjectEntry(&s->w, id, &id, journal::OTK_UnnamedFonts);
  }
  *fontId = id;
  return 0;
}

// The units a text record carries, one for each glyph: the characters the string
// came from where each glyph has a character of one unit; else (glyph indices drawn,
// a character beyond the BMP, no original string) the glyphs' indices in their face,
// with the record marked as glyph indices, so that the player draws the same glyphs.
// A device font's glyphs are the driver's own: only its characters can be recorded.
// Empty when the string holds neither.
std::vector<WCHAR> RecordedUnits(STROBJ* pstro, FONTOBJ* pfo, const std::vector<GLYPHPOS>& glyphs, FLONG* accel) {
  *accel &= ~FLONG(journal::kTextGlyphIndices);
  const WCHAR* text = (pstro->flAccel & SO_GLYPHINDEX_TEXTOUT) ? nullptr : pstro->pwszOrg;
  if (text != nullptr &&
      std::none_of(text, text + pstro->cGlyphs, [](WCHAR c) { return c >= 0xD800 && c < 0xE000; }))
    return std::vector<WCHAR>(text, text + pstro->cGlyphs);
  if (pfo == nullptr || (pfo->flFontType & kDeviceFontType) || glyphs.size() != pstro->cGlyphs ||
      std::any_of(glyphs.begin(), glyphs.end(), [](const GLYPHPOS& g) { return g.hg > 0xFFFF; }))
    return text != nullptr ? std::vector<WCHAR>(text, text + pstro->cGlyphs) : std::vector<WCHAR>();
  std::vector<WCHAR> units;
  units.reserve(glyphs.size());
  for (const GLYPHPOS& g : glyphs) units.push_back(WCHAR(g.hg));
  *accel |= journal::kTextGlyphIndices;
  return units;
}

}  // namespace

void SetPrinterFontList(JfPdevState* s, const BYTE* data, DWORD length) {
  s->printerFonts.clear();
  const DWORD whole = data ? length / kFontListEntrySize * kFontListEntrySize : 0;
  try {
    s->printerFonts.assign(data, data + whole);
  } catch (const std::bad_alloc&) {
    s->printerFonts.clear();
  }
}

BOOL WINAPI JfTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                      BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL*, MIX mix) {
  JfPdevState* s = RecordingState(pso);
  if (s == nullptr || pstro == nullptr || pstro->cGlyphs > kMaxGlyphs) return FALSE;
  const bool hasCharacters = pstro->cGlyphs != 0 && pfo != nullptr;
  std::vector<GLYPHPOS> glyphs;
  std::vector<WCHAR> units;
  FLONG accel = pstro->flAccel & 0x1FF;
  try {
    StringGlyphs(pstro, glyphs);
    if (hasCharacters) units = RecordedUnits(pstro, pfo, glyphs, &accel);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  // Units that cannot be had are not promised: the record then counts none.
  const DWORD count = DWORD(units.size());
  BYTE bits = 0x01;
  if (pstro->ulCharInc) bits |= 0x02;
  if (prclExtra) bits |= 0x04;
  std::vector<INT32> advances;
  try {
    advances.assign(pstro->cGlyphs, 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  POINTL origin{}, escapement{};
  std::vector<POINTL> places;
  try {
    GlyphAdvances(advances, pstro, glyphs, &origin, &escapement, places);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  // Places go with the units they belong to.
  if (places.size() != count) places.clear();
  if (!places.empty()) bits |= journal::kTextHasPlaces;
  DWORD font = 0;
  if (hasCharacters && RecordFont(s, pfo, escapement, &font) != 0) return FALSE;
  DWORD textColor = 0, opaqueColor = 0;
  if (pboFore) textColor = BrushColor(s, pboFore);
  if (prclOpaque && pboOpaque) {
    bits |= 0x08;
    opaqueColor = BrushColor(s, pboOpaque);
  }
  if (s->w.dwError) return FALSE;
  DWORD clip = 0;
  if (RecordClip(s, pco, &clip) != 0) return FALSE;
  journal::ByteSink r;
  r.U32(font);
  r.I32(origin.x);
  r.I32(origin.y);
  r.U32(count);
  r.U32(clip);
  r.U16(WORD(mix));
  r.U32(textColor);
  r.U32(opaqueColor);
  r.U8(bits);
  r.U16(WORD(accel));
  if (bits & 0x08) {
    r.I32(prclOpaque->left);
    r.I32(prclOpaque->top);
    r.I32(prclOpaque->right);
    r.I32(prclOpaque->bottom);
  }
  if (count) {
    r.Raw(units.data(), size_t(count) * 2);
    r.Raw(advances.data(), size_t(count) * 4);
  }
  if (bits & 0x02) r.U32(pstro->ulCharInc);
  if (bits & 0x04) {
    DWORD n = 0;
    while (n < kMaxExtraRects && (prclExtra[n].left | prclExtra[n].top | prclExtra[n].right | prclExtra[n].bottom))
      ++n;
    r.U32(n);
    for (DWORD i = 0; i < n; ++i) {
      r.I32(prclExtra[i].left);
      r.I32(prclExtra[i].top);
      r.I32(prclExtra[i].right);
      r.I32(prclExtra[i].bottom);
    }
  }
  for (const POINTL& p : places) {
    r.I32(p.x);
    r.I32(p.y);
  }
  WriteOpcode(s, journal::JREC_TEXT);
  Write(s, r.bytes().data(), DWORD(r.size()));
  return s->w.dwError == 0;
}

ULONG WINAPI JfFontManagement(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                              PVOID pvOut) {
  JfPdevState* s = RecordingState(pso);
  if (s == nullptr) return 0;
  PsFuncTable* core = CoreTable(s);
  const ULONG result =
      core && core->pfnPsFontManagement ? core->pfnPsFontManagement(pso, pfo, iMode, cjIn, pvIn, cjOut, pvOut) : 0;
  if (result == 0 || iMode != JESC_DOWNLOADFACE || pfo == nullptr) return result;
  const bool memory = !(s->dwFlags & kJfHeaderWritten);
  s->w.fMemoryMode = memory;
  DWORD font = 0;
  const DWORD e = RecordFont(s, pfo, POINTL{0, 0}, &font);
  s->w.fMemoryMode = 0;
  BYTE* block = s->w.pMemory;
  const DWORD size = s->w.cbMemory;
  if (e == 0) {
    // {font id, 1, size of the font record that follows}, then the application's
    // glyph list when it gave one, so that the face is played back with its codes.
    const DWORD head[3] = {font, 1, memory ? size : 0};
    std::vector<BYTE> payload(sizeof head);
    std::memcpy(payload.data(), head, sizeof head);
    if (cjIn >= kFaceGlyphListBytes && pvIn != nullptr)
      payload.insert(payload.end(), static_cast<const BYTE*>(pvIn), static_cast<const BYTE*>(pvIn) + kFaceGlyphListBytes);
    RecordEscape(s, JESC_DOWNLOADFACE, payload.data(), DWORD(payload.size()), FALSE);
    if (memory && size) RecordEscape(s, JESC_DOWNLOADFACE, block, size, TRUE);
  }
  s->w.pMemory = nullptr;
  s->w.cbMemory = 0;
  DrvHeapFree(block);
  return e == 0 ? result : 0;
}

}  // namespace recorder
