// The engine's glyph-set records (FD_GLYPHSET and its runs), for the glyph sets the
// core builds for device fonts.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>

#ifndef GS_UNICODE_HANDLES
typedef struct _WCRUN {
  WCHAR wcLow;
  USHORT cGlyphs;
  HGLYPH* phg;
} WCRUN, *PWCRUN;

typedef struct _FD_GLYPHSET {
  ULONG cjThis;
  FLONG flAccel;
  ULONG cGlyphsSupported;
  ULONG cRuns;
  WCRUN awcrun[1];
} FD_GLYPHSET, *PFD_GLYPHSET;

#define GS_UNICODE_HANDLES 0x00000001
#define GS_8BIT_HANDLES 0x00000002
#define GS_16BIT_HANDLES 0x00000004
#endif

#ifndef FD_ERROR
#define FD_ERROR 0xFFFFFFFF  // DrvQueryFontData failure
#endif

// Bytes of a glyph set's header and runs (cjThis).
inline constexpr size_t GlyphSetHeaderBytes(size_t runs) {
  return offsetof(FD_GLYPHSET, awcrun) + runs * sizeof(WCRUN);
}
