// Graphics-state emission: the one place that writes the operators for colour, line
// attributes, the current matrix, path segments, clips and fills. A cache of what the
// printer's graphics state holds keeps an operator from being written twice; it lives
// in the PDEV's GraphicsStateBlock, which every save level copies and every restore
// brings back, so that after "gr" or "FontSV restore" the cache again matches the
// printer.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// One per-font record of the text output (32 bytes); the text part owns its content.
struct FontStateNode {
  FontStateNode* pNext;
  BYTE abData[24];
};

// The graphics-state block, in the order of its words.
struct GraphicsStateBlock {
  void* pLink;                   // 1: unused in the live block
  DWORD dwGsFlags;               // 2
  LINEATTRS laCache;             // 3-10: the last LINEATTRS emitted; pstyle is the block's own copy
  LONG lLineWidth;               // 11: 24.8 fixed; -1 unknown
  DWORD dwColour;                // 12: COLORREF after the adjust curves
  DWORD fColourValid;            // 13
  // 14-36: the text state of the text output.
  DWORD adwFontId[2];
  FLOATL aeFontMatrix[6];
  FLOATL aeFontMatrix2[6];
  WORD wEmSize;
  XFORML xformWorld;             // written by ApplyWorldTransform
  DWORD dwTextScale;
  DWORD* pDownloadedFontBits;    // NULL: the PDEV's own bit set
  DWORD adwTextState[41];        // 37-77
  FontStateNode* pFontStates;    // 78
  DWORD dwTextStateLast;         // 79
};

// dwGsFlags.
inline constexpr DWORD GSF_GSAVE_LEVEL = 0x1;
inline constexpr DWORD GSF_MATRIX_CHANGED = 0x4;
inline constexpr DWORD GSF_HATCH_PROCSET = 0x10;
inline constexpr DWORD GSF_EPSF_DEFINED = 0x200;
inline constexpr DWORD GSF_FONTSV_OPEN = 0x400;
inline constexpr DWORD GSF_BIT5 = 0x20;              // dropped with the page's resources; nothing sets it
inline constexpr DWORD GSF_RESOURCE_MARKS = 0xF800;  // copies of five resource-sent job flags
// What a page that stands alone forgets with its resources.
inline constexpr DWORD GSF_PAGE_RESOURCES = GSF_HATCH_PROCSET | GSF_BIT5 | GSF_EPSF_DEFINED | GSF_RESOURCE_MARKS;
static_assert(GSF_PAGE_RESOURCES == 0xFA30);

// A save level: the block as it was when the level opened.
struct GraphicsStateSnapshot {
  GraphicsStateSnapshot* pNext;  // the next older level
  GraphicsStateBlock block;
  BOOL fGsave;
};

BOOL EmitSolidColor(PsPdev* pdev, const COLORREF* color);
BOOL SetLineAttributes(PsPdev* pdev, const LINEATTRS* la, XFORMOBJ* xo);
BOOL ApplyWorldTransform(PsPdev* pdev, const LINEATTRS* la, XFORMOBJ* xo);
BOOL SetLineWidthFixed(PsPdev* pdev, LONG width24_8);
BOOL EmitMoveTo(PsPdev* pdev, const POINTL* p);
BOOL EmitLineTo(PsPdev* pdev, const POINTL* p);
BOOL EmitCurveTo(PsPdev* pdev, const POINTL* p1, const POINTL* p2, const POINTL* p3);
BOOL EmitRectangle(PsPdev* pdev, const RECTL* r, BOOL clip);
BOOL EmitClipOperator(PsPdev* pdev, BOOL winding);
BOOL EmitFillOperator(PsPdev* pdev, FLONG flOptions);
BOOL SaveGraphicsState(PsPdev* pdev, BOOL gsave);
BOOL RestoreGraphicsState(PsPdev* pdev, BOOL grestore);
// "flushfonts\n", forget the downloaded fonts, close every open save level.
BOOL FlushFonts(PsPdev* pdev);
void ForgetDownloadedFonts(PsPdev* pdev);
BOOL EmitBeginEPSF(PsPdev* pdev);
BOOL EmitEndEPSF(PsPdev* pdev);
void ResetGraphicsStateCache(PsPdev* pdev);
// ResetGraphicsStateCache, then dwGsFlags = 0 (when the PDEV is made).
void ResetGraphicsState(PsPdev* pdev);
// Frees the save levels, the style copy and the font-state list (with the PDEV).
void FreeGraphicsState(PsPdev* pdev);
BOOL HasOpenSaveLevel(const PsPdev* pdev);
LONG FloatToFixed8(FLOATL value);
