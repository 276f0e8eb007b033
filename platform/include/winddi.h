// The display and printer driver interface: the records the graphics engine and a
// driver exchange, the DDI function numbers, and the engine services a driver calls.
// Drivers include this header as they would on Windows; libqzplatform implements the
// services. Records here live in memory only and use native pointers, except where a
// record is also stored in files or resources (IFIMETRICS, DEVHTINFO, COLORINFO):
// those keep their fixed layout and are checked below.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------- basic types
typedef ULONG FLONG;
// The low four bits are sixteenths of a pixel, so a whole pixel n is n * 16. 1.5 pixels is 24
// (0x18), and -0.5 is -8. Mixing FIX with plain LONG coordinates is not caught by the compiler,
// since both are the same type, and gives results wrong by a factor of 16.
typedef LONG FIX;  // 28.4 fixed point
typedef FIX* PFIX;
typedef float FLOATL;
typedef FLOATL FLOATOBJ;  // the engine's float on 64-bit builds
typedef FLOATOBJ* PFLOATOBJ;
typedef SHORT FWORD;
typedef ULONG HGLYPH;
typedef HGLYPH* PHGLYPH;
typedef ULONG MIX;
typedef ULONG ROP4;
typedef ULONG IDENT;
// A decimal fraction scaled by 10000: a gamma of 2.2 is 22000 and a chromaticity of 0.3127 is
// 3127. It is not a FIX, whose scale is 16.
typedef LONG LDECI4;
typedef LONG PTRDIFF;  // offsets inside stored font records stay 32-bit
// A placeholder signature for the driver's function table. Before calling, cast the pointer to the
// PFN_Drv* type that belongs to its INDEX_ number; calling through PFN itself would pass no
// arguments.
typedef LONG_PTR(APIENTRY* PFN)();

#define HGLYPH_INVALID ((HGLYPH)-1)
// This is an unsigned 32-bit value. A 32-bit LONG of -1 compares equal to it after conversion, but
// a LONG_PTR of -1 on a 64-bit build does not, so narrow a PFN-style result before comparing.
#define DDI_ERROR 0xFFFFFFFF

// Nobody outside the engine may dereference this token. EngLockSurface turns it into a SURFOBJ,
// and the DHSURF inside that record is the pointer the driver may follow.
DECLARE_HANDLE(HSURF);   // an engine surface: a token
DECLARE_HANDLE(HDEV);    // the engine's device (PDEV) handle: a token
DECLARE_HANDLE(DHSURF);  // the driver's surface: its own pointer
DECLARE_HANDLE(DHPDEV);  // the driver's PDEV: its own pointer
DECLARE_HANDLE(HDRVOBJ);

typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;
typedef struct _RECTFX {
  FIX xLeft;
  FIX yTop;
  FIX xRight;
  FIX yBottom;
} RECTFX, *PRECTFX;
typedef struct _POINTE {
  FLOATL x;
  FLOATL y;
} POINTE, *PPOINTE;
typedef struct _POINTQF {
  LARGE_INTEGER x;
  LARGE_INTEGER y;
} POINTQF, *PPOINTQF;
// The same 32 bits seen as a float or an integer, with nothing in the union to say which was
// stored. 1.0f read through l gives 0x3F800000 (1065353216), so the choice must come from
// elsewhere, such as LA_GEOMETRIC in LINEATTRS.
typedef union _FLOAT_LONG {
  FLOATL e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

// Points are row vectors: x' = x * eM11 + y * eM21 + eDx and y' = x * eM12 + y * eM22 + eDy. With
// eM11 = eM22 = 2, eDx = 10 and the rest 0, the point (3, 4) becomes (16, 8).
typedef struct _XFORML {
  FLOATL eM11;
  FLOATL eM12;
  FLOATL eM21;
  FLOATL eM22;
  FLOATL eDx;
  FLOATL eDy;
} XFORML, *PXFORML;
typedef struct _FLOATOBJ_XFORM {
  FLOATOBJ eM11;
  FLOATOBJ eM12;
  FLOATOBJ eM21;
  FLOATOBJ eM22;
  FLOATOBJ eDx;
  FLOATOBJ eDy;
} FLOATOBJ_XFORM, *PFLOATOBJ_XFORM, *LPFLOATOBJ_XFORM;
// Six 4-byte floats each. The two records stay interchangeable in layout only while FLOATOBJ is a
// plain float; changing that typedef would trip this check.
static_assert(sizeof(FLOATOBJ_XFORM) == 24 && sizeof(XFORML) == 24);

// ---------------------------------------------------------------- driver enable
typedef struct _DRVFN {
  // One of the INDEX_Drv* numbers. The table need not be sorted or complete, so an entry is found
  // by this number and not by its position.
  ULONG iFunc;
  PFN pfn;
} DRVFN, *PDRVFN;
typedef struct tagDRVENABLEDATA {
  ULONG iDriverVersion;
  // The number of entries in pdrvfn. The table has no terminator, so a count that is too large
  // makes the reader run past its end, and one that is too small hides functions.
  ULONG c;
  // The driver fills this in, and the engine reads it after DrvEnableDriver has returned. The
  // table must therefore outlive that call; an array on the driver's stack would not.
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

// The version numbers grow with the interface, so they can be compared with >= as well as for
// equality. ENGINE_VERSION below has the same value as DDI_DRIVER_VERSION_NT5_01.
#define DDI_DRIVER_VERSION_NT4 0x00020000
#define DDI_DRIVER_VERSION_SP3 0x00020003
#define DDI_DRIVER_VERSION_NT5 0x00030000
#define DDI_DRIVER_VERSION_NT5_01 0x00030100
#define ENGINE_VERSION 0x00030100

// DDI function numbers.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvOffset 6L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
// The numbering has holes: 9, 21, 36, 39, 63 and 77 to 84 have no name here. A table indexed by
// function number must allow for empty slots.
#define INDEX_DrvCreateDeviceBitmap 10L
#define INDEX_DrvDeleteDeviceBitmap 11L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvDitherColor 13L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvStrokeAndFillPath 16L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvSetPalette 22L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvDrawEscape 25L
#define INDEX_DrvQueryFont 26L
#define INDEX_DrvQueryFontTree 27L
#define INDEX_DrvQueryFontData 28L
#define INDEX_DrvSetPointerShape 29L
#define INDEX_DrvMovePointer 30L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
// The numbers do not follow the order of calls: ending a document is 34 and starting one is 35.
// Code must not infer a sequence from them.
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L
#define INDEX_DrvGetGlyphMode 37L
#define INDEX_DrvSynchronize 38L
#define INDEX_DrvSaveScreenBits 40L
#define INDEX_DrvGetModes 41L
#define INDEX_DrvFree 42L
#define INDEX_DrvDestroyFont 43L
#define INDEX_DrvQueryFontCaps 44L
#define INDEX_DrvLoadFontFile 45L
#define INDEX_DrvUnloadFontFile 46L
#define INDEX_DrvFontManagement 47L
#define INDEX_DrvQueryTrueTypeTable 48L
#define INDEX_DrvQueryTrueTypeOutline 49L
#define INDEX_DrvGetTrueTypeFile 50L
#define INDEX_DrvQueryFontFile 51L
#define INDEX_DrvMovePanning 52L
#define INDEX_DrvQueryAdvanceWidths 53L
#define INDEX_DrvSetPixelFormat 54L
#define INDEX_DrvDescribePixelFormat 55L
#define INDEX_DrvSwapBuffers 56L
#define INDEX_DrvStartBanding 57L
#define INDEX_DrvNextBand 58L
#define INDEX_DrvGetDirectDrawInfo 59L
#define INDEX_DrvEnableDirectDraw 60L
#define INDEX_DrvDisableDirectDraw 61L
#define INDEX_DrvQuerySpoolType 62L
#define INDEX_DrvIcmCreateColorTransform 64L
#define INDEX_DrvIcmDeleteColorTransform 65L
#define INDEX_DrvIcmCheckBitmapBits 66L
#define INDEX_DrvIcmSetDeviceGammaRamp 67L
#define INDEX_DrvGradientFill 68L
#define INDEX_DrvStretchBltROP 69L
#define INDEX_DrvPlgBlt 70L
#define INDEX_DrvAlphaBlend 71L
#define INDEX_DrvSynthesizeFont 72L
#define INDEX_DrvGetSynthesizedFontFiles 73L
#define INDEX_DrvTransparentBlt 74L
#define INDEX_DrvQueryPerBandInfo 75L
#define INDEX_DrvQueryDeviceSupport 76L
#define INDEX_DrvDeriveSurface 85L
#define INDEX_DrvQueryGlyphAttrs 86L
#define INDEX_DrvNotify 87L
#define INDEX_DrvSynchronizeSurface 88L
#define INDEX_DrvResetDevice 89L
// One past the highest number, 89. An array of INDEX_LAST pointers has slots 0 to 89, so an iFunc
// must be below INDEX_LAST before it is used as an index.
#define INDEX_LAST 90L

// ---------------------------------------------------------------- colour and halftone description
typedef struct _CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
} CIECHROMA;
typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;
// Seven chromaticities of 12 bytes come first, which puts RedGamma at 84; nine more 4-byte values
// bring the size to 120. GDIINFO embeds this record, so a change here would also move the fields
// after ciDevice.
static_assert(sizeof(COLORINFO) == 120 && offsetof(COLORINFO, RedGamma) == 84);

typedef struct _DEVHTINFO {
  DWORD HTFlags;
  DWORD HTPatternSize;
  DWORD DevPelsDPI;
  COLORINFO ColorInfo;
} DEVHTINFO, *PDEVHTINFO;
// Three DWORDs take 12 bytes and the 120-byte COLORINFO follows without padding, which gives 132.
static_assert(sizeof(DEVHTINFO) == 132 && offsetof(DEVHTINFO, ColorInfo) == 12);

typedef struct _DEVHTADJDATA {
  DWORD DeviceFlags;
  DWORD DeviceXDPI;
  DWORD DeviceYDPI;
  // Native pointers make the size of this record depend on the build. With 8-byte pointers, four
  // bytes of padding follow the three DWORDs and this field lies at offset 16, so unlike DEVHTINFO
  // the record cannot be stored as a block.
  PDEVHTINFO pDefHTInfo;
  PDEVHTINFO pAdjHTInfo;
} DEVHTADJDATA, *PDEVHTADJDATA;
#define DEVHTADJF_COLOR_DEVICE 0x00000001
#define DEVHTADJF_ADDITIVE_DEVICE 0x00000002

#define PRIMARY_ORDER_ABC 0
#define PRIMARY_ORDER_ACB 1
#define PRIMARY_ORDER_BAC 2
#define PRIMARY_ORDER_BCA 3
#define PRIMARY_ORDER_CBA 4
#define PRIMARY_ORDER_CAB 5

// Up to 17 the values go in pairs: even is the plain size, and the odd number after it is the _M
// variant of the same size. HT_PATSIZE_USER stands alone at 18.
#define HT_PATSIZE_2x2 0
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15
#define HT_PATSIZE_SUPERCELL 16
#define HT_PATSIZE_SUPERCELL_M 17
#define HT_PATSIZE_USER 18
// An inclusive limit: a table indexed by pattern size needs 19 entries, 0 to 18.
#define HT_PATSIZE_MAX_INDEX HT_PATSIZE_USER
#define HT_PATSIZE_DEFAULT HT_PATSIZE_SUPERCELL_M

#define HT_FORMAT_1BPP 0
// These are not the BMF_ numbers. 8 bits per pixel is 4 here but 3 as BMF_8BPP, and 24 is 6 here
// but 5 there, while 4 bits per pixel is 2 in both. Translate between the sets with a table or
// switch; never assign one to the other.
#define HT_FORMAT_4BPP 2
#define HT_FORMAT_4BPP_IRGB 3
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7

#define HT_FLAG_SQUARE_DEVICE_PEL 0x00000001
#define HT_FLAG_HAS_BLACK_DYE 0x00000002
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004
#define HT_FLAG_USE_8BPP_BITMASK 0x00000008
#define HT_FLAG_INK_HIGH_ABSORPTION 0x00000010
// A two-bit field, not a flag. (flags & 0x60) >> 5 gives an index from 0 to 3; a test for nonzero
// cannot tell 1, 2 and 3 apart.
#define HT_FLAG_INK_ABSORPTION_INDICES 0x00000060
#define HT_FLAG_DO_DEVCLR_XFORM 0x00000080
#define HT_FLAG_OUTPUT_CMY 0x00000100
#define HT_FLAG_PRINT_DRAFT_MODE 0x00000200
#define HT_FLAG_INVERT_8BPP_BITMASK_IDX 0x00000400

// ---------------------------------------------------------------- GDIINFO and DEVINFO
typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  // The colour depth is this value times cPlanes: 8 bits on 3 planes and 24 bits on 1 plane both
  // make 24.
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  // The diagonal that goes with ulAspectX and ulAspectY, the square root of the sum of their
  // squares: 3 and 4 give 5. Changing one of the three means recomputing this one.
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  // Twenty-two 4-byte fields, two 8-byte pairs and ulNumPalReg come before this, 88 + 16 + 4 = 108
  // bytes. A field inserted above would shift it and fail the check below the record.
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  // The next three fields take their values from the HT_PATSIZE_, HT_FORMAT_ and HT_FLAG_ lists
  // above. ulHTOutputFormat must not be given a BMF_ number.
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
  ULONG xPanningAlignment;
  ULONG yPanningAlignment;
  ULONG cxHTPat;
  ULONG cyHTPat;
  // With 8-byte pointers this lies at 280, directly after cyHTPat, because 280 is already a
  // multiple of 8. The three fields after the pointers move with the pointer size, so their
  // offsets differ between 32-bit and 64-bit builds.
  LPBYTE pHTPatA;
  LPBYTE pHTPatB;
  LPBYTE pHTPatC;
  ULONG flShadeBlend;
  ULONG ulPhysicalPixelCharacteristics;
  ULONG ulPhysicalPixelGamma;
} GDIINFO, *PGDIINFO;
// The record's fields up to cyHTPat keep their places; the three pattern pointers
// take their native size, so the whole record is larger than a 32-bit one.
static_assert(offsetof(GDIINFO, ciDevice) == 108 && offsetof(GDIINFO, flHTFlags) == 244 &&
              offsetof(GDIINFO, cyHTPat) == 276);

#define GDI_DRIVER_VERSION 0x4000
#define GI_VERSION_NT4 0x00004000
#define PPC_DEFAULT 0x0
#define PPG_DEFAULT 0

typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  // A BMF_ format number, unlike ulHTOutputFormat in GDIINFO.
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
  // Takes GCAPS2_ bits only. The two sets reuse the same values: GCAPS2_JPEG and GCAPS_BEZIERS are
  // both 1, so testing a bit in the wrong word gives a plausible but false answer.
  FLONG flGraphicsCaps2;
} DEVINFO, *PDEVINFO;

#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000
#define GCAPS_ICM 0x02000000
#define GCAPS_CMYKCOLOR 0x04000000
#define GCAPS_LAYERED 0x08000000
#define GCAPS_ARBRUSHTEXT 0x10000000
#define GCAPS_SCREENPRECISION 0x20000000
#define GCAPS_FONT_RASTERIZER 0x40000000
#define GCAPS_NUP 0x80000000

#define GCAPS2_JPEG 0x00000001
#define GCAPS2_xxxx 0x00000002
#define GCAPS2_PNG 0x00000008
#define GCAPS2_CHANGEGAMMARAMP 0x00000010
#define GCAPS2_ALPHACURSOR 0x00000020
#define GCAPS2_SYNCFLUSH 0x00000040
#define GCAPS2_SYNCTIMER 0x00000080
#define GCAPS2_ICD_MULTIMON 0x00000100
#define GCAPS2_MOUSETRAILS 0x00000200
#define GCAPS2_RESERVED1 0x00000400

// ---------------------------------------------------------------- surfaces
typedef struct _SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  // The address of the top row, with row y at pvScan0 + y * lDelta. For a bottom-up bitmap of 24
  // bits per pixel, 10 wide and 5 high, a row is 30 bytes padded to 32. pvScan0 is then pvBits +
  // 128 and lDelta is -32. Walking from pvBits instead would show the picture upside down.
  PVOID pvScan0;
  // Signed, and negative for bottom-up bitmaps. Keep it in a signed type, and widen it before
  // multiplying by a row number so that large surfaces do not overflow.
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  // One of the STYPE_ values. Check it before touching pixels: only STYPE_BITMAP promises bits
  // that can be reached through pvScan0.
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

#define STYPE_BITMAP 0L
#define STYPE_DEVICE 1L
#define STYPE_DEVBITMAP 3L

#define BMF_1BPP 1L
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
// From here on the formats are compressed. Rows have no fixed length, so stepping by lDelta makes
// no sense and cjBits is what bounds the data.
#define BMF_4RLE 7L
#define BMF_8RLE 8L
#define BMF_JPEG 9L
#define BMF_PNG 10L

// fjBitmap and EngCreateBitmap flags.
#define BMF_TOPDOWN 0x0001
// These flags share the BMF_ prefix with the formats above, and some share values: BMF_TOPDOWN and
// BMF_1BPP are both 1. EngCreateBitmap takes the format in iFormat and the flags in fl, both
// ULONG, so the compiler will not notice a swap.
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010
#define BMF_NOTSYSMEM 0x0020
#define BMF_WINDOW_BLT 0x0040
#define BMF_UMPDMEM 0x0080

// Given to EngAssociateSurface for one surface. A set bit asks for the matching Drv call on that
// surface, so the function must also be in the driver's table; a clear bit leaves the operation to
// the engine even when the function is there.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_TRANSPARENTBLT 0x00008000
#define HOOK_ALPHABLEND 0x00010000
#define HOOK_GRADIENTFILL 0x00020000
// Not the union of all the hooks above. That would be 0x3FDFF; this mask leaves out
// HOOK_MOVEPANNING (0x800) and HOOK_SYNCHRONIZEACCESS (0x4000). A new hook bit has to be added
// here by hand.
#define HOOK_FLAGS 0x0003b5ff

// ---------------------------------------------------------------- palettes and colour translation
#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008
#define PAL_CMYK 0x00000010

typedef struct _XLATEOBJ {
  ULONG iUniq;
  // XO_ bits that choose the route. With XO_TRIVIAL the pixel values pass unchanged; with XO_TABLE
  // the result is pulXlate[pixel]; with neither, ask XLATEOBJ_iXlate for each colour.
  FLONG flXlate;
  USHORT iSrcType;  // obsolete in drivers: PAL_* of the source
  USHORT iDstType;
  // The length of pulXlate. A source index has to be below it before the table is used.
  ULONG cEntries;
  ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004
#define XO_FROM_CMYK 0x00000008
#define XO_DEVICE_ICM 0x00000010
#define XO_HOST_ICM 0x00000020

// XLATEOBJ_cGetPalette selectors.
#define XO_SRCPALETTE 1
// The selectors are plain numbers, not bits, although they share the XO_ prefix with the flXlate
// flags. XO_DESTDCPALETTE is 3, the same as XO_TRIVIAL | XO_TABLE, so they must not be combined or
// tested with &.
#define XO_DESTPALETTE 2
#define XO_DESTDCPALETTE 3
// For the two bitfield selectors the entries are the red, green and blue masks, so the buffer
// needs three of them. A 5-6-5 surface gives 0xF800, 0x07E0 and 0x001F.
#define XO_SRCBITFIELDS 4
#define XO_DESTBITFIELDS 5

// ---------------------------------------------------------------- brushes and lines
typedef struct _BRUSHOBJ {
  ULONG iSolidColor;  // 0xFFFFFFFF for a brush that is not solid
  // The driver's own form of a patterned brush, allocated with BRUSHOBJ_pvAllocRbrush during
  // DrvRealizeBrush. Drawing code gets it through BRUSHOBJ_pvGetRbrush, because the field can
  // still be empty before the brush is realized.
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

#define BR_DEVICE_ICM 0x00000001
#define BR_HOST_ICM 0x00000002
#define BR_CMYKCOLOR 0x00000004
#define BR_ORIGCOLOR 0x00000008

// DrvRealizeBrush: iHatch below HS_DDI_MAX is a standard hatch.
#define HS_DDI_MAX 6
// When this bit is set in iHatch, the low 24 bits are a colour to dither and not a hatch number:
// 0x800000FF asks for pure red. Mask the bit off before using the colour.
#define RB_DITHERCOLOR 0x80000000L
#define DCR_SOLID 0
#define DCR_DRIVER 1
#define DCR_HALFTONE 2

typedef struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  // Read e when LA_GEOMETRIC is set and l otherwise. Reading the wrong member turns a width of 1.0
  // into 1065353216. The entries of pstyle and elStyleState follow the same rule.
  FLOAT_LONG elWidth;
  FLOATL eMiterLimit;
  // The number of entries in pstyle, which are alternating dash and gap lengths. The pattern {3,
  // 1} draws 3 and skips 1; with LA_STARTGAP it skips 3 and draws 1.
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  FLOAT_LONG elStyleState;
} LINEATTRS, *PLINEATTRS;

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008
// Round joins and round ends are both 0, so a zero-filled LINEATTRS asks for round ones and not
// for the miter and butt styles.
#define JOIN_ROUND 0L
#define JOIN_BEVEL 1L
#define JOIN_MITER 2L
#define ENDCAP_ROUND 0L
#define ENDCAP_SQUARE 1L
#define ENDCAP_BUTT 2L

// Mixes: the low byte is the foreground R2_* code, the next byte the background's.
#define MIX_FOREGROUND(mix) ((mix) & 0xFF)
// The shift comes before the mask, so bits above the second byte are dropped. For a mix of 0x0D07
// the background is 0x0D (R2_COPYPEN) and the foreground is 0x07 (R2_XORPEN).
#define MIX_BACKGROUND(mix) (((mix) >> 8) & 0xFF)
// R2_COPYPEN for the foreground and the background: paint with the brush.
#define MIX_COPYPEN 0x0D0D

// Raster operations as a ROP4: the ternary code in the low byte (foreground) and the
// next byte (background), the same code in both when no mask is involved.
#define ROP4_SRCCOPY 0xCCCC
// A code ignores the source when ((rop >> 2) ^ rop) & 0x33 is 0. For 0xF0 that is (0x3C ^ 0xF0) &
// 0x33 = 0, so no source is needed; for 0xCC it is (0x33 ^ 0xCC) & 0x33 = 0x33, so one is. With a
// mask, 0xAACC copies the source where the mask is set and leaves the target alone elsewhere.
#define ROP4_PATCOPY 0xF0F0

// ---------------------------------------------------------------- paths
typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

#define PO_BEZIERS 0x00000001
#define PO_ELLIPSE 0x00000002
#define PO_ALL_INTEGERS 0x00000004
#define PO_ENUM_AS_INTEGERS 0x00000008
#define PO_WIDENED 0x00000010

typedef struct _PATHDATA {
  FLONG flags;
  // Counts points, not segments. With PD_BEZIERS each curve adds three points, and PD_BEGINSUBPATH
  // adds the start point in front: 7 points in such a record are one start and two curves.
  ULONG count;
  POINTFIX* pptfx;
} PATHDATA, *PPATHDATA;

// Without this bit the record continues from the last point of the one before, so a consumer has
// to remember that point between calls of PATHOBJ_bEnum.
#define PD_BEGINSUBPATH 0x00000001
#define PD_ENDSUBPATH 0x00000002
#define PD_RESETSTYLE 0x00000004
// The closing line back to the subpath's start is implied by the flag and not given as a point. A
// consumer that ignores it leaves the figure open when stroking.
#define PD_CLOSEFIGURE 0x00000008
#define PD_BEZIERS 0x00000010
#define PD_ALL (PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_RESETSTYLE | PD_CLOSEFIGURE | PD_BEZIERS)

// Fill modes of DrvFillPath.
#define FP_ALTERNATEMODE 1L
// The modes differ where figures overlap. Two nested squares drawn in the same direction leave a
// hole in alternate mode but fill solid in winding mode, since the inner count is 2 and not 0.
#define FP_WINDINGMODE 2L

// ---------------------------------------------------------------- clipping
typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  // Decides how much work clipping takes. DC_TRIVIAL needs none, DC_RECT needs only rclBounds, and
  // DC_COMPLEX means that rclBounds is merely the outer limit and the region has to be enumerated.
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3
#define FC_RECT 1
#define FC_RECT4 2
#define FC_COMPLEX 3
#define TC_RECTANGLES 0
#define TC_PATHOBJ 2
#define OC_BANK_CLIP 1
#define CT_RECTANGLES 0L
// Bit 0 means leftwards and bit 1 upwards, so CD_LEFTUP is 3 and the pairs with equal values are
// two names for one order. The order matters when a surface is copied onto itself: with the wrong
// one, a rectangle overwrites pixels that a later one still has to read.
#define CD_RIGHTDOWN 0x00000000
#define CD_LEFTDOWN 0x00000001
#define CD_LEFTWARDS 0x00000001
#define CD_RIGHTUP 0x00000002
#define CD_UPWARDS 0x00000002
#define CD_LEFTUP 0x00000003
#define CD_ANY 0x00000004

typedef struct _ENUMRECTS {
  ULONG c;
  // Only the first of c rectangles is declared. With 4-byte LONGs, room for n takes 4 + 16 * n
  // bytes, so 10 rectangles need 164. That byte count is what CLIPOBJ_bEnum expects in cj.
  RECTL arcl[1];
} ENUMRECTS;

// ---------------------------------------------------------------- transforms
typedef struct _XFORMOBJ {
  ULONG ulReserved;
} XFORMOBJ, *PXFORMOBJ;

// The values go from the simplest kind of transform to the most general, so code that handles only
// offset and scale can test for a result of at most GX_SCALE. DDI_ERROR must be ruled out first.
#define GX_IDENTITY 0L
#define GX_OFFSET 1L
#define GX_SCALE 2L
#define GX_GENERAL 3L
// Odd modes apply the inverse. The mode also fixes the point types behind the untyped pointers of
// XFORMOBJ_bApplyXform: XF_LTOFX writes POINTFIX, so a device coordinate of 3 comes out as 48, and
// XF_INV_FXTOL reads POINTFIX.
#define XF_LTOL 0L
#define XF_INV_LTOL 1L
#define XF_LTOFX 2L
#define XF_INV_FXTOL 3L

// ---------------------------------------------------------------- fonts and strings
// IFIMETRICS is also the layout of font records in resources and font files: every
// offset field (dp*) is a 32-bit offset from the start of the record.
typedef struct _IFIMETRICS {
  // The size of the whole record, including the strings and tables behind the 184-byte fixed part.
  // Copying sizeof(IFIMETRICS) would leave the dp* offsets pointing at data that was not copied.
  ULONG cjThis;
  ULONG cjIfiExtra;
  // Add the offset to the record's address as a BYTE pointer, not as an IFIMETRICS pointer, which
  // would scale it by 184. In a record read from a file, check that the offset and the string's
  // end lie within cjThis before following it.
  PTRDIFF dpwszFamilyName;
  PTRDIFF dpwszStyleName;
  PTRDIFF dpwszFaceName;
  PTRDIFF dpwszUniqueName;
  PTRDIFF dpFontSim;
  LONG lEmbedId;
  LONG lItalicAngle;
  LONG lCharBias;
  PTRDIFF dpCharSets;
  BYTE jWinCharSet;
  BYTE jWinPitchAndFamily;
  USHORT usWinWeight;
  ULONG flInfo;
  USHORT fsSelection;
  USHORT fsType;
  // The scale for the fwd* design measures: pixels = value * pixels per em / fwdUnitsPerEm. At 20
  // pixels per em and 2048 units, a width of 1024 is 10 pixels. It is a divisor, so zero has to be
  // excluded.
  FWORD fwdUnitsPerEm;
  FWORD fwdLowestPPEm;
  FWORD fwdWinAscender;
  // Stored as a positive distance below the baseline, so the cell height is fwdWinAscender +
  // fwdWinDescender. The typographic descender is normally negative, and there the height is a
  // difference.
  FWORD fwdWinDescender;
  FWORD fwdMacAscender;
  FWORD fwdMacDescender;
  FWORD fwdMacLineGap;
  FWORD fwdTypoAscender;
  FWORD fwdTypoDescender;
  FWORD fwdTypoLineGap;
  FWORD fwdAveCharWidth;
  FWORD fwdMaxCharInc;
  FWORD fwdCapHeight;
  FWORD fwdXHeight;
  FWORD fwdSubscriptXSize;
  FWORD fwdSubscriptYSize;
  FWORD fwdSubscriptXOffset;
  FWORD fwdSubscriptYOffset;
  FWORD fwdSuperscriptXSize;
  FWORD fwdSuperscriptYSize;
  FWORD fwdSuperscriptXOffset;
  FWORD fwdSuperscriptYOffset;
  FWORD fwdUnderscoreSize;
  FWORD fwdUnderscorePosition;
  FWORD fwdStrikeoutSize;
  FWORD fwdStrikeoutPosition;
  BYTE chFirstChar;
  BYTE chLastChar;
  BYTE chDefaultChar;
  BYTE chBreakChar;
  WCHAR wcFirstChar;
  WCHAR wcLastChar;
  WCHAR wcDefaultChar;
  WCHAR wcBreakChar;
  POINTL ptlBaseline;
  POINTL ptlAspect;
  POINTL ptlCaret;
  RECTL rclFontBox;
  // Four characters with no terminator; do not treat them as a C string.
  BYTE achVendId[4];
  ULONG cKerningPairs;
  ULONG ulPanoseCulture;
  PANOSE panose;
} IFIMETRICS, *PIFIMETRICS;
// The 10-byte PANOSE at 172 ends at 182, and two bytes of padding round the size up to 184.
static_assert(sizeof(IFIMETRICS) == 184);
// The offsets are checked mostly where the field width changes, since that is where padding could
// creep in. A failure means that stored font records would be misread, so the record has to be
// restored and not the number adjusted.
static_assert(offsetof(IFIMETRICS, dpwszFaceName) == 16 && offsetof(IFIMETRICS, dpCharSets) == 40 &&
              offsetof(IFIMETRICS, jWinCharSet) == 44 && offsetof(IFIMETRICS, flInfo) == 48 &&
              offsetof(IFIMETRICS, fwdUnitsPerEm) == 56 && offsetof(IFIMETRICS, fwdAveCharWidth) == 76 &&
              offsetof(IFIMETRICS, fwdUnderscoreSize) == 100 && offsetof(IFIMETRICS, chFirstChar) == 108 &&
              offsetof(IFIMETRICS, wcFirstChar) == 112 && offsetof(IFIMETRICS, ptlBaseline) == 120 &&
              offsetof(IFIMETRICS, rclFontBox) == 144 && offsetof(IFIMETRICS, achVendId) == 160 &&
              offsetof(IFIMETRICS, cKerningPairs) == 164 && offsetof(IFIMETRICS, panose) == 172);

// The bits that name the technology are not adjacent: they are bits 0 to 3, 14, 26 and 31. Test
// each one by name, because a mask over the low four misses the other three.
#define FM_INFO_TECH_TRUETYPE 0x00000001
#define FM_INFO_TECH_BITMAP 0x00000002
#define FM_INFO_TECH_STROKE 0x00000004
#define FM_INFO_TECH_OUTLINE_NOT_TRUETYPE 0x00000008
#define FM_INFO_ARB_XFORMS 0x00000010
#define FM_INFO_1BPP 0x00000020
#define FM_INFO_4BPP 0x00000040
#define FM_INFO_8BPP 0x00000080
#define FM_INFO_16BPP 0x00000100
#define FM_INFO_24BPP 0x00000200
#define FM_INFO_32BPP 0x00000400
#define FM_INFO_INTEGER_WIDTH 0x00000800
#define FM_INFO_CONSTANT_WIDTH 0x00001000
#define FM_INFO_NOT_CONTIGUOUS 0x00002000
#define FM_INFO_TECH_MM 0x00004000
#define FM_INFO_RETURNS_OUTLINES 0x00008000
#define FM_INFO_RETURNS_STROKES 0x00010000
#define FM_INFO_RETURNS_BITMAPS 0x00020000
#define FM_INFO_DSIG 0x00040000
#define FM_INFO_RIGHT_HANDED 0x00080000
#define FM_INFO_INTEGRAL_SCALING 0x00100000
#define FM_INFO_90DEGREE_ROTATIONS 0x00200000
#define FM_INFO_OPTICALLY_FIXED_PITCH 0x00400000
#define FM_INFO_DO_NOT_ENUMERATE 0x00800000
#define FM_INFO_ISOTROPIC_SCALING_ONLY 0x01000000
#define FM_INFO_ANISOTROPIC_SCALING_ONLY 0x02000000
#define FM_INFO_TECH_CFF 0x04000000
#define FM_INFO_FAMILY_EQUIV 0x08000000
#define FM_INFO_DBCS_FIXED_PITCH 0x10000000
#define FM_INFO_NONNEGATIVE_AC 0x20000000
#define FM_INFO_IGNORE_TC_RA_ABLE 0x40000000
#define FM_INFO_TECH_TYPE1 0x80000000

// The same bits as fsSelection in a TrueType OS/2 table, and they combine: bold italic is 0x21.
#define FM_SEL_ITALIC 0x0001
#define FM_SEL_UNDERSCORE 0x0002
#define FM_SEL_NEGATIVE 0x0004
#define FM_SEL_OUTLINED 0x0008
#define FM_SEL_STRIKEOUT 0x0010
#define FM_SEL_BOLD 0x0020
#define FM_SEL_REGULAR 0x0040

typedef struct _FONTINFO {
  ULONG cjThis;
  FLONG flCaps;
  ULONG cGlyphsSupported;
  ULONG cjMaxGlyph1;
  ULONG cjMaxGlyph4;
  ULONG cjMaxGlyph8;
  ULONG cjMaxGlyph32;
} FONTINFO, *PFONTINFO;
#define FO_DEVICE_FONT 1L
#define FO_OUTLINE_CAPABLE 2L

typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  // Room for data that a driver drawing with the font attaches to it, while pvProducer belongs to
  // the driver that supplies the font. Writing to the other side's field would lose that driver's
  // data.
  PVOID pvConsumer;
  PVOID pvProducer;
} FONTOBJ, *PFONTOBJ;

#define FO_TYPE_RASTER 0x00000001
#define FO_TYPE_DEVICE 0x00000002
#define FO_TYPE_TRUETYPE 0x00000004
#define FO_TYPE_OPENTYPE 0x00000008
#define FO_SIM_BOLD 0x00002000
#define FO_SIM_ITALIC 0x00004000
#define FO_EM_HEIGHT 0x00008000
#define FO_GRAY16 0x00010000
#define FO_NOGRAY16 0x00020000
#define FO_NOHINTS 0x00040000
#define FO_NO_CHOICE 0x00080000
#define FO_CFF 0x00100000
#define FO_POSTSCRIPT 0x00200000
#define FO_MULTIPLEMASTER 0x00400000
#define FO_VERT_FACE 0x00800000
#define FO_DBCS_FONT 0x01000000
#define FO_NOCLEARTYPE 0x02000000
#define FO_CLEARTYPE_X 0x10000000
#define FO_CLEARTYPE_Y 0x20000000

// FONTOBJ_cGetGlyphs modes.
#define FO_HGLYPHS 0L
// FO_ names three unrelated sets. FO_GLYPHBITS, FO_DEVICE_FONT and FO_TYPE_RASTER are all 1 but
// belong to the iMode of FONTOBJ_cGetGlyphs, to FONTINFO.flCaps and to FONTOBJ.flFontType.
#define FO_GLYPHBITS 1L
#define FO_PATHOBJ 2L

typedef struct _GLYPHBITS {
  // The offset from the glyph's position to the bitmap's top left corner. Because y grows
  // downwards, it is usually negative in y: a glyph placed at (100, 50) with origin (1, -9) has
  // its corner at (101, 41).
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  // Only the first byte is declared; the data runs on behind the record. A glyph 10 wide and 12
  // high has (10 + 7) / 8 = 2 bytes per row and 24 bytes in all, so sizeof(GLYPHBITS) is not
  // enough to copy one.
  BYTE aj[1];  // rows of 1 bit per pixel, each padded to a byte
} GLYPHBITS;
typedef union _GLYPHDEF {
  // The union does not record which pointer it holds. That follows from the request: bitmaps for
  // FO_GLYPHBITS, paths for FO_PATHOBJ.
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF;
typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;
typedef struct _GLYPHDATA {
  GLYPHDEF gdf;
  HGLYPH hg;
  // The advance width. The ink starts at fxA and ends at fxAB, so the space after it is fxD -
  // fxAB. With fxA = 16, fxAB = 144 and fxD = 160, there is 1 pixel before the ink, 8 of ink and 1
  // after it.
  FIX fxD;
  FIX fxA;
  FIX fxAB;
  FIX fxInkTop;
  FIX fxInkBottom;
  RECTL rclInk;
  POINTQF ptqD;
} GLYPHDATA;

typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  // When this is nonzero the font has a fixed advance, and positions are worked out from the first
  // glyph: starting at x = 100 with an increment of 8, the third glyph is at 116.
  ULONG ulCharInc;
  RECTL rclBkGround;
  // NULL when the glyphs are not all at hand; they then come in batches from STROBJ_vEnumStart and
  // STROBJ_bEnum. Code that indexes this array has to check it first.
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
} STROBJ, *PSTROBJ;

#define SO_FLAG_DEFAULT_PLACEMENT 0x00000001
#define SO_HORIZONTAL 0x00000002
#define SO_VERTICAL 0x00000004
#define SO_REVERSED 0x00000008
#define SO_ZERO_BEARINGS 0x00000010
#define SO_CHAR_INC_EQUAL_BM_BASE 0x00000020
#define SO_MAXEXT_EQUAL_BM_SIDE 0x00000040
#define SO_DO_NOT_SUBSTITUTE_DEVICE_FONT 0x00000080
#define SO_GLYPHINDEX_TEXTOUT 0x00000100
#define SO_ESC_NOT_ORIENT 0x00000200
#define SO_DXDY 0x00000400
#define SO_CHARACTER_EXTRA 0x00000800
#define SO_BREAK_EXTRA 0x00001000

// ---------------------------------------------------------------- blending
typedef struct _BLENDOBJ {
  BLENDFUNCTION BlendFunction;
} BLENDOBJ, *PBLENDOBJ;

// ---------------------------------------------------------------- driver entry points
typedef BOOL(APIENTRY* PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);
// pdevcaps receives a GDIINFO and pdi a DEVINFO. The driver must write no more than cjCaps and
// cjDevInfo bytes, since the caller's records may be shorter than the ones it was built with. The
// returned DHPDEV is the handle passed to the later calls for this device.
typedef DHPDEV(APIENTRY* PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns,
                                            ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi,
                                            HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
// Comes after DrvEnablePDEV and before DrvEnableSurface, and hands over the HDEV that engine
// services need. Teardown runs the other way: DrvDisableSurface, DrvDisablePDEV and finally
// DrvDisableDriver.
typedef VOID(APIENTRY* PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef VOID(APIENTRY* PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef HSURF(APIENTRY* PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef VOID(APIENTRY* PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL(APIENTRY* PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
typedef VOID(APIENTRY* PFN_DrvDisableDriver)(VOID);
typedef BOOL(APIENTRY* PFN_DrvRealizeBrush)(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                                            XLATEOBJ* pxlo, ULONG iHatch);
typedef ULONG(APIENTRY* PFN_DrvDitherColor)(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul);
typedef BOOL(APIENTRY* PFN_DrvStrokePath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                          POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
typedef BOOL(APIENTRY* PFN_DrvFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                                        MIX mix, FLONG flOptions);
typedef BOOL(APIENTRY* PFN_DrvStrokeAndFillPath)(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                                 BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                                                 POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);
typedef BOOL(APIENTRY* PFN_DrvPaint)(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix);
typedef BOOL(APIENTRY* PFN_DrvBitBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                      XLATEOBJ* pxlo, RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask,
                                      BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
// The engine's drawing services deliver their rendered bitmap through this call. A driver that
// uses them must do the copy itself here; passing the same device surface back to them would
// recurse without end.
typedef BOOL(APIENTRY* PFN_DrvCopyBits)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                        RECTL* prclDest, POINTL* pptlSrc);
typedef BOOL(APIENTRY* PFN_DrvStretchBlt)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                          XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                                          RECTL* prclSrc, POINTL* pptlMask, ULONG iMode);
typedef BOOL(APIENTRY* PFN_DrvStretchBltROP)(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                                             XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg,
                                             RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask, ULONG iMode,
                                             BRUSHOBJ* pbo, DWORD rop4);
typedef BOOL(APIENTRY* PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                                       RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                                       MIX mix);
typedef ULONG(APIENTRY* PFN_DrvEscape)(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
typedef ULONG(APIENTRY* PFN_DrvDrawEscape)(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn,
                                           PVOID pvIn);
typedef PIFIMETRICS(APIENTRY* PFN_DrvQueryFont)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid);
typedef PVOID(APIENTRY* PFN_DrvQueryFontTree)(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode,
                                              ULONG_PTR* pid);
// With no output buffer the call returns the size that is needed, so glyph data is fetched in two
// steps. Compare with FD_ERROR before using the result as a size, since the failure value would
// otherwise be a huge allocation.
typedef LONG(APIENTRY* PFN_DrvQueryFontData)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd,
                                             PVOID pv, ULONG cjSize);
typedef ULONG(APIENTRY* PFN_DrvFontManagement)(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn,
                                               ULONG cjOut, PVOID pvOut);
// pvWidths points to 16-bit widths in 28.4 units, one for each handle in phg: 12 pixels are stored
// as 192. Treating them as FIX would read two widths at once.
typedef BOOL(APIENTRY* PFN_DrvQueryAdvanceWidths)(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg,
                                                  PVOID pvWidths, ULONG cGlyphs);
typedef ULONG(APIENTRY* PFN_DrvGetGlyphMode)(DHPDEV dhpdev, FONTOBJ* pfo);
typedef BOOL(APIENTRY* PFN_DrvStartDoc)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef BOOL(APIENTRY* PFN_DrvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL(APIENTRY* PFN_DrvStartPage)(SURFOBJ* pso);
typedef BOOL(APIENTRY* PFN_DrvSendPage)(SURFOBJ* pso);
typedef BOOL(APIENTRY* PFN_DrvStartBanding)(SURFOBJ* pso, POINTL* pptl);
// Finishes the current band and writes the origin of the next one to pptl. Both coordinates set to
// -1 mean that the page has no more bands, so the caller has to test for that before playing the
// page again.
typedef BOOL(APIENTRY* PFN_DrvNextBand)(SURFOBJ* pso, POINTL* pptl);
typedef BOOL(APIENTRY* PFN_DrvQuerySpoolType)(DHPDEV dhpdev, LPWSTR pwchType);
typedef BOOL(APIENTRY* PFN_DrvGradientFill)(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex,
                                            ULONG nVertex, PVOID pMesh, ULONG nMesh, RECTL* prclExtents,
                                            POINTL* pptlDitherOrg, ULONG ulMode);
typedef BOOL(APIENTRY* PFN_DrvAlphaBlend)(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                          RECTL* prclDest, RECTL* prclSrc, BLENDOBJ* pBlendObj);
typedef BOOL(APIENTRY* PFN_DrvTransparentBlt)(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                              RECTL* prclDst, RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved);
typedef BOOL(APIENTRY* PFN_DrvPlgBlt)(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco,
                                      XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx,
                                      RECTL* prcl, POINTL* pptl, ULONG iMode);

typedef struct _PERBANDINFO {
  // TRUE makes the engine play the same band once more. The driver has to set it to FALSE at some
  // point, or the page never moves on.
  BOOL bRepeatThisBand;
  SIZEL szlBand;
  ULONG ulHorizontalResolution;
  ULONG ulVerticalResolution;
} PERBANDINFO, *PPERBANDINFO;
typedef BOOL(APIENTRY* PFN_DrvQueryDriverInfo)(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded);
typedef BOOL(APIENTRY* PFN_DrvIcmCheckBitmapBits)(DHPDEV dhpdev, HANDLE hColorTransform, SURFOBJ* pso,
                                                  PBYTE paResults);
typedef HANDLE(APIENTRY* PFN_DrvIcmCreateColorTransform)(DHPDEV dhpdev, PVOID pLogColorSpace, PVOID pvSourceProfile,
                                                         ULONG cjSourceProfile, PVOID pvDestProfile,
                                                         ULONG cjDestProfile, PVOID pvTargetProfile,
                                                         ULONG cjTargetProfile, DWORD dwReserved);
typedef BOOL(APIENTRY* PFN_DrvIcmDeleteColorTransform)(DHPDEV dhpdev, HANDLE hcmXform);
typedef BOOL(APIENTRY* PFN_DrvQueryDeviceSupport)(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType,
                                                  ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
typedef ULONG(APIENTRY* PFN_DrvQueryPerBandInfo)(SURFOBJ* pso, PERBANDINFO* pbi);

// DrvQueryDriverInfo queries.
#define DRVQUERY_USERMODE 0x00000001

// The escape that asks whether another escape (or font-management mode) is supported.
#ifndef QUERYESCSUPPORT
#define QUERYESCSUPPORT 8
#endif

// DrvEndDoc flags and DrvEscape results.
#define ED_ABORTDOC 0x00000001
// These two are values for the iType of DrvQueryDeviceSupport. They are plain numbers, with JPEG
// being 0, so compare them for equality and do not test them as bits.
#define QDS_CHECKJPEGFORMAT 0x00000000
#define QDS_CHECKPNGFORMAT 0x00000001

// ---------------------------------------------------------------- engine services
// Semaphores: re-entrant locks owned by a thread.
QZAPI HSEMAPHORE EngCreateSemaphore(VOID);
// Being re-entrant, the lock needs one release for each acquire; an early return between the two
// leaves it held by the thread.
QZAPI VOID EngAcquireSemaphore(HSEMAPHORE hsem);
QZAPI VOID EngReleaseSemaphore(HSEMAPHORE hsem);
QZAPI VOID EngDeleteSemaphore(HSEMAPHORE hsem);
QZAPI BOOL EngIsSemaphoreOwned(HSEMAPHORE hsem);
// This is the form to use in an assertion that the caller holds the lock. EngIsSemaphoreOwned
// takes no account of which thread owns it, so it can be TRUE while another thread is inside.
QZAPI BOOL EngIsSemaphoreOwnedByCurrentThread(HSEMAPHORE hsem);

// Memory.
#define FL_ZERO_MEMORY 0x00000001
#define FL_NONPAGED_MEMORY 0x00000002
// MemSize is 32 bits wide. A size computed in 64 bits is cut silently: 0x100000010 becomes 16.
// Check the product before calling, test the result for NULL, and pass FL_ZERO_MEMORY if the code
// relies on cleared fields.
QZAPI PVOID EngAllocMem(ULONG Flags, ULONG MemSize, ULONG Tag);
QZAPI VOID EngFreeMem(PVOID Mem);
QZAPI PVOID EngAllocUserMem(SIZE_T cj, ULONG tag);
// Pairs with EngAllocUserMem, as EngFreeMem does with EngAllocMem. The two kinds of block must not
// be crossed.
QZAPI VOID EngFreeUserMem(PVOID pv);

// Modules mapped as data. The handle is an engine token, not an HMODULE.
QZAPI HANDLE EngLoadModule(LPWSTR pwsz);
QZAPI VOID EngFreeModule(HANDLE h);
QZAPI PVOID EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize);
QZAPI PVOID EngMapModule(HANDLE h, PULONG pSize);

// Surfaces.
QZAPI HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
QZAPI HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat);
// The step that ties a new surface to its device and sets its HOOK_ bits. It belongs between
// creating the surface and returning it from DrvEnableSurface.
QZAPI BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
QZAPI BOOL EngDeleteSurface(HSURF hsurf);
QZAPI SURFOBJ* EngLockSurface(HSURF hsurf);
// Takes the SURFOBJ that EngLockSurface returned, not the HSURF. After this call the pointer and
// the fields read through it must no longer be used.
QZAPI VOID EngUnlockSurface(SURFOBJ* pso);
QZAPI BOOL EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor);

// Drawing the engine does for a device surface: the operation is rendered into a
// bitmap, which goes back to the driver through its DrvCopyBits.
#ifndef HALFTONE
#define HALFTONE 4
#endif
#ifndef COLORONCOLOR
#define COLORONCOLOR 3
#endif
QZAPI BOOL EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
                     POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4);
QZAPI BOOL EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                         ULONG iMode);
QZAPI BOOL EngStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4);
QZAPI BOOL EngGradientFill(SURFOBJ* psoDest, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex, ULONG nVertex,
                           PVOID pMesh, ULONG nMesh, RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode);

// Palettes.
QZAPI HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                FLONG flBlue);
QZAPI BOOL EngDeletePalette(HPALETTE hpal);

// Printer information of a device.
QZAPI LPWSTR EngGetPrinterDataFileName(HDEV hdev);
QZAPI LPWSTR EngGetDriverName(HDEV hdev);

// Text in the ANSI code page. Counts are in bytes; nothing is terminated.
QZAPI VOID EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                                  PCHAR MultiByteString, ULONG BytesInMultiByteString);
// Both limits are in bytes, so a 10-character Unicode string is passed as 20. Add the terminator
// yourself, using the returned byte count and leaving room for it.
QZAPI VOID EngUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                  PULONG BytesInMultiByteString, PWSTR UnicodeString, ULONG BytesInUnicodeString);

// Paths.
QZAPI PATHOBJ* EngCreatePath(VOID);
QZAPI VOID EngDeletePath(PATHOBJ* ppo);
QZAPI VOID PATHOBJ_vEnumStart(PATHOBJ* ppo);
// TRUE means that more records follow, not that this one is valid: the last record arrives
// together with FALSE. Handle ppd before testing the result, as in a do-while loop, or the end of
// the path is lost.
QZAPI BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd);
QZAPI VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx);
QZAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx);
QZAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx);
// cptfx has to be a multiple of three, two control points and an end point for each curve. The
// start is the path's current point, so PATHOBJ_bMoveTo comes first.
QZAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx);
QZAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* ppo);

// Clips.
QZAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit);
// Fills pv with an ENUMRECTS of at most cj bytes. As with paths, the result only says whether more
// will follow, so draw the c rectangles first and then test it. Start with CLIPOBJ_cEnumStart.
QZAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pv);
QZAPI PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* pco);

// Brushes.
QZAPI PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);
// Only for brushes whose iSolidColor is 0xFFFFFFFF. If the brush is not realized yet, this leads
// to DrvRealizeBrush, so the driver must be ready to be entered again here. NULL means that the
// realization failed.
QZAPI PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo);
QZAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo);

// Colour translation.
QZAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);
QZAPI ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo);
QZAPI ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal);

// Transforms.
QZAPI ULONG XFORMOBJ_iGetXform(XFORMOBJ* pxo, XFORML* pxform);
QZAPI ULONG XFORMOBJ_iGetFloatObjXform(XFORMOBJ* pxo, FLOATOBJ_XFORM* pxfo);
QZAPI BOOL XFORMOBJ_bApplyXform(XFORMOBJ* pxo, ULONG iMode, ULONG cPoints, PVOID pvIn, PVOID pvOut);

// Fonts and strings.
QZAPI ULONG FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph);
QZAPI IFIMETRICS* FONTOBJ_pifi(FONTOBJ* pfo);
QZAPI PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* pfo, ULONG* pcjFile);
// Call it with phg NULL to get the count, then with an array of that many handles.
QZAPI ULONG FONTOBJ_cGetAllGlyphHandles(FONTOBJ* pfo, HGLYPH* phg);
QZAPI XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* pfo);
QZAPI VOID FONTOBJ_vGetInfo(FONTOBJ* pfo, ULONG cjSize, FONTINFO* pfi);
QZAPI VOID STROBJ_vEnumStart(STROBJ* pstro);
// As with the path and clip enumerations, the last batch comes with FALSE and still has to be
// drawn.
QZAPI BOOL STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos);

// ---------------------------------------------------------------- glyph sets
// The Unicode-to-glyph map a driver hands the engine for its device fonts.
typedef struct _WCRUN {
  WCHAR wcLow;
  // The run covers wcLow to wcLow + cGlyphs - 1, and phg has one handle for each. With wcLow =
  // 0x20 and cGlyphs = 95 it ends at 0x7E, and 'A' (0x41) is entry 33.
  USHORT cGlyphs;
  HGLYPH* phg;
} WCRUN, *PWCRUN;

typedef struct _FD_GLYPHSET {
  ULONG cjThis;
  FLONG flAccel;
  ULONG cGlyphsSupported;
  ULONG cRuns;
  // One run is declared and cRuns are present. With 8-byte pointers the header is 16 bytes and a
  // run is 16, so 3 runs take 64 bytes. Compute the size as the offset of awcrun plus cRuns runs;
  // cRuns - 1 would wrap around for an empty set.
  WCRUN awcrun[1];
} FD_GLYPHSET, *PFD_GLYPHSET;

// The engine's glyph set of a code page: characters nFirstChar .. nFirstChar + cChars
// - 1 of the code page (0: the ANSI code page), each character's glyph handle its
// code. One GlobalAlloc block; the caller releases it with GlobalFree.
QZAPI FD_GLYPHSET* EngComputeGlyphSet(INT nCodePage, INT nFirstChar, INT cChars);

// A kerning pair of a device font: the two characters and the adjustment in font
// units. Arrays end with a pair of zeros.
typedef struct _FD_KERNINGPAIR {
  WCHAR wcFirst;
  WCHAR wcSecond;
  // Negative values move the two characters closer together. Scale by the font's units per em to
  // get pixels, as with the other FWORD measures.
  FWORD fwdKern;
} FD_KERNINGPAIR, *PFD_KERNINGPAIR;
static_assert(sizeof(FD_KERNINGPAIR) == 6);

typedef struct _FD_XFORM {
  FLOATL eXX;
  FLOATL eXY;
  FLOATL eYX;
  FLOATL eYY;
} FD_XFORM, *PFD_XFORM;

// The metrics of a font realized at a transform (DrvQueryFontData, QFD_MAXEXTENTS).
typedef struct _FD_DEVICEMETRICS {
  FLONG flRealizedType;
  // The direction of the baseline as a unit vector, with pteSide pointing up from it. For
  // unrotated text they are (1, 0) and (0, -1), since y grows downwards.
  POINTE pteBase;
  POINTE pteSide;
  LONG lD;
  // This and fxMaxDescender are in sixteenths of a pixel, while the POINTL fields below hold whole
  // units. An ascender of 12 pixels is 192 here.
  FIX fxMaxAscender;
  FIX fxMaxDescender;
  POINTL ptlUnderline1;
  POINTL ptlStrikeOut;
  POINTL ptlULThickness;
  POINTL ptlSOThickness;
  ULONG cxMax;
  ULONG cyMax;
  ULONG cjGlyphMax;
  FD_XFORM fdxQuantized;
  LONG lNonLinearExtLeading;
  LONG lNonLinearIntLeading;
  LONG lNonLinearMaxCharWidth;
  LONG lNonLinearAvgCharWidth;
  LONG lMinA;
  LONG lMinC;
  LONG lMinD;
  LONG alReserved[1];
} FD_DEVICEMETRICS, *PFD_DEVICEMETRICS;
// All the fields are 4 bytes wide or made of such fields, 31 in all, so there is no padding: 31 *
// 4 = 124.
static_assert(sizeof(FD_DEVICEMETRICS) == 124);

// The extended text metrics of a font (GETEXTENDEDTEXTMETRICS): 26 16-bit fields, also
// stored in font records.
typedef struct _EXTTEXTMETRIC {
  SHORT etmSize;
  SHORT etmPointSize;
  SHORT etmOrientation;
  SHORT etmMasterHeight;
  SHORT etmMinScale;
  SHORT etmMaxScale;
  SHORT etmMasterUnits;
  SHORT etmCapHeight;
  SHORT etmXHeight;
  SHORT etmLowerCaseAscent;
  SHORT etmLowerCaseDescent;
  SHORT etmSlant;
  SHORT etmSuperScript;
  SHORT etmSubScript;
  SHORT etmSuperScriptSize;
  SHORT etmSubScriptSize;
  SHORT etmUnderlineOffset;
  SHORT etmUnderlineWidth;
  SHORT etmDoubleUpperUnderlineOffset;
  SHORT etmDoubleLowerUnderlineOffset;
  SHORT etmDoubleUpperUnderlineWidth;
  SHORT etmDoubleLowerUnderlineWidth;
  SHORT etmStrikeOutOffset;
  SHORT etmStrikeOutWidth;
  WORD etmKernPairs;
  WORD etmKernTracks;
} EXTTEXTMETRIC, *PEXTTEXTMETRIC;
// 24 SHORTs and 2 WORDs at 2 bytes each. The check protects records already stored in fonts, so
// fields cannot be added or widened.
static_assert(sizeof(EXTTEXTMETRIC) == 52);

// DrvQueryFontData modes.
#define QFD_GLYPHANDBITMAP 1L
#define QFD_GLYPHANDOUTLINE 2L
#define QFD_MAXEXTENTS 3L
#define QFD_TT_GLYPHANDBITMAP 4L
#define QFD_GLYPHANDBITMAP_SUBPIXEL 5L
// DrvQueryFontTree modes.
#define QFT_LIGATURES 1L
#define QFT_KERNPAIRS 2L
#define QFT_GLYPHSET 3L
// DrvQueryAdvanceWidths modes.
#define QAW_GETWIDTHS 0
// Asks only for widths that are cheap to obtain, so the caller must be ready for a refusal and
// then ask again with QAW_GETWIDTHS.
#define QAW_GETEASYWIDTHS 1
// DrvFontManagement modes.
#define GETEXTENDEDTEXTMETRICS 256
#define GETFACENAME 513
#define DOWNLOADFACE 514

// Bits for FD_GLYPHSET.flAccel that describe the kind of handles in the set, so a consumer can
// choose a quicker lookup than searching the runs.
#define GS_UNICODE_HANDLES 0x00000001
#define GS_8BIT_HANDLES 0x00000002
#define GS_16BIT_HANDLES 0x00000004
#define FD_ERROR 0xFFFFFFFF  // DrvQueryFontData failure
