// The core's escapes: the standard printer escapes, the PostScript-driver escapes,
// the private codes the driver's own modules send (job data, watermark, origin, the
// player's job-finishing escapes, header page, host escape), and encapsulated
// PostScript through DrawEscape. Every payload is read and written within the sizes
// the caller gave.
#pragma once

#include <windows.h>
#include <winddi.h>

#include "mdlib/JobFinishingEscapes.h"

struct PsPdev;

// ---------------------------------------------------------------- standard codes
#ifndef SETCOPYCOUNT
#define SETCOPYCOUNT 17
#endif
#ifndef PASSTHROUGH
#define PASSTHROUGH 19
#endif
#ifndef GETTECHNOLOGY
#define GETTECHNOLOGY 20
#endif
#ifndef EPSPRINTING
#define EPSPRINTING 33
#endif
#ifndef POSTSCRIPT_DATA
#define POSTSCRIPT_DATA 37
#endif
#ifndef POSTSCRIPT_IGNORE
#define POSTSCRIPT_IGNORE 38
#endif
#ifndef GETDEVICEUNITS
#define GETDEVICEUNITS 42
#endif
#ifndef BEGIN_PATH
#define BEGIN_PATH 4096
#endif
#ifndef CLIP_TO_PATH
#define CLIP_TO_PATH 4097
#endif
#ifndef END_PATH
#define END_PATH 4098
#endif
#ifndef DOWNLOADHEADER
#define DOWNLOADHEADER 4111
#endif
#ifndef POSTSCRIPT_PASSTHROUGH
#define POSTSCRIPT_PASSTHROUGH 4115
#endif
#ifndef ENCAPSULATED_POSTSCRIPT
#define ENCAPSULATED_POSTSCRIPT 4116
#endif
#ifndef POSTSCRIPT_IDENTIFY
#define POSTSCRIPT_IDENTIFY 4117
#endif
#ifndef POSTSCRIPT_INJECTION
#define POSTSCRIPT_INJECTION 4118
#endif
#ifndef GET_PS_FEATURESETTING
#define GET_PS_FEATURESETTING 4121
#endif
#ifndef SPCLPASSTHROUGH2
#define SPCLPASSTHROUGH2 4568
#endif
#ifndef CLIP_SAVE
#define CLIP_SAVE 0
#define CLIP_RESTORE 1
#define CLIP_INCLUSIVE 2
#endif
#ifndef PSIDENT_GDICENTRIC
#define PSIDENT_GDICENTRIC 0
#define PSIDENT_PSCENTRIC 1
#endif

// ---------------------------------------------------------------- private codes
enum DrvPrivateEscape : ULONG {
  ESC_GET_JOB_DATA = 15000,
  // A block that is not a settings buffer of this PDEV's size, layout and model is
  // refused: reply 0 with ERROR_INVALID_DATA, and the document is aborted (nothing
  // more goes out). A sender that gets anything but 1 must abort its document: the
  // job's options, secure print among them, were not taken. A block that is taken
  // is checked and corrected by the settings library.
  ESC_SET_JOB_DATA = 15001,
  ESC_GET_JOB_DATA_SIZE = 15002,
  ESC_CANCEL_JOURNAL = 15003,
  ESC_GET_JOB_PAGE = 15004,
  ESC_WATERMARK = 15005,
  ESC_PRINTER_FONT_LIST = 15010,
  ESC_SET_ORIGIN = 15020,
  ESC_BLANK_PAGE_START = 15021,
  ESC_BLANK_PAGE_END = 15022,
  ESC_PS_COMMENT = 15023,
  ESC_COMMIT_JOB_DATA = 15030,
  ESC_SET_REDIRECT_NAME = 15031,
  ESC_HEADER_PAGE = 25089,
  ESC_HOST_ESCAPE = 30001,
  ESC_EPS_PRINTING = 32801,
};

// GET_PS_FEATURESETTING's features.
enum PsFeature : DWORD {
  FEATURESETTING_NUP = 0,
  FEATURESETTING_OUTPUT = 1,
  FEATURESETTING_PSLEVEL = 2,
  FEATURESETTING_CUSTPAPER = 3,
  FEATURESETTING_MIRROR = 4,
  FEATURESETTING_NEGATIVE = 5,
  FEATURESETTING_PROTOCOL = 6,
};

// ---------------------------------------------------------------- records
#pragma pack(push, 1)
// POSTSCRIPT_INJECTION's input header; DataBytes bytes follow it.
struct PSINJECTDATA {
  DWORD DataBytes;
  WORD InjectionPoint;
  WORD PageNumber;
};
// ENCAPSULATED_POSTSCRIPT's input header; the EPS file follows it. The points are
// device coordinates in 28.4 fixed point: the figure's upper-left, upper-right and
// lower-left corners.
struct EPSDATA {
  DWORD cbData;    // the whole block, this header included
  DWORD nVersion;  // the PostScript language level the file needs
  POINTL aptl[3];
};
#pragma pack(pop)
static_assert(sizeof(PSINJECTDATA) == 8);
static_assert(sizeof(EPSDATA) == 32);

// The frame 30001 hands to the driver instance's event hook (event 3): the escape as
// it came, and the reply the hook leaves (1 unless it says otherwise).
struct HostEscapeFrame {
  DWORD iEsc;
  DWORD cjIn;
  const void* pvIn;
  DWORD cjOut;
  void* pvOut;
  INT32 iResult;
};
inline constexpr LONG kEventHostEscape = 3;

// The injection point of SPCLPASSTHROUGH2's data: the end of the prolog.
inline constexpr DWORD kInjectionPointEndProlog = 15;

// ---------------------------------------------------------------- entries
// Slot 18: the raster-op filter sees the escape first when one is installed, else
// PsDoEscape answers it.
ULONG WINAPI PsEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
// The escape handler; -1 for a code it does not support.
INT32 PsDoEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
// The support list: fQuery TRUE answers QUERYESCSUPPORT, FALSE is the handler's gate.
BOOL QueryPsEscapeSupport(ULONG code, PsPdev* pdev, BOOL fQuery);
// Slot 19: encapsulated PostScript.
ULONG WINAPI PsDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);

// Pass-through allowed (setting fPassThrough), asked once and remembered.
BOOL IsPassThroughAllowed(PsPdev* pdev);

// The first complete "%%BoundingBox:" comment of an EPS file: four numbers, each an
// optional minus sign, digits and at most five fraction digits, separated by blanks
// and tabs. A comment whose first value is not a number (the "(atend)" form) is
// passed over and the search goes on. FALSE when the data holds no complete box.
BOOL ParseEpsBoundingBox(const BYTE* data, DWORD cb, double box[4]);
// The placement matrix (24.8 fixed point) that maps the bounding box onto the
// parallelogram of the three 28.4 points. FALSE for a box without area or a value
// that does not fit the fixed-point form.
BOOL ComputeEpsPlacement(const double box[4], const POINTL aptl[3], LONG matrix[6]);
// The first bytes of an application's PostScript block the printer must not see:
// Ctrl-D, and whole lines that begin with ESC or '@' with their CR/LF run. Returns
// how many bytes to skip; *pfEnded is set when the scan reached another byte.
DWORD SkipLeadingData(const BYTE* data, DWORD cb, BOOL* pfEnded);
// Frees the PDEV's injection list.
void FreeInjectionList(PsPdev* pdev);
