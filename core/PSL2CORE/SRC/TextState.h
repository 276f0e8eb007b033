// The text output's per-PDEV state (behind PsPdev::pTextState).
#pragma once

#include <windows.h>
#include <winddi.h>

#include <vector>

#include "FontDownload.h"

struct PsPdev;
class GlyphRunEnumerator;

struct MatchCacheEntry {
  ULONG iUniq;
  ULONG iResult;
  BOOL fBold;
  BOOL fItalic;
  // What the answer rests on besides the font object itself, so that another object
  // realized from the same face (an application makes a font for each line, a
  // replayed job one for each run) takes it too: the face's file and number, its
  // IFIMETRICS (a hash and size), the simulation and double-byte flags and the
  // resolution the widths are compared at. Unused while dwFaceHash is 0.
  ULONG iTTUniq;
  const void* pvFile;
  ULONG cjFile;
  DWORD dwFaceHash;
  ULONG cjIfi;
  FLONG flType;
  LONG lResolution;
};
inline constexpr DWORD kMatchCacheSize = 16;

struct DeviceFontNameEntry {
  DWORD cbName;
  DWORD dwHash;
};

// One device font drawn in the job: the vector it is re-encoded to (all ones: used
// as it stands), the masks the last stretch allowed, and whether " _SIF" is in
// force. Kept in the graphics-state block's font-state list, so that a restore
// brings back what the printer's state holds.
struct FontEncodingState {
  DWORD dwKey;
  DWORD dwCurrentLow;
  DWORD dwCurrentHigh;
  DWORD dwSupportedLow;
  DWORD dwSupportedHigh;
  DWORD fItalic;
};

struct TextState {
  char szFontName[kDownloadNameBytes];     // the current font's name
  char szDerivedName[kDownloadNameBytes];  // its PostScript-safe form
  // The last font selected.
  BOOL fLastValid;
  DWORD dwLastKey;
  BOOL fLastRunInSet;
  LONG alLastXform[6];
  LONG lLastSize;
  LONG lLastBoldWidth;
  // The current call's font.
  FLOATOBJ_XFORM xfFont;
  DWORD dwUnitsPerEm;
  LONG lSize;          // sixteenths of a point
  LONG lBoldWidth;     // 24.8
  BOOL fOutlineForm;   // the last download form chosen (TRUE: Type 1 / 42)
  // Font memory.
  DWORD dwVmBudget;
  DWORD dwVmUsed;
  DWORD cVmFonts;
  DWORD cMaxFonts;
  BOOL fAscii85Strings;
  // Matching.
  MatchCacheEntry aMatchCache[kMatchCacheSize];
  DWORD iNextMatchSlot;
  std::vector<DeviceFontNameEntry> nameIndex;
  BOOL fNameIndexBuilt;
  GlyphRunEnumerator* pEnumerator;
};

// The PDEV's text state, made on first use; NULL without memory.
TextState* TextStateOf(PsPdev* pdev);
// The bold simulation strength (the model's percentage; 100 by default).
INT32 BoldStrength(PsPdev* pdev);
// The resolution the font sizes use: 72 in the point mode, else the device's.
INT32 TextResolution(PsPdev* pdev);
// Font transform and size of the font object into the text state.
void ComputeTextFont(PsPdev* pdev, FONTOBJ* pfo);
// The node of a device font in the encoding list; NULL when none (create: appended).
FontEncodingState* FindEncodingState(PsPdev* pdev, DWORD key, BOOL create);
// The device font's IFIMETRICS charset is double-byte.
BOOL IsDbcsCharset(const IFIMETRICS* ifi);
// A device font's PostScript name (inside its record) or NULL.
const char* DeviceFontPsName(PsPdev* pdev, ULONG face);
// The glyph set of a device font.
FD_GLYPHSET* DeviceFontGlyphSet(PsPdev* pdev, ULONG face);
// The character a device font's glyph handle stands for.
WCHAR DeviceGlyphCharacter(PsPdev* pdev, ULONG face, HGLYPH hg);
