// The job-finishing recorder QZ2PS3J: it takes over a core PDEV whose job needs the
// journal player and writes every DDI call on it into the job journal instead of
// letting the core render it. This header holds the recorder's PDEV state and the
// functions its parts share.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <vector>

#include "JobFinishingSettings.h"
#include "JournalFormat.h"
#include "JournalWriter.h"
#include "PsCoreShared.h"
#include "mdlib/DriverInstance.h"

namespace recorder {

// ---------------------------------------------------------------- the recorder's table
inline constexpr int kJfFuncTableSlots = 37;
struct JfFuncTable {
  void* apfn[kJfFuncTableSlots];
};
extern const JfFuncTable g_JfFuncTable;

// State flags.
inline constexpr DWORD kJfHeaderWritten = 0x01;
inline constexpr DWORD kJfDocumentRefused = 0x02;

// Escape codes the recorder answers or records.
enum JfEscape : ULONG {
  JESC_QUERYESCSUPPORT = 8,
  JESC_SETCOPYCOUNT = 17,
  JESC_PASSTHROUGH = 19,
  JESC_GETTECHNOLOGY = 20,
  JESC_EPSPRINTING = 33,
  JESC_POSTSCRIPT_DATA = 37,
  JESC_POSTSCRIPT_IGNORE = 38,
  JESC_DOWNLOADFACE = 514,
  JESC_BEGIN_PATH = 4096,
  JESC_CLIP_TO_PATH = 4097,
  JESC_END_PATH = 4098,
  JESC_DOWNLOADHEADER = 4111,
  JESC_POSTSCRIPT_PASSTHROUGH = 4115,
  JESC_ENCAPSULATED_POSTSCRIPT = 4116,  // DrawEscape's EPS figure
  JESC_POSTSCRIPT_IDENTIFY = 4117,
  JESC_GET_PS_FEATURESETTING = 4121,
  JESC_SPCLPASSTHROUGH2 = 4568,
  JESC_GET_SETTINGS = 15000,
  JESC_SET_SETTINGS = 15001,
  JESC_SETTINGS_SIZE = 15002,
  JESC_CANCEL = 15003,
  JESC_PHYSICAL_PAGE = 15004,
  JESC_RECORD12 = 15005,
  JESC_PRINTER_FONT_LIST = 15010,
  JESC_GET_JOURNAL_PATH = 15220,
  JESC_SET_JOURNAL_PATH = 15221,
  JESC_GET_OUTPUT_NAME = 15222,
  JESC_SET_OUTPUT_NAME = 15223,
  JESC_GET_DOCUMENT_NAME = 15224,
  JESC_SET_DOCUMENT_NAME = 15225,
  JESC_GET_PRINTER_NAME = 15227,
  JESC_SET_PRINTER_NAME = 15228,
  JESC_START_PAGE = 15230,
  JESC_SEND_PAGE = 15231,
  JESC_FILE_MODE = 15233,
  JESC_CORE_DIRECT = 30001,
  JESC_BOOLEAN_QUERY = 32801,
};

// The 70-byte entries of the printer font list.
inline constexpr DWORD kFontListEntrySize = 70;
// Longest name the journal keeps of a font (its length is one byte).
inline constexpr DWORD kMaxFontNameChars = 255;

struct JfQueuedEscape {
  WORD wCode;
  DWORD fRaw;
  std::vector<BYTE> data;
};

struct JfPageNode {
  journal::JournalPageRecord record;
  std::vector<BYTE> devmode;  // the DEVMODE that changed before this page, or empty
};

struct JfColorTable {
  DWORD dwSum;
  DWORD dwId;
  WORD wCount;  // the kind: entries, or 3 for masks
  DWORD fMasks;
  std::vector<DWORD> entries;
};

struct JfTrueTypeFile {
  ULONG_PTR iTTUniq;
  DWORD dwId;
};

// One per journalled PDEV.
struct JfPdevState {
  PsFuncTable merged;  // the core's table with the recorder's entries over it
  DWORD dwFlags;
  journal::JournalWriterState w;  // error latch, running count, buffer, memory mode, file
  DWORD dwDocumentStamp;          // raised at every document start; never repeats for this state
  std::vector<BYTE> journalPath, outputName, documentName, printerName;
  std::vector<BYTE> printerFonts;  // whole 70-byte entries
  DWORD fDownloadAll;
  std::vector<JfTrueTypeFile> trueTypeFiles;
  std::vector<JfColorTable> colorTables;  // of the current page
  BOOL fInstanceAnswersCodes;
  std::vector<BYTE> codeBuffer;
  BYTE cCodeCapacity;
  // Pages.
  BOOL fPageOpen;
  DWORD cPages;
  std::vector<BYTE> pendingDevmode;
  std::vector<JfPageNode> pages;
  journal::JobFinishingSettings settings;
  DWORD fNoInstanceAnswer;
  DWORD dwPhysicalPage, dwJobPage, dwInstructionPage;
  std::vector<JfQueuedEscape> queued;
  DWORD cbQueued;
  DWORD iSurfaceFormat;  // BMF_1BPP or BMF_24BPP
  BOOL fPaletteMode;
  DWORD adwPalette[2];
  std::vector<BYTE> recordBuffer;
  HSURF hsurf;
  HDEV hdev;
  std::vector<journal::JournalInsertEntry> inserts;
  BOOL fCaptureArmed, fCaptureCaught;
  DWORD dwCapturedColor;
  DriverInstance* pInstance;
  PsPdevHead* pPdev;
};

// ---------------------------------------------------------------- shared helpers
inline JfPdevState* StateOf(PsPdevHead* pdev) {
  return pdev ? static_cast<JfPdevState*>(pdev->pJfState) : nullptr;
}
PsPdevHead* PdevOfSurface(SURFOBJ* pso);
// The state of a surface's PDEV when it may record (a state without a latched error).
JfPdevState* RecordingState(SURFOBJ* pso);
inline PsFuncTable* CoreTable(const JfPdevState* s) { return s->pInstance ? s->pInstance->pCoreTable : nullptr; }
DEVMODEW* CurrentDevmode(PsPdevHead* pdev);
DWORD DevmodeBytes(const DEVMODEW* dm);
SessionSettingsBlock* Session(PsPdevHead* pdev);
LONG JobQuery(JfPdevState* s, LONG kind, void* answer);
journal::JfSettingsHost SettingsHost(PsPdevHead* pdev);
DWORD PaletteColor(const JfPdevState* s, DWORD value);

// Writing.
DWORD Write(JfPdevState* s, const void* data, DWORD length);
DWORD WriteOpcode(JfPdevState* s, BYTE type);
DWORD WriteU16(JfPdevState* s, WORD v);
DWORD WriteU32(JfPdevState* s, DWORD v);
DWORD Latch(JfPdevState* s, DWORD error);

// Documents and pages.
void BeginJournalDocument(JfPdevState* s);
BOOL StartJournalPage(PsPdevHead* pdev, DWORD headerFlag);
DWORD OpenPageNode(JfPdevState* s);
BOOL ClosePage(JfPdevState* s);
void WriteCounters(JfPdevState* s);
void FreePageList(JfPdevState* s);
void SetReplayMarker(BYTE* devmode, DWORD size);
BOOL WINAPI JfStartDoc(SURFOBJ* pso, LPWSTR docName, DWORD jobId);
BOOL WINAPI JfStartPage(SURFOBJ* pso);
BOOL WINAPI JfSendPage(SURFOBJ* pso);
BOOL WINAPI JfEndDoc(SURFOBJ* pso, FLONG fl);

// Escapes.
void RecordEscape(JfPdevState* s, WORD code, const void* data, DWORD length, BOOL raw);
void FreeQueuedEscapes(JfPdevState* s);
ULONG WINAPI JfEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG WINAPI JfDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);

// Blits, brushes and pens.
void FreePageColorTables(JfPdevState* s);
DWORD RecordBrush(JfPdevState* s, BRUSHOBJ* pbo, DWORD* id);
DWORD RecordPen(JfPdevState* s, BRUSHOBJ* pbo, LINEATTRS* la, XFORMOBJ* pxo, DWORD* id);
DWORD BrushColor(JfPdevState* s, BRUSHOBJ* pbo);
BOOL WINAPI JfBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                     ROP4);
BOOL WINAPI JfStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                         POINTL*, ULONG);
BOOL WINAPI JfStretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*,
                            RECTL*, POINTL*, ULONG, BRUSHOBJ*, DWORD);
BOOL WINAPI JfCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*);
BOOL WINAPI JfPaint(SURFOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX);
BOOL WINAPI JfRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG);
ULONG WINAPI JfDitherColor(DHPDEV, ULONG, ULONG, ULONG*);

// Paths, clips and gradients.
DWORD RecordClip(JfPdevState* s, CLIPOBJ* pco, DWORD* id);
BOOL ClipBounds(CLIPOBJ* pco, RECTL* bounds);
BOOL IntersectRects(RECTL* out, const RECTL& a, const RECTL& b);
DWORD CodePath(JfPdevState* s, PATHOBJ* ppo, const PATHDATA* one);
BOOL WINAPI JfStrokePath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX);
BOOL WINAPI JfFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG);
BOOL WINAPI JfStrokeAndFillPath(SURFOBJ*, PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*, MIX,
                                FLONG);
BOOL WINAPI JfGradientFill(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*, ULONG);

// Escape 15221: whether the bytes name a journal file the recorder may create.
bool IsAcceptableJournalPath(const BYTE* data, size_t length);

// Text and fonts.
void SetPrinterFontList(JfPdevState* s, const BYTE* data, DWORD length);
BOOL WINAPI JfTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX);
ULONG WINAPI JfFontManagement(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);

// The PDEV side.
DHPDEV WINAPI JfEnablePDEV(DriverInstance* instance, DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                           HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi,
                           HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
BOOL WINAPI JfResetPDEV(DHPDEV oldPdev, DHPDEV newPdev);
VOID WINAPI JfDisablePDEV(DHPDEV dhpdev);
VOID WINAPI JfDisableDriver(VOID);
void* WINAPI GetJfFuncTable();
BOOL WINAPI jfWriteDev(PsPdev* pdev, DWORD flags, const void* data, DWORD cb);

}  // namespace recorder
