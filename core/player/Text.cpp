// Text: text records drawn in their font, under the font's transform, with the
// characters a device font cannot draw taken from the substitutes the graphics DLL names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "PlayerInternal.h"

#ifndef OUT_TT_ONLY_PRECIS
#define OUT_TT_ONLY_PRECIS 7
#endif

namespace player {

using namespace journal;

// ---------------------------------------------------------------- text
bool Player::PlayTextRecord(ByteReader& in) {
  const DWORD fontId = in.U32();
  POINT origin{in.I32(), in.I32()};
  const DWORD count = in.U32(), clip = in.U32();
  in.U16();  // mix
  const COLORREF fg = in.U32() & 0xFFFFFF, bg = in.U32() & 0xFFFFFF;
  const BYTE bits = in.U8();
  const WORD accel = in.U16();
  if (!in.ok()) return Fail("a text record runs past its end");
  RECT opaque{};
  if (bits & kTextHasOpaqueRect) opaque = TurnRect(RECT{in.I32(), in.I32(), in.I32(), in.I32()});
  if (ULONGLONG(count) * 2 > in.remaining()) return Fail("a text's characters run past its record");
  std::u16string text = in.Utf16(2 * size_t(count));
  std::vector<INT> advances;
  if (bits & kTextHasAdvances) {
    if (ULONGLONG(count) * 4 > in.remaining()) return Fail("a text's advances run past its record");
    advances.resize(count);
    for (INT& a : advances) a = in.I32();
  }
  if (bits & kTextHasCharIncrement) in.U32();
  if (bits & kTextHasExtraRects) {
    const DWORD n = in.U32();
    if (!in.ok() || ULONGLONG(n) * 16 > in.remaining()) return Fail("a text's rectangles run past its record");
    in.Skip(size_t(n) * 16);
  }
  // Each glyph's place from the first, as recorded (with the advances: the journal's
  // reader holds a record to it).
  std::vector<POINT> places;
  if (bits & kTextHasPlaces) {
    if (!in.ok() || ULONGLONG(count) * 8 > in.remaining()) return Fail("a text's glyph places run past its record");
    places.resize(count);
    for (POINT& p : places) p = POINT{in.I32(), in.I32()};
  }
  if (!in.ok()) return Fail("a text record runs past its end");
  origin = Turn(origin);
  if (!SelectClipById(clip)) return false;
  FontEntry* font = nullptr;
  if (fontId && !SelectReplayFont(fontId, &font)) {
    ReleaseSelections();
    return false;
  }
  gdi_.SetBkMode(dc_, (bits & kTextHasOpaqueRect) ? OPAQUE : TRANSPARENT);
  gdi_.SetBkColor(dc_, bg);
  gdi_.SetTextColor(dc_, fg);
  gdi_.SetTextAlign(dc_, TA_BASELINE);
  gdi_.SetTextJustification(dc_, 0, 1);
  gdi_.SetTextCharacterExtra(dc_, 0);
  if (bits & kTextHasOpaqueRect) gdi_.ExtTextOutW(dc_, origin.x, origin.y, ETO_OPAQUE, &opaque, nullptr, 0, nullptr);
  gdi_.SetBkMode(dc_, TRANSPARENT);
  const UINT options = (accel & kTextGlyphIndices) ? ETO_GLYPH_INDEX : 0;
  if (count) DrawTextRun(font, origin, options, text, advances, places);
  ReleaseSelections();
  return true;
}

bool Player::FetchSubstitutionTable(FontEntry& f) {
  f.tableAsked = true;
  const size_t k = f.substitutions.size();
  if (k == 0 || k > 255) return false;
  std::vector<BYTE> block(kSubstitutionHeadSize + kSubstitutionEntrySize * k, 0);
  PutU16(block, 0, kQuerySubstitution);
  std::memcpy(block.data() + 2, f.lf.lfFaceName, 64);
  PutI32(block, 66, f.lf.lfWeight);
  std::memcpy(block.data() + 70, &f.lf.lfItalic, 4);
  std::memcpy(block.data() + 74, &f.lf.lfCharSet, 4);
  block[78] = BYTE(k);
  const int size = int(block.size());
  if (gdi_.ExtEscape(dc_, ESC_JF_QUERY, size, reinterpret_cast<LPCSTR>(block.data()), size,
                     reinterpret_cast<LPSTR>(block.data())) <= 0)
    return false;
  // The entries, sorted on their characters (stable: equal characters keep their order).
  std::vector<std::vector<BYTE>> entries(k);
  for (size_t i = 0; i < k; ++i) {
    const BYTE* e = block.data() + kSubstitutionHeadSize + kSubstitutionEntrySize * i;
    entries[i].assign(e, e + kSubstitutionEntrySize);
    // The face name always ends inside its 32 characters.
    entries[i][4 + 62] = entries[i][4 + 63] = 0;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::vector<BYTE>& a, const std::vector<BYTE>& b) { return U16At(a.data()) < U16At(b.data()); });
  f.table.clear();
  for (const auto& e : entries) f.table.insert(f.table.end(), e.begin(), e.end());
  return true;
}

namespace {

// The steps between glyphs at their recorded places, for ExtTextOutW with ETO_PDY: each
// place in the frame of the recorded baseline (at `angle`, tenths of a degree), as the
// advances are, so that the steps turn with the font made for the page as the advances
// do; rounded where each place lies so that no error adds up. The last step runs the
// last advance along the baseline and back onto it.
std::vector<INT> PlaceSteps(const POINT* places, size_t n, const INT* advances, LONG angle) {
  const double a = angle * 3.14159265358979323846 / 1800.0, c = std::cos(a), s = std::sin(a);
  std::vector<INT> steps(2 * n, 0);
  LONGLONG px = 0, py = 0;
  for (size_t k = 0; k + 1 < n; ++k) {
    const double x = double(places[k + 1].x) - places[0].x, y = double(places[k + 1].y) - places[0].y;
    const LONGLONG qx = std::llround(x * c - y * s), qy = std::llround(x * s + y * c);
    steps[2 * k] = INT(std::clamp<LONGLONG>(qx - px, INT32_MIN, INT32_MAX));
    steps[2 * k + 1] = INT(std::clamp<LONGLONG>(qy - py, INT32_MIN, INT32_MAX));
    px = qx, py = qy;
  }
  if (n) {
    steps[2 * n - 2] = advances ? advances[n - 1] : 0;
    steps[2 * n - 1] = INT(std::clamp<LONGLONG>(-py, INT32_MIN, INT32_MAX));
  }
  return steps;
}

}  // namespace

void Player::DrawGlyphs(const FontEntry* font, POINT origin, UINT options, const char16_t* chars, size_t n,
                        const INT* advances, const GlyphPlaces* places) {
  if (!font || !font->hasTransform) {
    // Glyphs turned against their baseline (a vertical face's upright characters down
    // their column) keep their own orientation; the recorded directions of one turn
    // differ by their rounding alone.
    const LONG turn = font ? ((font->lf.lfOrientation - font->lf.lfEscapement) % 3600 + 3600) % 3600 : 0;
    const bool own = turn > 50 && turn < 3550;
    if (own) gdi_.SetGraphicsMode(dc_, GM_ADVANCED);
    if (places) {
      const std::vector<INT> steps = PlaceSteps(places->recorded, n, advances, places->angle);
      gdi_.ExtTextOutW(dc_, origin.x, origin.y, options | ETO_PDY, nullptr, reinterpret_cast<LPCWSTR>(chars),
                       UINT(n), steps.data());
    } else {
      gdi_.ExtTextOutW(dc_, origin.x, origin.y, options, nullptr, reinterpret_cast<LPCWSTR>(chars), UINT(n),
                       advances);
    }
    if (own) gdi_.SetGraphicsMode(dc_, GM_COMPATIBLE);
    return;
  }
  gdi_.SetGraphicsMode(dc_, GM_ADVANCED);
  if (places) {
    // Each character alone at its place, under the font's transform.
    for (size_t k = 0; k < n; ++k) {
      XFORM x = font->transform;
      x.eDx = float(double(origin.x) + places->played[k].x - places->played[0].x);
      x.eDy = float(double(origin.y) + places->played[k].y - places->played[0].y);
      gdi_.SetWorldTransform(dc_, &x);
      gdi_.ExtTextOutW(dc_, 0, 0, options, nullptr, reinterpret_cast<LPCWSTR>(&chars[k]), 1, nullptr);
    }
  } else if (advances) {
    // Each character alone at its place along the escapement, under the font's transform.
    const double len = std::hypot(double(font->escapement.x), double(font->escapement.y));
    double ux = len > 0 ? font->escapement.x / len : 1, uy = len > 0 ? font->escapement.y / len : 0;
    if (PageTurned()) {
      const double tx = ux;
      ux = (playFlags_ & kPlayTurnDirection) ? uy : -uy;
      uy = (playFlags_ & kPlayTurnDirection) ? -tx : tx;
    }
    double f = 0;
    for (size_t k = 0; k < n; ++k) {
      XFORM x = font->transform;
      x.eDx = float(origin.x + f * ux);
      x.eDy = float(origin.y + f * uy);
      gdi_.SetWorldTransform(dc_, &x);
      gdi_.ExtTextOutW(dc_, 0, 0, options, nullptr, reinterpret_cast<LPCWSTR>(&chars[k]), 1, nullptr);
      f += advances[k];
    }
  } else {
    XFORM x = font->transform;
    x.eDx = float(origin.x);
    x.eDy = float(origin.y);
    gdi_.SetWorldTransform(dc_, &x);
    gdi_.ExtTextOutW(dc_, 0, 0, options, nullptr, reinterpret_cast<LPCWSTR>(chars), UINT(n), nullptr);
  }
  gdi_.ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY);
  gdi_.SetGraphicsMode(dc_, GM_COMPATIBLE);
}

void Player::DrawTextRun(FontEntry* font, POINT origin, UINT options, std::u16string& text,
                         const std::vector<INT>& advances, const std::vector<POINT>& places) {
  const size_t n = text.size();
  const INT* dx = advances.empty() ? nullptr : advances.data();
  // The glyphs' places, when recorded: as recorded (in the frame of the recorded
  // baseline) and on the page as played.
  std::vector<POINT> played;
  if (places.size() == n && n && font) {
    played.reserve(n);
    for (const POINT& p : places) played.push_back(TurnOffset(p));
  }
  const GlyphPlaces whole{places.data(), played.data(), font ? font->lf.lfEscapement : 0};
  const GlyphPlaces* at = played.empty() ? nullptr : &whole;
  // Which font draws each character: 0 the record's, k the k-th substitute.
  std::vector<size_t> use(n, 0);
  bool substituted = false;
  // The substitutes stand in for characters: glyph indices are drawn as they are.
  if (font && !font->substitutions.empty() && !(options & ETO_GLYPH_INDEX)) {
    for (size_t i = 0; i < n; ++i) {
      const auto& list = font->substitutions;
      auto it = std::lower_bound(list.begin(), list.end(), WORD(text[i]));
      if (it == list.end() || *it != WORD(text[i])) continue;
      if (!font->tableAsked) FetchSubstitutionTable(*font);
      if (font->table.empty()) break;  // refused: drawn as it is
      const size_t k = size_t(it - list.begin());
      if ((k + 1) * kSubstitutionEntrySize > font->table.size()) continue;
      use[i] = k + 1;
      text[i] = char16_t(U16At(font->table.data() + k * kSubstitutionEntrySize + 2));
      substituted = true;
    }
  }
  if (!substituted) {
    DrawGlyphs(font, origin, options, text.data(), n, dx, at);
    return;
  }
  // The substitutes are made at the angle of the record's font; the runs are placed
  // along the text's own direction (without the half turn the page window makes).
  const LONG fontAngle = font->angle < 0 ? 0 : font->angle;
  const LONG halfTurn = ((playFlags_ & kPlayTurn180) && !font->hasTransform) ? 1800 : 0;
  const LONG escapement = (fontAngle + font->lf.lfEscapement) % 3600;
  const LONG orientation = (fontAngle + font->lf.lfOrientation) % 3600;
  const LONG t = ((escapement - halfTurn) % 3600 + 3600) % 3600;
  const double radians = (3600 - t) * 3.14159265358979323846 / 1800.0;
  const LONG cosine = LONG(std::lround(std::cos(radians) * 8192)), sine = LONG(std::lround(std::sin(radians) * 8192));
  std::map<size_t, HFONT> made;
  auto fontFor = [&](size_t k) -> HFONT {
    if (k == 0) return font->font;
    auto it = made.find(k);
    if (it != made.end()) return it->second;
    const BYTE* e = font->table.data() + (k - 1) * kSubstitutionEntrySize;
    LOGFONTW lf = font->lf;
    std::u16string face;
    for (size_t i = 0; i < 32; ++i) {
      const char16_t c = char16_t(U16At(e + 4 + 2 * i));
      if (c == 0) break;
      face += c;
    }
    if (!face.empty()) {
      std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), 0);
      std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1), lf.lfFaceName);
    }
    LONG weight, italic, charset;
    std::memcpy(&weight, e + 68, 4);
    std::memcpy(&italic, e + 72, 4);
    std::memcpy(&charset, e + 76, 4);
    if (weight != -1 && weight >= 0 && weight <= 1000) lf.lfWeight = weight;
    if (italic != -1) lf.lfItalic = italic ? 1 : 0;
    if (charset != -1 && charset >= 0 && charset <= 255) lf.lfCharSet = BYTE(charset);
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfPitchAndFamily = e[80];
    lf.lfOutPrecision = e[81] ? OUT_TT_ONLY_PRECIS : OUT_STRING_PRECIS;
    HFONT h = CreateCheckedFont(lf, std::u16string());
    made[k] = h;
    return h;
  };
  LONGLONG before = 0;
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && use[j] == use[i]) ++j;
    const POINT start = at ? POINT{LONG(std::clamp<LONGLONG>(LONGLONG(origin.x) + played[i].x, INT32_MIN, INT32_MAX)),
                                   LONG(std::clamp<LONGLONG>(LONGLONG(origin.y) + played[i].y, INT32_MIN, INT32_MAX))}
                            : POINT{LONG(origin.x + before * cosine / 8192), LONG(origin.y + before * sine / 8192)};
    HFONT h = fontFor(use[i]);
    if (h) {
      gdi_.SelectObject(dc_, h);
      // The places are there only when the glyphs leave their baseline.
      const GlyphPlaces run = at ? GlyphPlaces{places.data() + i, played.data() + i, whole.angle} : GlyphPlaces{};
      DrawGlyphs(use[i] == 0 ? font : nullptr, start, options, text.data() + i, j - i, dx ? dx + i : nullptr,
                 at ? &run : nullptr);
    }
    for (size_t k = i; k < j && dx; ++k) before += dx[k];
    i = j;
  }
  gdi_.SelectObject(dc_, font->font);
  for (auto& [k, h] : made)
    if (h) DeleteObject(h);
}
}  // namespace player
