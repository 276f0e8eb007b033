// The graphics device interface: device contexts, drawing objects, coordinate
// spaces and drawing calls, with the records and constants applications and
// drivers pass through them.
#pragma once

#include <windows.h>

// ---------------------------------------------------------------- records
typedef struct tagXFORM {
  // A point maps as x' = x*eM11 + y*eM21 + eDx and y' = x*eM12 + y*eM22 + eDy, the row-vector
  // convention. With eM11 = 2, eM21 = 0 and eDx = 10, x = 5 becomes 20. Swapping eM12 and eM21
  // reverses the direction of a rotation.
  FLOAT eM11;
  FLOAT eM12;
  FLOAT eM21;
  FLOAT eM22;
  FLOAT eDx;
  FLOAT eDy;
} XFORM, *PXFORM, *LPXFORM;
static_assert(sizeof(XFORM) == 24);

typedef struct _DOCINFOW {
  // Holds the byte size of the record, which the caller sets before StartDocW.
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW, *LPDOCINFOW;
typedef DOCINFOW DOCINFO;
typedef LPDOCINFOW LPDOCINFO;
#define DI_APPBANDING 0x00000001
#define DI_ROPS_READ_DESTINATION 0x00000002

typedef struct tagLOGPEN {
  UINT lopnStyle;
  // A POINT, though a pen has one width: x carries it and y is ignored.
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *PLOGPEN, *LPLOGPEN;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  // What this holds depends on lbStyle: a hatch index for BS_HATCHED, a bitmap handle for
  // BS_PATTERN, a pointer to a packed DIB for BS_DIBPATTERNPT. Hence the pointer-sized integer; a
  // DWORD would cut handles and pointers short in a 64-bit build.
  ULONG_PTR lbHatch;
} LOGBRUSH, *PLOGBRUSH, *LPLOGBRUSH;

typedef struct tagEXTLOGPEN {
  DWORD elpPenStyle;
  DWORD elpWidth;
  UINT elpBrushStyle;
  COLORREF elpColor;
  ULONG_PTR elpHatch;
  DWORD elpNumEntries;
  // First element of a trailing array of elpNumEntries dash and gap lengths. The record can
  // therefore be longer than sizeof(EXTLOGPEN), so ask GetObjectW for the size before allocating a
  // buffer.
  DWORD elpStyleEntry[1];
} EXTLOGPEN, *PEXTLOGPEN, *LPEXTLOGPEN;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  // Bytes from one row to the next, padding included, so step through rows with this and not with
  // width times depth. DIB rows are rounded up to 4 bytes: 5 pixels of 24 bits make 15 bytes,
  // stored as 16.
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

// Blue comes first in memory, the reverse of a COLORREF, whose low byte is red. Copying one to the
// other as a whole DWORD swaps red and blue.
typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;

#pragma pack(push, 2)
// The fields add up to 40 bytes without padding, so the 2-byte packing leaves their offsets alone
// and lowers the record's alignment. That lets a header be laid at an address that is a multiple
// of 2 but not of 4.
typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // The sign gives the row order: positive means the first row in memory is the bottom one,
  // negative means it is the top one. Take the absolute value before computing sizes.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  // Zero stands for the full table at depths up to 8 bits, so an 8-bit image with 0 here has 256
  // colours, not none.
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // First element of a variable table. An 8-bit DIB with a full table needs 40 + 256 * 4 = 1064
  // bytes ahead of its pixels, while sizeof(BITMAPINFO) covers one entry. With BI_BITFIELDS the
  // space holds three DWORD channel masks instead of colours.
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L
#define DIB_RGB_COLORS 0
// The colour table then holds 16-bit palette indexes in place of RGBQUADs, so it takes half the
// bytes and any code that finds the pixels behind the table must look at the usage first.
#define DIB_PAL_COLORS 1

typedef struct tagTEXTMETRICW {
  // Equals tmAscent + tmDescent. Internal leading is already inside this height, while external
  // leading is extra space to add between lines: height 16 with external leading 2 gives a line
  // step of 18.
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;
typedef TEXTMETRICW TEXTMETRIC;
// Reads backwards: the bit is set for a variable-pitch font and clear for a fixed-pitch one. These
// TMPF_ bits share tmPitchAndFamily with the font family, which sits in the high four bits, so
// mask before comparing.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_DEVICE 0x08
#define TMPF_TRUETYPE 0x04

// Glyph outlines (GetGlyphOutlineW): 16.16 fixed-point numbers, the fraction first.
typedef struct _FIXED {
  // The fraction is unsigned and is added to the signed whole part, also for negative numbers:
  // -1.5 is value -2 with fract 0x8000. On a little-endian machine the pair reads as one signed
  // 32-bit number scaled by 65536.
  WORD fract;
  short value;
} FIXED;
static_assert(sizeof(FIXED) == 4);
// The identity matrix has value 1 in eM11 and eM22 and zero elsewhere. An all-zero MAT2 collapses
// the glyph to a point.
typedef struct _MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
} MAT2, *LPMAT2;
typedef struct _GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  // Position of the black box's upper-left corner relative to the glyph origin on the baseline,
  // with y upwards. The step to the next character comes from gmCellIncX, not from the box width.
  POINT gmptGlyphOrigin;
  short gmCellIncX;
  short gmCellIncY;
} GLYPHMETRICS, *LPGLYPHMETRICS;
typedef struct tagPOINTFX {
  FIXED x;
  FIXED y;
} POINTFX, *LPPOINTFX;
// One run of segments inside a contour, continuing from the last point before it. Its true length
// is 4 + cpfx * 8 bytes, so a run of 3 points takes 28 and the next one starts right there; sizeof
// counts a single point.
typedef struct tagTTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
} TTPOLYCURVE, *LPTTPOLYCURVE;
// Starts one contour, and TTPOLYCURVE runs follow it directly. cb covers this header and its runs:
// with cb = 44, 16 bytes are header and 28 are curves. A reader advances by cb to the next contour
// and stops at the end of the buffer; the contour closes back to pfxStart.
typedef struct tagTTPOLYGONHEADER {
  DWORD cb;
  DWORD dwType;
  POINTFX pfxStart;
} TTPOLYGONHEADER, *LPTTPOLYGONHEADER;
static_assert(sizeof(TTPOLYGONHEADER) == 16 && sizeof(TTPOLYCURVE) == 12);
#define GGO_METRICS 0
#define GGO_BITMAP 1
#define GGO_NATIVE 2
#define GGO_BEZIER 3
// The digit is not the number of bits stored: each pixel takes a byte. GRAY2 runs from 0 to 4,
// GRAY4 from 0 to 16 and GRAY8 from 0 to 64, so scale by the top level and not by 255.
#define GGO_GRAY2_BITMAP 4
#define GGO_GRAY4_BITMAP 5
#define GGO_GRAY8_BITMAP 6
// A flag to combine with one of the formats above; it makes the character argument a glyph index.
// Mask it and GGO_UNHINTED off before comparing the format.
#define GGO_GLYPH_INDEX 0x0080
#define GGO_UNHINTED 0x0100
#define TT_POLYGON_TYPE 24
#define TT_PRIM_LINE 1
// The points are quadratic control points except the last, which lies on the curve. Between two
// neighbouring control points the curve passes through their midpoint, so three points describe
// two splines.
#define TT_PRIM_QSPLINE 2
#define TT_PRIM_CSPLINE 3

// Outline fonts' metrics (GetOutlineTextMetricsW): the name offsets count bytes from
// the record's start, where the names follow it.
typedef struct _OUTLINETEXTMETRICW {
  UINT otmSize;
  TEXTMETRICW otmTextMetrics;
  // Keeps the fields after it in place: the byte-aligned PANOSE starts just behind this byte, and
  // the UINT after that falls on its natural boundary.
  BYTE otmFiller;
  PANOSE otmPanoseNumber;
  UINT otmfsSelection;
  UINT otmfsType;
  int otmsCharSlopeRise;
  int otmsCharSlopeRun;
  int otmItalicAngle;
  UINT otmEMSquare;
  int otmAscent;
  int otmDescent;
  UINT otmLineGap;
  UINT otmsCapEmHeight;
  UINT otmsXHeight;
  RECT otmrcFontBox;
  int otmMacAscent;
  int otmMacDescent;
  UINT otmMacLineGap;
  UINT otmusMinimumPPEM;
  POINT otmptSubscriptSize;
  POINT otmptSubscriptOffset;
  POINT otmptSuperscriptSize;
  POINT otmptSuperscriptOffset;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition;
  int otmsUnderscoreSize;
  int otmsUnderscorePosition;
  // Typed as a pointer but not one to follow: cast it to an integer and add it to the address of
  // this record. Copying the record without the strings behind it leaves the four offsets pointing
  // at nothing useful.
  PSTR otmpFamilyName;
  PSTR otmpFaceName;
  PSTR otmpStyleName;
  PSTR otmpFullName;
} OUTLINETEXTMETRICW, *POUTLINETEXTMETRICW, *LPOUTLINETEXTMETRICW;

// Font enumeration.
#define LF_FULLFACESIZE 64
// The TEXTMETRICW fields first, then the outline face's own.
typedef struct tagNEWTEXTMETRICW : TEXTMETRICW {
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
} NEWTEXTMETRICW, *PNEWTEXTMETRICW, *LPNEWTEXTMETRICW;
// Holds the derived record to the flat layout callers expect: the four new 4-byte fields must come
// straight after the base's tail padding, which lets a NEWTEXTMETRICW pointer serve as a
// TEXTMETRICW pointer.
static_assert(sizeof(NEWTEXTMETRICW) == sizeof(TEXTMETRICW) + 16);
typedef struct tagNEWTEXTMETRICEXW {
  NEWTEXTMETRICW ntmTm;
  FONTSIGNATURE ntmFontSig;
} NEWTEXTMETRICEXW;
typedef struct tagENUMLOGFONTEXW {
  LOGFONTW elfLogFont;
  WCHAR elfFullName[LF_FULLFACESIZE];
  WCHAR elfStyle[LF_FACESIZE];
  WCHAR elfScript[LF_FACESIZE];
} ENUMLOGFONTEXW, *LPENUMLOGFONTEXW;
// Returning nonzero continues the enumeration and zero stops it. The first argument is the leading
// part of an ENUMLOGFONTEXW when EnumFontFamiliesExW calls; for a TrueType face the second is the
// leading part of a NEWTEXTMETRICEXW. Check the type argument for TRUETYPE_FONTTYPE before casting
// the metrics.
typedef int(CALLBACK* FONTENUMPROCW)(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM);
#ifndef OUT_STROKE_PRECIS
// The group hangs on OUT_STROKE_PRECIS alone. A header that defines that name earlier must supply
// the other six as well, because they are skipped together.
#define OUT_STRING_PRECIS 1
#define OUT_CHARACTER_PRECIS 2
#define OUT_STROKE_PRECIS 3
#define OUT_TT_PRECIS 4
#define OUT_TT_ONLY_PRECIS 7
#define CLIP_CHARACTER_PRECIS 1
#define CLIP_STROKE_PRECIS 2
#endif
#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004
#define NTM_REGULAR 0x00000040
#define NTM_BOLD 0x00000020
#define NTM_ITALIC 0x00000001
#define NTM_PS_OPENTYPE 0x00020000
#define NTM_TT_OPENTYPE 0x00040000

// Character placement (GetCharacterPlacementW, GetFontLanguageInfo).
typedef struct tagGCP_RESULTSW {
  DWORD lStructSize;
  LPWSTR lpOutString;
  UINT* lpOrder;
  int* lpDx;
  int* lpCaretPos;
  LPSTR lpClass;
  LPWSTR lpGlyphs;
  // Works both ways: on entry the capacity of the arrays, on return the number of glyphs written.
  // Set it again before reusing the record, or a short result shrinks the next call's room.
  UINT nGlyphs;
  int nMaxFit;
} GCP_RESULTSW, *LPGCP_RESULTSW;
#define GCP_DBCS 0x0001
#define GCP_REORDER 0x0002
#define GCP_USEKERNING 0x0008
#define GCP_GLYPHSHAPE 0x0010
#define GCP_LIGATE 0x0020
#define GCP_DIACRITIC 0x0100
#define GCP_KASHIDA 0x0400
#define GCP_ERROR 0x8000
// Selects the GetFontLanguageInfo bits that may be passed on as placement flags. Of the names
// above it keeps 0x0001, 0x0002, 0x0008, 0x0010 and 0x0020, and drops GCP_DIACRITIC, GCP_KASHIDA
// and GCP_ERROR.
#define FLI_MASK 0x103B
#define GCP_JUSTIFY 0x00010000
#define FLI_GLYPHS 0x00040000
#define GCP_CLASSIN 0x00080000
#define GCP_MAXEXTENT 0x00100000
#define GCP_JUSTIFYIN 0x00200000
#define GCP_DISPLAYZWG 0x00400000
#define GCP_SYMSWAPOFF 0x00800000
#define GCP_NUMERICOVERRIDE 0x01000000
#define GCP_NEUTRALOVERRIDE 0x02000000
#define GCP_NUMERICSLATIN 0x04000000
#define GCP_NUMERICSLOCAL 0x08000000
#define GCPCLASS_LATIN 1

// ---------------------------------------------------------------- document events (the UI DLL's DrvDocumentEvent)
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
#define DOCUMENTEVENT_STARTDOC 5
// Same value as DOCUMENTEVENT_STARTDOC, as ENDDOCPRE is the same as ENDDOC below, so a switch
// cannot have a case for both names. The later POST events are numbered 12 and 13, which means
// numeric order is not the order of events.
#define DOCUMENTEVENT_STARTDOCPRE 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ENDDOCPRE 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
// Nonzero like success, so compare with DOCUMENTEVENT_SUCCESS or test the sign instead of treating
// the result as a truth value.
#define DOCUMENTEVENT_FAILURE (-1)
// CREATEDCPRE input: what the application asked for.
typedef struct _DOCEVENT_CREATEDCPRE {
  LPWSTR pszDriver;
  LPWSTR pszDevice;
  PDEVMODEW pdm;
  BOOL bIC;
} DOCEVENT_CREATEDCPRE, *PDCEVENT_CREATEDCPRE;
// ESCAPE input: the application's escape.
typedef struct _DOCEVENT_ESCAPE {
  int iEscape;
  int cjInput;
  PVOID pvInData;
} DOCEVENT_ESCAPE, *PDOCEVENT_ESCAPE;
// The meaning of both buffers depends on iEsc; DOCUMENTEVENT_CREATEDCPRE, for one, takes a
// DOCEVENT_CREATEDCPRE. That event comes before a device context exists, so hdc is zero for it.
typedef int(WINAPI* PFN_DrvDocumentEvent)(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                           PVOID pvOut);

// ---------------------------------------------------------------- GetDeviceCaps
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
// Colour depth is this times PLANES; neither is the full answer alone.
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMMARKERS 20
#define NUMFONTS 22
#define NUMCOLORS 24
#define PDEVICESIZE 26
#define CURVECAPS 28
#define LINECAPS 30
#define POLYGONALCAPS 32
#define TEXTCAPS 34
#define CLIPCAPS 36
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
// The whole sheet in device units, whereas HORZRES covers the printable part. At 600 dots per inch
// an 8.5 inch sheet is 5100 wide; with PHYSICALOFFSETX 100 and equal margins HORZRES is 4900, and
// logical 0 lies 100 dots in from the paper edge.
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define SCALINGFACTORX 114
#define SCALINGFACTORY 115
#define VREFRESH 116
#define DESKTOPVERTRES 117
#define DESKTOPHORZRES 118
#define BLTALIGNMENT 119
#define SHADEBLENDCAPS 120
#define COLORMGMTCAPS 121
#define CC_NONE 0
#define CC_CIRCLES 1
#define CC_PIE 2
#define CC_CHORD 4
#define CC_ELLIPSES 8
#define CC_WIDE 16
#define CC_STYLED 32
#define CC_WIDESTYLED 64
#define CC_INTERIORS 128
#define CC_ROUNDRECT 256
#define LC_NONE 0
#define LC_POLYLINE 2
#define LC_MARKER 4
#define LC_POLYMARKER 8
#define LC_WIDE 16
#define LC_STYLED 32
#define LC_WIDESTYLED 64
#define LC_INTERIORS 128
#define PC_NONE 0
#define PC_POLYGON 1
#define PC_RECTANGLE 2
#define PC_WINDPOLYGON 4
#define PC_SCANLINE 8
#define PC_WIDE 16
#define PC_STYLED 32
#define PC_WIDESTYLED 64
#define PC_INTERIORS 128
#define PC_POLYPOLYGON 256
#define PC_PATHS 512
#define CP_NONE 0
#define CP_RECTANGLE 1
#define CP_REGION 2
#define RC_BITBLT 1
#define RC_BANDING 2
#define RC_SCALING 4
#define RC_BITMAP64 8
#define RC_GDI20_OUTPUT 0x0010
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_BIGFONT 0x0400
#define RC_STRETCHBLT 0x0800
#define RC_FLOODFILL 0x1000
#define RC_STRETCHDIB 0x2000

// ---------------------------------------------------------------- coordinate spaces
#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8
#define GM_COMPATIBLE 1
#define GM_ADVANCED 2
#define MWT_IDENTITY 1
// The given matrix goes on the left of the current one, so points pass through the given matrix
// first. MWT_RIGHTMULTIPLY applies it last. The two differ as soon as a translation meets a scale:
// doubling x after adding 10 turns 5 into 30, before it into 20.
#define MWT_LEFTMULTIPLY 2
#define MWT_RIGHTMULTIPLY 3

// ---------------------------------------------------------------- attributes
#define TRANSPARENT 1
#define OPAQUE 2
#define ALTERNATE 1
#define WINDING 2
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
// Contains the TA_RIGHT bit, as TA_BASELINE contains TA_BOTTOM. Mask with TA_CENTER or TA_BASELINE
// and compare the result; testing for TA_RIGHT alone also matches centred text.
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define TA_RTLREADING 256
#define GDI_ERROR 0xFFFFFFFFL
// Goes through LONG_PTR so that -1 fills the whole width of a handle. It is not null, so a null
// check does not catch it.
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)
#define CLR_INVALID 0xFFFFFFFF
#define ICM_OFF 1
#define ICM_ON 2
// A request, not a mode: SetICMMode returns the current setting and leaves it unchanged.
#define ICM_QUERY 3
#define ICM_DONE_OUTSIDEDC 4

// ---------------------------------------------------------------- objects
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_METADC 4
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_METAFILE 9
#define OBJ_MEMDC 10
#define OBJ_EXTPEN 11
#define OBJ_ENHMETADC 12
#define OBJ_ENHMETAFILE 13

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define PS_USERSTYLE 7
#define PS_ALTERNATE 8
// A pen style packs four fields, each with its own mask. PS_GEOMETRIC | PS_JOIN_MITER |
// PS_ENDCAP_FLAT | PS_DASH is 0x00012201, and this mask gives back 1, PS_DASH. Round caps, round
// joins and cosmetic pens are zero, so mask and compare rather than test a bit.
#define PS_STYLE_MASK 0x0000000F
#define PS_ENDCAP_ROUND 0x00000000
#define PS_ENDCAP_SQUARE 0x00000100
#define PS_ENDCAP_FLAT 0x00000200
#define PS_ENDCAP_MASK 0x00000F00
#define PS_JOIN_ROUND 0x00000000
#define PS_JOIN_BEVEL 0x00001000
#define PS_JOIN_MITER 0x00002000
#define PS_JOIN_MASK 0x0000F000
#define PS_COSMETIC 0x00000000
#define PS_GEOMETRIC 0x00010000
#define PS_TYPE_MASK 0x000F0000

#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_INDEXED 4
#define BS_DIBPATTERN 5
#define BS_DIBPATTERNPT 6
#define BS_PATTERN8X8 7
#define BS_DIBPATTERN8X8 8

// Regions.
#define ERROR 0
// An empty region is a success and differs from ERROR, which is zero. Code that treats a small
// result as failure would mistake empty clipping for an error.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

// PolyDraw point types.
#define PT_CLOSEFIGURE 0x01
#define PT_LINETO 0x02
#define PT_BEZIERTO 0x04
// Equal to PT_LINETO | PT_BEZIERTO, so these are codes and not independent bits. Strip
// PT_CLOSEFIGURE first and compare the rest: 0x03 is a line that closes its figure.
#define PT_MOVETO 0x06

// Raster operations.
#define SRCCOPY 0x00CC0020
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
#define PATCOPY 0x00F00021
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062
// Moves the background's truth-table byte into the top byte and keeps the foreground code whole.
// MAKEROP4(SRCCOPY, DSTINVERT) is 0x55000000 | 0x00CC0020 = 0x55CC0020: copy where the mask is 1,
// invert where it is 0.
#define MAKEROP4(fore, back) (DWORD)((((back) << 8) & 0xFF000000) | (fore))

// Text output.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define ETO_GLYPH_INDEX 0x0010
#define ETO_RTLREADING 0x0080
#define ETO_IGNORELANGUAGE 0x1000
// Makes the spacing array hold x and y pairs, so it needs two INTs per character; an array sized
// for x alone would be read past its end.
#define ETO_PDY 0x2000

// ---------------------------------------------------------------- escapes
#define NEWFRAME 1
#define ABORTDOC 2
#define NEXTBAND 3
#define SETCOLORTABLE 4
#define GETCOLORTABLE 5
#define FLUSHOUTPUT 6
#define DRAFTMODE 7
#ifndef QUERYESCSUPPORT
#define QUERYESCSUPPORT 8
#endif
#define SETABORTPROC 9
#define STARTDOC 10
#define ENDDOC 11
#define GETPHYSPAGESIZE 12
#define GETPRINTINGOFFSET 13
#define GETSCALINGFACTOR 14
#define SETCOPYCOUNT 17
#define GETTECHNOLGY 20
#define GETTECHNOLOGY 20
#define SETLINECAP 21
#define SETLINEJOIN 22
#define SETMITERLIMIT 23
#define BANDINFO 24
#define DRAWPATTERNRECT 25
#define EPSPRINTING 33
#define ENUMPAPERMETRICS 34
#define GETSETPAPERMETRICS 35
#define POSTSCRIPT_DATA 37
#define POSTSCRIPT_IGNORE 38
#define GETDEVICEUNITS 42
#define GETEXTENDEDTEXTMETRICS 256
#define GETPAIRKERNTABLE 258
#define EXTTEXTOUT 512
#define DOWNLOADHEADER 4111
#define GETFACENAME 513
#define DOWNLOADFACE 514
// The input starts with a WORD giving the number of data bytes that follow it, so the escape's
// input is 2 bytes longer than the data.
#define PASSTHROUGH 19
#define POSTSCRIPT_PASSTHROUGH 4115
#define ENCAPSULATED_POSTSCRIPT 4116
#define POSTSCRIPT_IDENTIFY 4117
#define POSTSCRIPT_INJECTION 4118
#define CHECKJPEGFORMAT 4119
#define CHECKPNGFORMAT 4120
#define GET_PS_FEATURESETTING 4121
#define SP_NOTREPORTED 0x4000
#define SP_ERROR (-1)
#define SP_APPABORT (-2)
#define SP_USERABORT (-3)
#define SP_OUTOFDISK (-4)
#define SP_OUTOFMEMORY (-5)
// Called during printing so the application can pump messages; returning FALSE cancels the job.
// The int is zero or an SP_ error code.
typedef BOOL(CALLBACK* ABORTPROC)(HDC, int);

// ---------------------------------------------------------------- device contexts and documents
QZAPI HDC WINAPI CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm);
QZAPI HDC WINAPI CreateICW(LPCWSTR pszDriver, LPCWSTR pszDevice, LPCWSTR pszPort, const DEVMODEW* pdm);
QZAPI HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm);
QZAPI BOOL WINAPI DeleteDC(HDC hdc);
// Opens a job that EndDoc finishes or AbortDoc drops, with each page between StartPage and
// EndPage. A result of zero or less is a failure, and no page should follow it. An abort procedure
// has to be set before this call.
QZAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi);
QZAPI int WINAPI StartPage(HDC hdc);
QZAPI int WINAPI EndPage(HDC hdc);
QZAPI int WINAPI EndDoc(HDC hdc);
QZAPI int WINAPI AbortDoc(HDC hdc);
QZAPI int WINAPI SetAbortProc(HDC hdc, ABORTPROC proc);
QZAPI int WINAPI GetDeviceCaps(HDC hdc, int index);
// Above zero is success, zero means the escape is not implemented, below zero is an error. Query
// with QUERYESCSUPPORT first to tell a missing escape from a failed one.
QZAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData);
QZAPI int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut);
QZAPI int WINAPI DrawEscape(HDC hdc, int iEscape, int cjIn, LPCSTR lpIn);
QZAPI DWORD WINAPI GetObjectType(HGDIOBJ h);
#define CreateDC CreateDCW
#define CreateIC CreateICW
#define ResetDC ResetDCW
#define StartDoc StartDocW

// ---------------------------------------------------------------- state and coordinate spaces
QZAPI int WINAPI SaveDC(HDC hdc);
// A positive number is one returned by SaveDC; a negative one counts back from the top, -1 being
// the latest save. Restoring an older state discards the ones saved after it.
QZAPI BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC);
QZAPI int WINAPI SetMapMode(HDC hdc, int iMode);
QZAPI int WINAPI GetMapMode(HDC hdc);
// Windows and viewports combine per axis as device = (logical - window origin) * viewport extent /
// window extent + viewport origin. With origins 0 and 20 and extents 1000 and 500, logical 300
// gives 300 * 500 / 1000 + 20 = 170.
QZAPI BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
QZAPI BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
QZAPI BOOL WINAPI OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
QZAPI BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
QZAPI BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE lpsz);
// Under MM_ISOTROPIC set the window extent first, since this call shrinks one axis to keep units
// square using the window extent in force. In the fixed-unit modes and MM_TEXT extents cannot be
// changed.
QZAPI BOOL WINAPI SetViewportExtEx(HDC hdc, int x, int y, LPSIZE lpsz);
QZAPI BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT lppt);
QZAPI BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT lppt);
QZAPI BOOL WINAPI GetWindowExtEx(HDC hdc, LPSIZE lpsz);
QZAPI BOOL WINAPI GetViewportExtEx(HDC hdc, LPSIZE lpsz);
// Multiplies first and then divides: 100 scaled by 3/4 becomes 75. Both divisors must be nonzero.
QZAPI BOOL WINAPI ScaleWindowExtEx(HDC hdc, int xn, int xd, int yn, int yd, LPSIZE lpsz);
QZAPI BOOL WINAPI ScaleViewportExtEx(HDC hdc, int xn, int xd, int yn, int yd, LPSIZE lpsz);
QZAPI int WINAPI SetGraphicsMode(HDC hdc, int iMode);
QZAPI int WINAPI GetGraphicsMode(HDC hdc);
// Needs GM_ADVANCED set beforehand; in GM_COMPATIBLE mode the call fails. Going back to compatible
// mode in turn requires the identity transform.
QZAPI BOOL WINAPI SetWorldTransform(HDC hdc, const XFORM* lpxf);
QZAPI BOOL WINAPI GetWorldTransform(HDC hdc, LPXFORM lpxf);
QZAPI BOOL WINAPI ModifyWorldTransform(HDC hdc, const XFORM* lpxf, DWORD mode);
QZAPI BOOL WINAPI LPtoDP(HDC hdc, LPPOINT lppt, int c);
QZAPI BOOL WINAPI DPtoLP(HDC hdc, LPPOINT lppt, int c);
QZAPI int WINAPI SetROP2(HDC hdc, int rop2);
QZAPI int WINAPI GetROP2(HDC hdc);
QZAPI int WINAPI SetBkMode(HDC hdc, int mode);
QZAPI int WINAPI GetBkMode(HDC hdc);
QZAPI COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
QZAPI COLORREF WINAPI GetBkColor(HDC hdc);
QZAPI COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
QZAPI COLORREF WINAPI GetTextColor(HDC hdc);
QZAPI UINT WINAPI SetTextAlign(HDC hdc, UINT align);
QZAPI UINT WINAPI GetTextAlign(HDC hdc);
QZAPI int WINAPI SetPolyFillMode(HDC hdc, int mode);
QZAPI int WINAPI GetPolyFillMode(HDC hdc);
QZAPI BOOL WINAPI SetMiterLimit(HDC hdc, FLOAT limit, FLOAT* old);
QZAPI BOOL WINAPI GetMiterLimit(HDC hdc, FLOAT* limit);
QZAPI BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt);
QZAPI BOOL WINAPI GetBrushOrgEx(HDC hdc, LPPOINT lppt);
QZAPI int WINAPI SetStretchBltMode(HDC hdc, int mode);
QZAPI int WINAPI GetStretchBltMode(HDC hdc);
QZAPI BOOL WINAPI SetColorAdjustment(HDC hdc, const COLORADJUSTMENT* lpca);
QZAPI BOOL WINAPI GetColorAdjustment(HDC hdc, LPCOLORADJUSTMENT lpca);
QZAPI int WINAPI SetICMMode(HDC hdc, int mode);
// Spreads the extra space over count break characters in later text output. It stays in force, so
// call it with 0, 0 before measuring or drawing unrelated text.
QZAPI BOOL WINAPI SetTextJustification(HDC hdc, int extra, int count);
QZAPI int WINAPI SetTextCharacterExtra(HDC hdc, int extra);
QZAPI int WINAPI GetTextCharacterExtra(HDC hdc);
QZAPI BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT lppt);

// ---------------------------------------------------------------- objects
QZAPI HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color);
QZAPI HPEN WINAPI CreatePenIndirect(const LOGPEN* plpen);
// Pass a count and array for PS_USERSTYLE, and 0 with null for other styles. A cosmetic pen takes
// width 1 and a solid brush.
QZAPI HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle,
                               const DWORD* pstyle);
QZAPI HBRUSH WINAPI CreateSolidBrush(COLORREF color);
QZAPI HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color);
QZAPI HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm);
QZAPI HBRUSH WINAPI CreateDIBPatternBrushPt(const VOID* lpPackedDIB, UINT iUsage);
QZAPI HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* plbrush);
QZAPI HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf);
// The sign of cHeight picks the measure: positive matches the cell height, negative matches the
// character height without internal leading, zero asks for a default. For 12 points at 96 dots per
// inch pass -(12 * 96 / 72) = -16.
QZAPI HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                               DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision,
                               DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName);
QZAPI HDC WINAPI CreateCompatibleDC(HDC hdc);
// Pass the context the bitmap should match. A new memory context holds a 1 by 1 monochrome bitmap,
// so matching that one yields a monochrome result.
QZAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
QZAPI COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
QZAPI HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const VOID* lpBits);
// With a null hSection the pixel memory belongs to the bitmap and goes with DeleteObject, so the
// pointer stored in ppvBits must not be freed or used afterwards.
QZAPI HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, VOID** ppvBits, HANDLE hSection,
                                      DWORD offset);
QZAPI BOOL WINAPI TransparentBlt(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                                 int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, UINT crTransparent);
QZAPI COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);
QZAPI BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF color);
QZAPI int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                           UINT usage);
QZAPI int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits,
                           const BITMAPINFO* lpbmi, UINT ColorUse);
QZAPI HGDIOBJ WINAPI GetStockObject(int i);
// Returns the object displaced; keep it and select it back before deleting the new one. For a
// region the result is a complexity code such as SIMPLEREGION, not a handle.
QZAPI HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
QZAPI HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type);
QZAPI BOOL WINAPI DeleteObject(HGDIOBJ ho);
// With a null buffer the result is the size needed, which matters for variable-length objects such
// as an EXTLOGPEN.
QZAPI int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);

// ---------------------------------------------------------------- palettes
typedef struct tagLOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  // First of palNumEntries entries: a full 256-entry palette takes 4 + 256 * 4 = 1028 bytes.
  PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *PLOGPALETTE, *LPLOGPALETTE;
typedef struct tagRGBTRIPLE {
  BYTE rgbtBlue;
  BYTE rgbtGreen;
  BYTE rgbtRed;
} RGBTRIPLE, *PRGBTRIPLE, *LPRGBTRIPLE;
#pragma pack(push, 2)
// Told apart from BITMAPINFOHEADER by the leading size, 12 against 40, so read that DWORD before
// any other field. Its colour table is made of 3-byte RGBTRIPLEs, and its unsigned height cannot
// express top-down rows.
typedef struct tagBITMAPCOREHEADER {
  DWORD bcSize;
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
} BITMAPCOREHEADER, *PBITMAPCOREHEADER, *LPBITMAPCOREHEADER;
#pragma pack(pop)
static_assert(sizeof(BITMAPCOREHEADER) == 12);
// A logical palette of at most 256 entries; GetObjectW answers its entry count (a WORD).
// The raster devices here are true-colour: selecting and realising a palette changes no
// colour, RealizePalette maps no entry.
QZAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* plpal);
QZAPI HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd);
QZAPI UINT WINAPI RealizePalette(HDC hdc);
QZAPI UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries);
// A plain text macro: it also renames any method called GetObject in code that includes this
// header, so declarations and callers must both see it or neither.
#define GetObject GetObjectW
#define CreateFontIndirect CreateFontIndirectW
#define CreateFont CreateFontW

// Regions and clipping.
QZAPI HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2);
QZAPI HRGN WINAPI CreateRectRgnIndirect(const RECT* lprect);
// hrgnDst must already be a valid region, because its contents are replaced and no handle is
// created. It may also be one of the sources.
QZAPI int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode);
QZAPI BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom);
QZAPI int WINAPI OffsetRgn(HRGN hrgn, int x, int y);
QZAPI int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc);
QZAPI BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y);
// Works on a copy, so the caller still owns hrgn and may delete it. A null region removes the
// clipping. Region coordinates are device units, unlike the logical ones of IntersectClipRect.
QZAPI int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn);
QZAPI int WINAPI ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode);
QZAPI int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
QZAPI int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
QZAPI int WINAPI GetClipBox(HDC hdc, LPRECT lprect);
// Does not return a region code: 1 means a clip region was copied into hrgn, 0 that there is none,
// -1 an error.
QZAPI int WINAPI GetClipRgn(HDC hdc, HRGN hrgn);

// ---------------------------------------------------------------- drawing
QZAPI BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
QZAPI BOOL WINAPI LineTo(HDC hdc, int x, int y);
QZAPI BOOL WINAPI PolylineTo(HDC hdc, const POINT* apt, DWORD cpt);
// Takes 3 points per curve, since the current position is the start. PolyBezier brings its own
// start and so takes 3n + 1: two curves are 6 points here and 7 there.
QZAPI BOOL WINAPI PolyBezierTo(HDC hdc, const POINT* apt, DWORD cpt);
QZAPI BOOL WINAPI PolyBezier(HDC hdc, const POINT* apt, DWORD cpt);
QZAPI BOOL WINAPI PolyDraw(HDC hdc, const POINT* apt, const BYTE* aj, int cpt);
QZAPI BOOL WINAPI Polyline(HDC hdc, const POINT* apt, int cpt);
QZAPI BOOL WINAPI Polygon(HDC hdc, const POINT* apt, int cpt);
QZAPI BOOL WINAPI PolyPolygon(HDC hdc, const POINT* apt, const INT* asz, int csz);
QZAPI BOOL WINAPI PolyPolyline(HDC hdc, const POINT* apt, const DWORD* asz, DWORD csz);
QZAPI BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom);
QZAPI BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom);
QZAPI BOOL WINAPI RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
// The first two points bound the full ellipse and the last two only give directions from its
// centre, so the ends need not lie on the curve. Pie and Chord read their arguments the same way.
QZAPI BOOL WINAPI Arc(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
QZAPI BOOL WINAPI Pie(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
QZAPI BOOL WINAPI Chord(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
QZAPI int WINAPI FillRect(HDC hdc, const RECT* lprc, HBRUSH hbr);
QZAPI BOOL WINAPI BeginPath(HDC hdc);
// Closes the recording begun by BeginPath; stroking, filling, clipping or GetPath need that
// finished path. Stroking, filling and clipping consume it, so use StrokeAndFillPath to do both.
QZAPI BOOL WINAPI EndPath(HDC hdc);
QZAPI BOOL WINAPI AbortPath(HDC hdc);
QZAPI BOOL WINAPI CloseFigure(HDC hdc);
QZAPI BOOL WINAPI StrokePath(HDC hdc);
QZAPI BOOL WINAPI FillPath(HDC hdc);
QZAPI BOOL WINAPI StrokeAndFillPath(HDC hdc);
QZAPI BOOL WINAPI SelectClipPath(HDC hdc, int mode);
// With cpt 0 it returns the number of points and writes nothing, so call it twice to size both
// arrays. A return of -1 is an error.
QZAPI int WINAPI GetPath(HDC hdc, LPPOINT apt, LPBYTE aj, int cpt);

// Raster.
QZAPI BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
QZAPI BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
// Extents of opposite sign between source and destination mirror the image on that axis.
QZAPI BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                             int ySrc, int wSrc, int hSrc, DWORD rop);
QZAPI int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                               int SrcWidth, int SrcHeight, const VOID* lpBits, const BITMAPINFO* lpbmi, UINT iUsage,
                               DWORD rop);
// The monochrome mask chooses for each pixel: 1 applies the foreground operation, 0 the background
// one, as packed by MAKEROP4.
QZAPI BOOL WINAPI MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
                          HBITMAP hbmMask, int xMask, int yMask, DWORD rop);
QZAPI int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                                   UINT StartScan, UINT cLines, const VOID* lpvBits, const BITMAPINFO* lpbmi,
                                   UINT ColorUse);
// Text.
QZAPI BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                              const INT* lpDx);
QZAPI BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);
QZAPI BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
QZAPI BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
QZAPI int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR lpName);
QZAPI DWORD WINAPI GetGlyphOutlineW(HDC hdc, UINT uChar, UINT fuFormat, LPGLYPHMETRICS lpgm, DWORD cjBuffer,
                                    LPVOID pvBuffer, const MAT2* lpmat2);
// Call with a null record to learn the size with the names included; sizeof does not cover them.
QZAPI UINT WINAPI GetOutlineTextMetricsW(HDC hdc, UINT cjCopy, LPOUTLINETEXTMETRICW potm);
QZAPI int WINAPI EnumFontFamiliesExW(HDC hdc, LPLOGFONTW lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam,
                                     DWORD dwFlags);
QZAPI int WINAPI EnumFontsW(HDC hdc, LPCWSTR lpLogfont, FONTENUMPROCW lpProc, LPARAM lParam);
QZAPI DWORD WINAPI GetCharacterPlacementW(HDC hdc, LPCWSTR lpString, int nCount, int nMexExtent,
                                          LPGCP_RESULTSW lpResults, DWORD dwFlags);
QZAPI DWORD WINAPI GetFontLanguageInfo(HDC hdc);
// A table of the selected font's face, by its tag as it lies in the file read as a
// little-endian DWORD ('cmap' is 0x70616D63): its size for a null buffer, else the
// bytes copied from dwOffset. GDI_ERROR for a face without that table.
QZAPI DWORD WINAPI GetFontData(HDC hdc, DWORD dwTable, DWORD dwOffset, PVOID pvBuffer, DWORD cjBuffer);
// Fonts installed for the process (a scalable font resource names a TrueType file).
QZAPI BOOL WINAPI CreateScalableFontResourceA(DWORD fdwHidden, LPCSTR lpszFont, LPCSTR lpszFile, LPCSTR lpszPath);
// Returns the number of fonts added, so zero is failure. Balance it with RemoveFontResourceA on
// the same file name.
QZAPI int WINAPI AddFontResourceA(LPCSTR lpszFilename);
QZAPI BOOL WINAPI RemoveFontResourceA(LPCSTR lpFileName);
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define GetTextMetrics GetTextMetricsW
#define GetTextFace GetTextFaceW
#define ExtTextOut ExtTextOutW
#define TextOut TextOutW

// ulMode decides how pMesh is read, as index pairs for rectangles or index triples for triangles,
// and nMesh counts those shapes. The indexes refer to pVertex, so each must be below nVertex.
QZAPI BOOL WINAPI GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh, ULONG ulMode);
