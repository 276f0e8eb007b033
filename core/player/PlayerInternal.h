// What the player's pieces share: the object entries it caches, the kinds of its MRU
// lists, the abort procedure and the little-endian fields of the escape blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Player.h"

namespace player {

// The kinds of the MRU lists (Player::mru_), and how many objects of each stay made.
inline constexpr int kBrushes = 1, kPens = 2, kFonts = 3;
inline constexpr size_t kMruCapacity = 5;

// The abort procedure set on the document's DC; it serves the player that made the DC.
BOOL CALLBACK PlayerAbortProc(HDC, int code);

inline WORD U16At(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void PutU16(std::vector<BYTE>& b, size_t at, WORD v) { std::memcpy(b.data() + at, &v, 2); }
inline void PutU32(std::vector<BYTE>& b, size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }
inline void PutI32(std::vector<BYTE>& b, size_t at, LONG v) { std::memcpy(b.data() + at, &v, 4); }
inline void PutI64(std::vector<BYTE>& b, size_t at, LONGLONG v) { std::memcpy(b.data() + at, &v, 8); }

// A coordinate worked out from recorded ones (a sum, a mirror across the turned
// page), kept within a LONG: a recorded coordinate near the ends of the range lands
// far off the page rather than wrapping onto it.
inline LONG ClampedLong(LONGLONG v) { return LONG(std::clamp<LONGLONG>(v, INT32_MIN, INT32_MAX)); }

// A colour-table entry (an RGBQUAD: blue in the low byte) as a COLORREF.
inline COLORREF QuadColour(DWORD q) { return RGB((q >> 16) & 0xFF, (q >> 8) & 0xFF, q & 0xFF); }

// ---------------------------------------------------------------- object entries
struct Player::BrushEntry {
  DWORD id = 0;
  int kind = journal::kBrushSolid;  // a brush record's kind: kBrushSolid, kBrushHollow, ...
  COLORREF colour = 0, fg = 0, bg = 0;
  WORD hatch = 0;
  DibImage pattern;
  bool mono = false;
  int angle = -1;
  HBRUSH brush = nullptr;
  std::vector<BYTE> packed;
};

struct Player::PenEntry {
  DWORD id = 0;
  DWORD style = 0;
  LONG width = 0;
  COLORREF colour = 0;
  BYTE attributes = 0;
  bool geometric = false;
  DWORD brushId = 0;
  std::vector<DWORD> entries;
  float miter = 10.0f;
  bool hasTransform = false;
  XFORM transform{};
  HPEN pen = nullptr;
};

struct Player::FontEntry {
  DWORD id = 0;
  LOGFONTW lf{};
  HFONT font = nullptr;
  int angle = -1;
  bool hasTransform = false;
  XFORM transform{};
  POINT escapement{};
  std::u16string fullName;
  // Characters the driver asks to have drawn in other fonts (a device font's), sorted,
  // and the graphics DLL's table for them, once asked: one 82-byte entry per character.
  std::vector<WORD> substitutions;
  bool tableAsked = false;
  std::vector<BYTE> table;
};

struct Player::FontFile {
  std::string ttrHost, forHost;
  std::u16string face;
  bool installed = false;
};
}  // namespace player
