// Graphics-state emission: colour, line attributes, transforms, path operators and
// the save levels, with the cache of what the printer's graphics state holds.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// dwGsFlags bits.
inline constexpr DWORD GSF_GSAVE_LEVEL = 0x1;
inline constexpr DWORD GSF_MATRIX_CHANGED = 0x4;
inline constexpr DWORD GSF_HATCH_PROCSET = 0x10;

DWORD& GsFlags(PsPdev* pdev);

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
void ResetGraphicsStateCache(PsPdev* pdev);

// Procedure-set resources of the core.
INT32 WritePsResource(PsPdev* pdev, DWORD id);
