// The core's function table, and the entries that answer constants.
#include "PsFuncTable.h"

#include "CoreGlobals.h"
#include "ExpressionMachine.h"

// Neither argument is read, so every PDEV and font gets the same answer: GDI caches glyphs as
// bitmaps.
ULONG WINAPI PsGetGlyphMode(DHPDEV, FONTOBJ*) { return FO_GLYPHBITS; }

// The result pointer is never written. That suits DCR_HALFTONE, which leaves GDI to approximate
// the colour with the device's halftone palette; DCR_DRIVER would promise a dither pattern there.
ULONG WINAPI PsDitherColor(DHPDEV, ULONG, ULONG, ULONG*) { return DCR_HALFTONE; }

// Initialisation is by position, so a line's place decides its slot, while the numbers are only
// comments. Neighbours with equal signatures, such as 13 and 14, can be swapped without a compile
// error. The single {} stands for 17 slots (32 to 48) and leaves them null. A caller has two cases
// to handle: a null slot, and a filled one that returns failure, as slot 6 does.
const PsFuncTable g_PsFuncTable = {
    PsEnablePDEV,           // 0
    PsResetPDEV,            // 1
    PsCompletePDEV,         // 2
    PsDisablePDEV,          // 3
    PsEnableSurface,        // 4
    PsDisableSurface,       // 5
    PsTextOut,              // 6
    PsQueryFont,            // 7
    PsQueryFontTree,        // 8
    PsQueryFontData,        // 9
    PsGetGlyphMode,         // 10
    PsQueryAdvanceWidths,   // 11
    PsStartDoc,             // 12
    PsStartPage,            // 13
    PsSendPage,             // 14
    PsEndDoc,               // 15
    PsBanding,              // 16
    PsBanding,              // 17
    PsEscape,               // 18
    PsDrawEscape,           // 19
    PsRealizeBrush,         // 20
    PsDitherColor,          // 21
    PsBitBlt,               // 22
    PsStretchBlt,           // 23
    PsCopyBits,             // 24
    PsPaint,                // 25
    PsStrokePath,           // 26
    PsFillPath,             // 27
    PsStrokeAndFillPath,    // 28
    CoreEvaluateScript,     // 29
    PsFontManagement,       // 30
    nullptr,                // 31 PsQuerySpoolType
    {},                     // 32-48
    ValidateJobFinishingSettings,  // 49
    ReleaseCoreGlobals,     // 50
    nullptr,                // 51 PsAlphaBlend
    PsGradientFill,         // 52
    nullptr,                // 53 PsIcmCheckBitmapBits
    nullptr,                // 54 PsIcmCreateColorTransform
    nullptr,                // 55 PsIcmDeleteColorTransform
    nullptr,                // 56 PsPlgBlt
    nullptr,                // 57 PsQueryDeviceSupport
    nullptr,                // 58 PsQueryPerBandInfo
    PsStretchBltROP,        // 59
    nullptr,                // 60 PsTransparentBlt
    nullptr,                // 61 Reserved61
};
