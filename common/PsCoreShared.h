// What the PostScript core shares with the modules that drive it (the graphics DLL,
// the job-finishing recorder): the head of every core PDEV, which a caller checks
// before it trusts a DHPDEV, and the layout of the core's 62-entry function table.
// Everything else of the PDEV is the core's own.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstddef>
#include <cstring>

struct DriverInstance;
typedef INT32 ConditionScript;  // a model condition script: i32 tokens
struct PsFuncTable;
struct PsPdev;

// ---------------------------------------------------------------- the PDEV head
// The signature opens the head; the core repeats it as the last word of its header.
inline constexpr char kPsPdevSignature[4] = {'X', 'J', 'Q', 0};

// The PDEV's write-device entry: (PDEV, flags, bytes, length).
typedef BOOL(WINAPI* PFN_pdlWriteDev)(PsPdev* pdev, DWORD flags, const void* data, DWORD cb);

// The PDEV's modes (iPdevMode).
inline constexpr DWORD kPdevModeCore = 0;
inline constexpr DWORD kPdevModeRecorder = 1;
inline constexpr DWORD kPdevModeReplay = 2;

// The frame of a core PDEV, in the order every module reads it.
struct PsPdevHead {
  char dwSignature[4];                 // "XJQ" and a NUL
  DriverInstance* pInstance;
  PsFuncTable* pFuncTable;
  DWORD dwSettingsOffset;              // offset of the current settings from the PDEV start
  DWORD dwPrinterBlockOffset;          // of the current settings' printer block
  DWORD cbSettings;                    // S, the size of one settings buffer
  DWORD dwPrevSettingsOffset;          // of the previous-settings copy
  INT32 pageGeometry[6];               // paper w, h, imageable w, h, left, top (device pixels)
  PFN_pdlWriteDev pfnWriteDev;
  DWORD iSheet;
  BOOL fCancelled;
  char szTitle[160];                   // ANSI text, bytes 32..126; escaped where it is written
  HANDLE hPrinter;
  void* pJfState;
  DWORD iPdevMode;
  BYTE* pSettings;                     // the current settings buffer inside the block
  SURFOBJ* psoCurrent;                 // the graphics DLL's fields
  BOOL fJobDataCommitted;
  BOOL fHookWanted[26];
};

// Whether a pointer names a PDEV head with the signature (NULL: no).
inline bool HasPdevSignature(const PsPdevHead* head) {
  return head != nullptr && std::memcmp(head->dwSignature, kPsPdevSignature, sizeof kPsPdevSignature) == 0;
}

// ---------------------------------------------------------------- the function table
// Slot 0: the driver instance first, then the eleven DrvEnablePDEV arguments.
typedef DHPDEV(WINAPI* PFN_PsEnablePDEV)(DriverInstance* instance, DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                                         HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                                         DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
// Slot 29: the core's condition-script evaluator.
typedef INT32(WINAPI* PFN_CoreEvaluateScript)(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                              BYTE* bufferB, INT32 parameter);
// Slot 49: the finishing-record check the recorder calls.
typedef LONG(WINAPI* PFN_ValidateJobFinishingSettings)(DriverInstance* instance, BYTE* settings, BYTE* record,
                                                       DWORD* pfDownloadingFont);
// Slot 50: module teardown.
typedef VOID(WINAPI* PFN_ReleaseCoreGlobals)(VOID);
// Slots 16 and 17 hold one function.
typedef BOOL(WINAPI* PFN_PsBanding)(SURFOBJ* pso, POINTL* pptl);

// The slots of the core's function table (PsFuncTable below), by the entry each holds.
enum PsFuncSlot : int {
  PSF_EnablePDEV = 0,
  PSF_ResetPDEV = 1,
  PSF_CompletePDEV = 2,
  PSF_DisablePDEV = 3,
  PSF_EnableSurface = 4,
  PSF_DisableSurface = 5,
  PSF_TextOut = 6,
  PSF_QueryFont = 7,
  PSF_QueryFontTree = 8,
  PSF_QueryFontData = 9,
  PSF_GetGlyphMode = 10,
  PSF_QueryAdvanceWidths = 11,
  PSF_StartDoc = 12,
  PSF_StartPage = 13,
  PSF_SendPage = 14,
  PSF_EndDoc = 15,
  PSF_StartBanding = 16,
  PSF_NextBand = 17,
  PSF_Escape = 18,
  PSF_DrawEscape = 19,
  PSF_RealizeBrush = 20,
  PSF_DitherColor = 21,
  PSF_BitBlt = 22,
  PSF_StretchBlt = 23,
  PSF_CopyBits = 24,
  PSF_Paint = 25,
  PSF_StrokePath = 26,
  PSF_FillPath = 27,
  PSF_StrokeAndFillPath = 28,
  PSF_CoreEvaluateScript = 29,
  PSF_FontManagement = 30,
  PSF_QuerySpoolType = 31,
  PSF_FirstReserved = 32,
  PSF_LastReserved = 48,
  PSF_ValidateJobFinishingSettings = 49,
  PSF_ReleaseCoreGlobals = 50,
  PSF_AlphaBlend = 51,
  PSF_GradientFill = 52,
  PSF_IcmCheckBitmapBits = 53,
  PSF_IcmCreateColorTransform = 54,
  PSF_IcmDeleteColorTransform = 55,
  PSF_PlgBlt = 56,
  PSF_QueryDeviceSupport = 57,
  PSF_QueryPerBandInfo = 58,
  PSF_StretchBltROP = 59,
  PSF_TransparentBlt = 60,
  PSF_Reserved61 = 61,
  PSF_Count = 62,
};

// The core's table of entry points, handed out by GetFuncTable. The graphics DLL
// builds its DRVFN list from the filled slots; the job-finishing recorder copies the
// table and writes its own entries over some slots. An empty slot holds NULL.
struct PsFuncTable {
  PFN_PsEnablePDEV pfnPsEnablePDEV;                    // 0  DrvEnablePDEV
  PFN_DrvResetPDEV pfnPsResetPDEV;                     // 1  DrvResetPDEV
  PFN_DrvCompletePDEV pfnPsCompletePDEV;               // 2  DrvCompletePDEV
  PFN_DrvDisablePDEV pfnPsDisablePDEV;                 // 3  DrvDisablePDEV
  PFN_DrvEnableSurface pfnPsEnableSurface;             // 4  DrvEnableSurface
  PFN_DrvDisableSurface pfnPsDisableSurface;           // 5  DrvDisableSurface
  PFN_DrvTextOut pfnPsTextOut;                         // 6  DrvTextOut
  PFN_DrvQueryFont pfnPsQueryFont;                     // 7  DrvQueryFont
  PFN_DrvQueryFontTree pfnPsQueryFontTree;             // 8  DrvQueryFontTree
  PFN_DrvQueryFontData pfnPsQueryFontData;             // 9  DrvQueryFontData
  PFN_DrvGetGlyphMode pfnPsGetGlyphMode;               // 10 DrvGetGlyphMode
  PFN_DrvQueryAdvanceWidths pfnPsQueryAdvanceWidths;   // 11 DrvQueryAdvanceWidths
  PFN_DrvStartDoc pfnPsStartDoc;                       // 12 DrvStartDoc
  PFN_DrvStartPage pfnPsStartPage;                     // 13 DrvStartPage
  PFN_DrvSendPage pfnPsSendPage;                       // 14 DrvSendPage
  PFN_DrvEndDoc pfnPsEndDoc;                           // 15 DrvEndDoc
  PFN_PsBanding pfnPsStartBanding;                     // 16 DrvStartBanding (PsBanding)
  PFN_PsBanding pfnPsNextBand;                         // 17 DrvNextBand (PsBanding)
  PFN_DrvEscape pfnPsEscape;                           // 18 DrvEscape
  PFN_DrvDrawEscape pfnPsDrawEscape;                   // 19 DrvDrawEscape
  PFN_DrvRealizeBrush pfnPsRealizeBrush;               // 20 DrvRealizeBrush
  PFN_DrvDitherColor pfnPsDitherColor;                 // 21 DrvDitherColor
  PFN_DrvBitBlt pfnPsBitBlt;                           // 22 DrvBitBlt
  PFN_DrvStretchBlt pfnPsStretchBlt;                   // 23 DrvStretchBlt
  PFN_DrvCopyBits pfnPsCopyBits;                       // 24 DrvCopyBits
  PFN_DrvPaint pfnPsPaint;                             // 25 DrvPaint
  PFN_DrvStrokePath pfnPsStrokePath;                   // 26 DrvStrokePath
  PFN_DrvFillPath pfnPsFillPath;                       // 27 DrvFillPath
  PFN_DrvStrokeAndFillPath pfnPsStrokeAndFillPath;     // 28 DrvStrokeAndFillPath
  PFN_CoreEvaluateScript pfnCoreEvaluateScript;        // 29 private
  PFN_DrvFontManagement pfnPsFontManagement;           // 30 DrvFontManagement
  PFN_DrvQuerySpoolType pfnPsQuerySpoolType;           // 31 DrvQuerySpoolType (empty)
  void* pReserved32[17];                               // 32-48 empty
  PFN_ValidateJobFinishingSettings pfnValidateJobFinishingSettings;  // 49 private
  PFN_ReleaseCoreGlobals pfnReleaseCoreGlobals;        // 50 private
  PFN_DrvAlphaBlend pfnPsAlphaBlend;                   // 51 DrvAlphaBlend (empty)
  PFN_DrvGradientFill pfnPsGradientFill;               // 52 DrvGradientFill
  void* pfnPsIcmCheckBitmapBits;                       // 53 DrvIcmCheckBitmapBits (empty)
  void* pfnPsIcmCreateColorTransform;                  // 54 DrvIcmCreateColorTransform (empty)
  void* pfnPsIcmDeleteColorTransform;                  // 55 DrvIcmDeleteColorTransform (empty)
  PFN_DrvPlgBlt pfnPsPlgBlt;                           // 56 DrvPlgBlt (empty)
  void* pfnPsQueryDeviceSupport;                       // 57 DrvQueryDeviceSupport (empty)
  void* pfnPsQueryPerBandInfo;                         // 58 DrvQueryPerBandInfo (empty)
  PFN_DrvStretchBltROP pfnPsStretchBltROP;             // 59 DrvStretchBltROP
  PFN_DrvTransparentBlt pfnPsTransparentBlt;           // 60 DrvTransparentBlt (empty)
  void* pReserved61;                                   // 61 private (empty)
};

inline constexpr int kPsFuncTableSlots = PSF_Count;
static_assert(sizeof(PsFuncTable) == kPsFuncTableSlots * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnPsTextOut) == PSF_TextOut * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnPsFontManagement) == PSF_FontManagement * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnCoreEvaluateScript) == PSF_CoreEvaluateScript * sizeof(void*));
static_assert(offsetof(PsFuncTable, pReserved32) == PSF_FirstReserved * sizeof(void*));
static_assert(sizeof(PsFuncTable::pReserved32) == (PSF_LastReserved - PSF_FirstReserved + 1) * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnValidateJobFinishingSettings) ==
              PSF_ValidateJobFinishingSettings * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnReleaseCoreGlobals) == PSF_ReleaseCoreGlobals * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnPsGradientFill) == PSF_GradientFill * sizeof(void*));
static_assert(offsetof(PsFuncTable, pfnPsStretchBltROP) == PSF_StretchBltROP * sizeof(void*));
static_assert(offsetof(PsFuncTable, pReserved61) == PSF_Reserved61 * sizeof(void*));

// The address in slot `slot` (0..61) of a table, or NULL.
inline void* PsFuncTableSlot(const PsFuncTable* table, int slot) {
  if (table == nullptr || slot < 0 || slot >= kPsFuncTableSlots) return nullptr;
  return reinterpret_cast<void* const*>(table)[slot];
}
