// The PDEV life cycle: PsEnablePDEV and its teardown, PsCompletePDEV, the surface
// entries, PsResetPDEV, PsDisablePDEV and PsBanding.
#include "PdevLifecycle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CoreGlobals.h"
#include "CoreSeams.h"
#include "FontDownload.h"
#include "DeviceFonts.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "Escapes.h"
#include "GradientFill.h"
#include "TextOut.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"
#include "SpoolPlugin.h"
#include "SpoolStream.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstance.h"

namespace {

// Builds the record that stands behind a printer device context, gives it a surface, moves a
// running job to a new record and tears it down. PsEnablePDEV lays header and settings out in one
// block and fills it in a fixed order, since geometry needs the settings and the resolution, and
// the font arrays need the font count. PsCompletePDEV then stores the engine's handle that
// PsEnableSurface requires. PsResetPDEV hands job state over mostly by exchange, so that each
// record can later be destroyed on its own. Failed enables and PsDisablePDEV both end in
// DestroyPdev.
constexpr DWORD kPdevHeaderBytes = (sizeof(PsPdev) + 15) & ~DWORD(15);
constexpr DWORD kTextCaps = 0x19F7;
constexpr FLONG kSurfaceHooks = 0x224EB;

const DEVMODEW* Devmode(const PsPdev* pdev) { return reinterpret_cast<const DEVMODEW*>(pdev->pSettings); }

// A scale of zero or less counts as 100 percent, which also keeps it usable as a divisor in
// FillGdiInfo.
INT32 DevmodeScale(const PsPdev* pdev) {
  const INT32 scale = Devmode(pdev)->dmScale;
  return scale > 0 ? scale : 100;
}

BYTE Clamp(INT32 v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

// Copies the job's counters into a settings block, so that code reading the settings sees the same
// numbers. PsResetPDEV calls it after it has exchanged the counters.
void WriteCountersToSettings(PsPdev* pdev, BYTE* settings) {
  DriverInstance* in = pdev->pInstance;
  const DWORD* c = pdev->adwJobCounters;
  SetInstructionPageNumber(in, settings, c[JFC_InstructionPage]);
  SetInsertedBlankPage(in, settings, c[JFC_InsertedBlankPage]);
  SetCopyNumber(in, settings, c[JFC_CopyNumber]);
  SetTotalJobPages(in, settings, c[JFC_TotalJobPages]);
  SetTotalPhysicalPages(in, settings, c[JFC_TotalPhysicalPages]);
  SetPhysicalPageNumber(in, settings, c[JFC_PhysicalPage]);
  SetJobPageNumber(in, settings, c[JFC_JobPage]);
  SetRepeatNumber(in, settings, 1);
}

// Exchanging rather than copying leaves each pointer with one owner, so neither PDEV's teardown
// frees what the other holds.
template <typename T>
void Swap(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

// Steps 3 to 5 of the enable: the printer block, the document defaults, the merge.
void LoadSettings(PsPdev* pdev, DEVMODEW* pdm) {
  DriverInstance* in = pdev->pInstance;
  BYTE* settings = pdev->pSettings;
  // The printer block lies between the two offsets. PsEnablePDEV has checked that the first is
  // below the second, so the unsigned difference cannot wrap.
  const DWORD cbPrinterBlock = in->dwOffsetSS - in->dwOffsetPS;
  // A fresh printer has no printer block stored; then, or when what is stored is not
  // a block of this model's size, the block comes from the instance's defaults.
  bool stored = false;
  DWORD cbStored = 0;
  // The first call passes no buffer and asks only for the size. The data is read only when that
  // size fits exactly, and the size is compared again after the read.
  if (in->pfnReadPrinterSettingsData != nullptr &&
      in->pfnReadPrinterSettingsData(pdev->hPrinter, &cbStored, nullptr, 0) && cbStored == cbPrinterBlock) {
    stored = in->pfnReadPrinterSettingsData(pdev->hPrinter, &cbStored, settings + in->dwOffsetPS, cbPrinterBlock) &&
             cbStored == cbPrinterBlock;
  }
  // Replaces the whole block, including whatever a failed read may have left in it.
  if (!stored) std::memcpy(settings + in->dwOffsetPS, in->pDefaultSettings + in->dwOffsetPS, cbPrinterBlock);

  // The defaults state the size of their document part. A size of zero or less, or one reaching
  // beyond the printer block's offset, falls back to that offset, so the copy cannot overwrite the
  // printer block just loaded.
  INT32 cbDevmode = reinterpret_cast<const DocumentSettingsBlock*>(in->pDefaultSettings)->iPublicDevmodeSize;
  if (cbDevmode <= 0 || static_cast<DWORD>(cbDevmode) > in->dwOffsetPS) cbDevmode = static_cast<INT32>(in->dwOffsetPS);
  std::memcpy(settings, in->pDefaultSettings, static_cast<size_t>(cbDevmode));

  SetJobPrinterHandle(in, settings, HandleToUlong(pdev->hPrinter));
  // The hook runs on defaults plus printer block, before the job's DEVMODE is merged over them.
  if (in->pfnOnSettingsLoaded) in->pfnOnSettingsLoaded(in, settings);
  // Without a DEVMODE the defaults are merged instead, so the merge step runs in both cases.
  if (pdm != nullptr)
    in->pfnMergeDevmode(in, settings, pdm, AssumedDevmodeSize(in, pdm));
  else
    in->pfnMergeDevmode(in, settings, reinterpret_cast<const DEVMODEW*>(in->pDefaultSettings), in->dwOffsetPS);
  // Comes last because it has to work from the merged values.
  in->pfnUpdatePrivateDevmode(in, settings);
}

BOOL AllocateFontBits(PsPdev* pdev) {
  // One bit for each font in 32-bit words: 33 fonts need 2 words. No fonts still take 1 word, so
  // that both arrays exist after a successful enable.
  const DWORD words = std::max<DWORD>(1, (pdev->fonts.cFonts + 31) / 32);
  for (DWORD** bits : {&pdev->fonts.pUsedFontBits, &pdev->fonts.pDownloadedFontBits}) {
    *bits = static_cast<DWORD*>(DrvHeapAllocZeroed(words * sizeof(DWORD)));
    // What was already allocated stays in the PDEV, where DestroyPdev frees it.
    if (*bits == nullptr) return FALSE;
  }
  if (pdev->fonts.cFonts != 0) {
    // The device fonts, then one 24-byte record for each further font number.
    constexpr DWORD kFontEntryBytes = 24;
    pdev->fonts.pFontEntries = static_cast<BYTE*>(DrvHeapAllocZeroed(SIZE_T(pdev->fonts.cFonts) * kFontEntryBytes));
    if (pdev->fonts.pFontEntries == nullptr) return FALSE;
  }
  return TRUE;
}

// Only an answer of exactly 1 counts as yes; an instance without a hook answers no.
bool AskEvent(PsPdev* pdev, LONG event, void* frame) {
  DriverInstance* in = pdev->pInstance;
  return in->pfnEventHook != nullptr && in->pfnEventHook(in, pdev, 0, event, frame, 0) == 1;
}

}  // namespace

// ---------------------------------------------------------------- units
BOOL IsEpsMode(const PsPdev* pdev) {
  // A set injection mark switches the EPS units off even though the job flag stays.
  return (pdev->dwJobFlags & kJobFlagEpsPrinting) != 0 && pdev->wrapper.fInjectionMark == 0;
}

// Never returns 0, so the conversions below can divide by it. In EPS mode a pixel is a point, 1/72
// inch.
INT32 EffectiveResolution(const PsPdev* pdev) {
  if (IsEpsMode(pdev)) return 72;
  return pdev->wResolution != 0 ? pdev->wResolution : 72;
}

// MulDiv multiplies in 64 bits and rounds to the nearest value, so large coordinates do not
// overflow on the way.
INT32 UnitsToPixels(const PsPdev* pdev, INT32 units) { return MulDiv(units, EffectiveResolution(pdev), kUnitsPerInch); }
// An inch is 25400 micrometres, and the result does not depend on the resolution.
INT32 UnitsToMicrometres(INT32 units) { return MulDiv(units, 25400, kUnitsPerInch); }
INT32 PixelsToUnits(const PsPdev* pdev, INT32 pixels) {
  return MulDiv(pixels, kUnitsPerInch, EffectiveResolution(pdev));
}

// ---------------------------------------------------------------- enable steps
void RunPageGeometry(PsPdev* pdev) {
  INT32 g[6] = {};
  INT32 u = 0;
  // g receives paper width and height, printable width and height, then the left and top offsets,
  // in dots of u per inch. On failure the sizes become 0 and u any usable divisor;
  // CheckDeviceGeometry later rejects the zeros.
  if (!PsGetPaperGeometry(pdev, pdev->pSettings, g, &u) || u <= 0) {
    std::memset(g, 0, sizeof g);
    u = 300;
  }
  // Words 24..29: imageable left, top, width, height, paper width, height.
  const INT32 order[6] = {g[4], g[5], g[2], g[3], g[0], g[1]};
  for (int i = 0; i < 6; ++i) pdev->page.adwDefaultPageState[24 + i] = static_cast<DWORD>(MulDiv(order[i], kUnitsPerInch, u));
  const INT32 r = EffectiveResolution(pdev);
  for (int i = 0; i < 6; ++i) {
    // Converts to device pixels with rounding, in 64 bits: 2550 dots at 300 per inch become 5100
    // at 600.
    const LONGLONG v = (LONGLONG(g[i]) * r + u / 2) / u;
    pdev->pageGeometry[i] = static_cast<INT32>(v);
  }
  // Copied before the swap below, so the default state keeps the unrotated page.
  std::memcpy(pdev->page.adwCurrentPageState, pdev->page.adwDefaultPageState, sizeof pdev->page.adwCurrentPageState);
  // Any orientation other than 0 exchanges each horizontal value with its vertical partner in the
  // current state. pageGeometry stays unrotated.
  if (PsGetOrientation(pdev) != 0) {
    DWORD* s = pdev->page.adwCurrentPageState;
    Swap(s[24], s[25]);
    Swap(s[26], s[27]);
    Swap(s[28], s[29]);
  }
}

void BuildAdjustCurves(PsPdev* pdev) {
  pdev->colour.fAdjustCurves = 0;
  // Runs before the early returns, so the grey weights are set even when no curve is needed.
  PsInitGreyWeights(pdev);
  if (PsGetColourAtDriver(pdev) == 0) return;
  const INT32 levels[3] = {PsGetColourAdjustment(pdev, SID_iRedLevel), PsGetColourAdjustment(pdev, SID_iGreenLevel),
                           PsGetColourAdjustment(pdev, SID_iBlueLevel)};
  const INT32 contrast = PsGetColourAdjustment(pdev, SID_iContrast);
  const INT32 bright = PsGetColourAdjustment(pdev, SID_iBright);
  // With all five settings at 0 the curves would change nothing, so the flag stays 0 and the
  // tables are left unfilled.
  if (levels[0] == 0 && levels[1] == 0 && levels[2] == 0 && contrast == 0 && bright == 0) return;
  pdev->colour.fAdjustCurves = 1;
  BYTE* curves[3] = {pdev->colour.abRedCurve, pdev->colour.abGreenCurve, pdev->colour.abBlueCurve};
  // Starts from the identity; each later step works on the clamped result of the one before, so
  // their order affects the outcome.
  for (BYTE* c : curves)
    for (int i = 0; i < 256; ++i) c[i] = static_cast<BYTE>(i);
  // A level is a percentage of 256 added to its own channel: 10 adds 25, so 100 becomes 125 and
  // 240 stops at 255.
  for (int k = 0; k < 3; ++k)
    if (levels[k] != 0)
      for (int i = 0; i < 256; ++i) curves[k][i] = Clamp(curves[k][i] + levels[k] * 256 / 100);
  // Contrast moves values away from 127, or towards it when negative: at 20, 227 becomes 247, 27
  // becomes 7 and 127 stays.
  if (contrast != 0)
    for (BYTE* c : curves)
      for (int i = 0; i < 256; ++i) c[i] = Clamp(c[i] - (127 - c[i]) * contrast / 100);
  // Brightness shifts all three channels by the same amount, computed like a level.
  if (bright != 0)
    for (BYTE* c : curves)
      for (int i = 0; i < 256; ++i) c[i] = Clamp(c[i] + bright * 256 / 100);
}

// A job whose DEVMODE asks for every TrueType face to be downloaded (DMTT_DOWNLOAD, as
// the settings publish "Use Printer Fonts for all TrueType Fonts" turned off, also for
// a job played from a journal) prints no TrueType face in a printer font, whatever the
// printer's own setting says.
void ApplyTrueTypeOption(PsPdev* pdev, const DEVMODEW* pdm) {
  // An older or shorter DEVMODE may end before dmTTOption, so the field is read only when the
  // structure covers it completely.
  if (pdm == nullptr || AssumedDevmodeSize(pdev->pInstance, pdm) < offsetof(DEVMODEW, dmTTOption) + sizeof(WORD))
    return;
  // This can only turn printer fonts off; any other option leaves the setting as loaded.
  if ((pdm->dmFields & DM_TTOPTION) && pdm->dmTTOption == DMTT_DOWNLOAD) PsSetUsePrinterFonts(pdev, 0);
}

void ApplyFontDownloadJob(PsPdev* pdev) {
  // 0 keeps what is set, 2 turns printer fonts off and any other value turns them on. PsEnablePDEV
  // calls this after ApplyTrueTypeOption, so a nonzero value here has the last word.
  const INT32 downloading = PsGetDownloadingFont(pdev);
  if (downloading == 0) return;
  PsSetUsePrinterFonts(pdev, downloading == 2 ? 0 : 1);
}

// Tests the paper size only. It fails when RunPageGeometry found no geometry and stored zeros.
BOOL CheckDeviceGeometry(PsPdev* pdev) { return pdev->pageGeometry[0] > 0 && pdev->pageGeometry[1] > 0; }

void FillGdiInfo(PsPdev* pdev, ULONG cjCaps, ULONG* pdevcaps) {
  GDIINFO gi;
  std::memset(&gi, 0, sizeof gi);
  const INT32 r = EffectiveResolution(pdev);
  const INT32 scale = DevmodeScale(pdev);
  const INT32* g = pdev->pageGeometry;
  const bool colour = PsIsColourDevmode(pdev) != 0;
  gi.ulVersion = 0x400;
  gi.ulTechnology = DT_RASPRINTER;
  // The drawable size is the printable area: the page transform puts the drawing's
  // origin at the printable corner, so an application that lays out to the whole
  // paper would run off the sheet. Its size in micrometres keeps the same scale.
  gi.ulHorzSize = static_cast<ULONG>(-MulDiv(UnitsToMicrometres(PixelsToUnits(pdev, g[2])), 100, scale));
  // A negative size tells GDI that the unit is micrometres. The job's scale shrinks it: 4800
  // pixels at 600 dpi are 203200 micrometres, reported as 101600 at 200 percent. That agrees with
  // the logical resolution of 1200.
  gi.ulVertSize = static_cast<ULONG>(-MulDiv(UnitsToMicrometres(PixelsToUnits(pdev, g[3])), 100, scale));
  gi.ulHorzRes = static_cast<ULONG>(g[2]);
  gi.ulVertRes = static_cast<ULONG>(g[3]);
  // Must agree with the format PsEnableSurface chooses: one bit only for a monochrome job that
  // leaves halftoning to the system.
  gi.cBitsPixel = colour || PsGetUseSystemHalftoning(pdev) == 0 ? 24 : 1;
  gi.cPlanes = 1;
  gi.ulNumColors = 8;
  gi.ulLogPixelsX = gi.ulLogPixelsY = static_cast<ULONG>(pdev->iLogicalResolution);
  gi.flTextCaps = kTextCaps;
  gi.ulAspectX = gi.ulAspectY = static_cast<ULONG>(r);
  // The diagonal is the resolution times the square root of two, in integers: 600 gives 848.
  gi.ulAspectXY = static_cast<ULONG>(r * 1414 / 1000);
  gi.xStyleStep = gi.yStyleStep = 1;
  gi.denStyleStep = r / 25;
  // Offset and size describe the whole sheet, while the resolutions above cover only its printable
  // part.
  gi.ptlPhysOffset = {g[4], g[5]};
  gi.szlPhysSize = {g[0], g[1]};
  const auto* ht = reinterpret_cast<const DEVHTINFO*>(PsGetDevHTInfoPtr(pdev));
  if (ht != nullptr) {
    gi.ciDevice = ht->ColorInfo;
    // The halftone record comes with the stored settings: any value, no overflow.
    const int64_t pels = int64_t(scale) * static_cast<INT32>(ht->DevPelsDPI) / 100;
    gi.ulDevicePelsDPI = static_cast<ULONG>(std::clamp<int64_t>(pels, 0, 0xFFFFFFFF));
  }
  const INT32 res = r;  // both resolutions are the device resolution
  // Finer devices get a larger halftone pattern: 600 is below 900 and gives 7.
  gi.ulHTPatternSize = res < 180 ? 3 : res < 400 ? 5 : res < 900 ? 7 : res < 1200 ? 9 : res < 1800 ? 11
                                 : res < 2400 ? 13 : 15;
  gi.ulPrimaryOrder = PRIMARY_ORDER_CBA;
  gi.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  const bool colourHalftone = Devmode(pdev)->dmColor == DMCOLOR_COLOR && PsGetColourModel(pdev) == 0;
  gi.ulHTOutputFormat = colourHalftone ? HT_FORMAT_4BPP : HT_FORMAT_1BPP;
  // PsEnableSurface reads this mode later to decide whether the surface needs a buffer, so the
  // surface record has to exist before this method runs.
  if (pdev->pSurfaceRecord) pdev->pSurfaceRecord->dwMode = colourHalftone ? kSurfaceModeColour : kSurfaceModeMono;
  // The caller may know a shorter structure, so no more is copied than it has room for.
  if (pdevcaps != nullptr) std::memcpy(pdevcaps, &gi, std::min<size_t>({cjCaps, kGdiInfoBytes, sizeof gi}));
}

BOOL FillDevInfo(PsPdev* pdev, ULONG cjDevInfo, DEVINFO* pdi) {
  DEVINFO di;
  std::memset(&di, 0, sizeof di);
  di.flGraphicsCaps = GCAPS_BEZIERS | GCAPS_GEOMETRICWIDE | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HALFTONE |
                      GCAPS_OPAQUERECT | GCAPS_ARBRUSHOPAQUE | GCAPS_ARBRUSHTEXT | GCAPS_DONTJOURNAL;
  if (PsGetSubstituteFonts(pdev) != 0) di.flGraphicsCaps |= GCAPS_SCREENPRECISION;
  // Without device fonts the three default fonts stay zeroed.
  if (pdev->fonts.cDeviceFonts != 0) {
    LOGFONTW& lf = di.lfDefaultFont;
    const UINT acp = GetACP();
    // The code pages of Japanese, Simplified Chinese, Korean and Traditional Chinese. For these
    // the default font is chosen by character set and its face name stays empty.
    const bool cjk = acp == 932 || acp == 936 || acp == 949 || acp == 950;
    if (cjk) {
      CHARSETINFO csi{};
      DWORD cp = acp;
      // With TCI_SRCCODEPAGE the function expects the code page number itself in the pointer
      // argument, hence the cast. If the lookup fails, character set 0 is used.
      lf.lfCharSet = TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<ULONG_PTR>(cp)), &csi,
                                          TCI_SRCCODEPAGE)
                         ? static_cast<BYTE>(csi.ciCharset)
                         : 0;
    } else {
      std::memcpy(lf.lfFaceName, u"Courier", sizeof u"Courier");
    }
    // Ten points in device pixels, rounded: at 600 dpi (6000 + 36) / 72 is 83. The minus sign asks
    // for character height rather than cell height.
    lf.lfHeight = -((10 * EffectiveResolution(pdev) + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    di.lfAnsiVarFont = lf;
    // The record is a copy of the default font, so its face name is cleared before the new one is
    // written.
    std::memset(di.lfAnsiVarFont.lfFaceName, 0, sizeof di.lfAnsiVarFont.lfFaceName);
    std::memcpy(di.lfAnsiVarFont.lfFaceName, u"Helvetica", sizeof u"Helvetica");
    di.lfAnsiVarFont.lfPitchAndFamily = FF_SWISS | VARIABLE_PITCH;
    di.lfAnsiFixFont = lf;
    std::memset(di.lfAnsiFixFont.lfFaceName, 0, sizeof di.lfAnsiFixFont.lfFaceName);
    std::memcpy(di.lfAnsiFixFont.lfFaceName, u"Courier", sizeof u"Courier");
    di.lfAnsiFixFont.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    // These two name Latin faces, so they do not keep the East Asian character set they copied.
    if (cjk) di.lfAnsiVarFont.lfCharSet = di.lfAnsiFixFont.lfCharSet = 0;
  }
  di.cFonts = pdev->fonts.cDeviceFonts;
  // AllocateFontBits sizes its arrays by this count and so has to run after this method.
  pdev->fonts.cFonts = di.cFonts;
  // A palette from an earlier call is released before its handle is replaced.
  if (pdev->hpalDefault != nullptr) EngDeletePalette(pdev->hpalDefault);
  pdev->hpalDefault = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  if (pdev->hpalDefault == nullptr) return FALSE;
  di.hpalDefault = pdev->hpalDefault;
  di.iDitherFormat = BMF_24BPP;
  if (pdi != nullptr) std::memcpy(pdi, &di, std::min<size_t>(cjDevInfo, sizeof di));
  return TRUE;
}

// ---------------------------------------------------------------- helpers
void ResetPageOrigin(PsPdev* pdev) {
  // Only forgets the origin and writes no PostScript. A translation still in force has to be taken
  // back through SetPageOrigin.
  pdev->page.iOriginX = pdev->page.iOriginY = 0;
  pdev->page.fOriginTranslated = 0;
  pdev->page.fOriginValid = 0;
}

BOOL IsPageOriginZero(const PsPdev* pdev) {
  return !pdev->page.fOriginTranslated && pdev->page.iOriginX == 0 && pdev->page.iOriginY == 0;
}

BOOL SetPageOrigin(PsPdev* pdev, INT32 x, INT32 y) {
  if (pdev == nullptr) return FALSE;
  // FALSE also means that the origin was already there and nothing was written, so it is not
  // purely an error.
  if (x == pdev->page.iOriginX && y == pdev->page.iOriginY) return FALSE;
  // The origin is taken back with its opposite: one that has none in 32 bits is
  // refused, and the page keeps the origin it has.
  if (x == INT32_MIN || y == INT32_MIN) return FALSE;
  // The 72-dpi EPS mode is suspended while the translation is written.
  const DWORD epsFlag = pdev->dwJobFlags & kJobFlagEpsPrinting;
  pdev->dwJobFlags &= ~kJobFlagEpsPrinting;
  // The old translation is taken back before a new one starts, so offsets do not add up. Going
  // from (100,50) to (0,0) writes "-100 -50 translate" and then starts no new one.
  if (pdev->page.fOriginTranslated) {
    PsWriteString(pdev, "matrix initmatrix\n", kDataKindKeep);
    WritePageTransform(pdev);
    PsPrintf(pdev, "%d %d translate\n", -pdev->page.iOriginX, -pdev->page.iOriginY);
    RestoreStateForOrigin(pdev);
    pdev->page.fOriginTranslated = 0;
  }
  if (x != 0 || y != 0) {
    // The state is saved before the translation, to pair with the RestoreStateForOrigin of the
    // next change.
    SaveStateForOrigin(pdev);
    PsWriteString(pdev, "matrix initmatrix\n", kDataKindKeep);
    WritePageTransform(pdev);
    PsPrintf(pdev, "%d %d translate\n", x, y);
    pdev->page.fOriginTranslated = 1;
  }
  pdev->page.iOriginX = x;
  pdev->page.iOriginY = y;
  pdev->page.fOriginValid = 1;
  // Puts the flag back only if it was set on entry. The early returns stand before the point where
  // it is cleared, so they cannot lose it.
  pdev->dwJobFlags |= epsFlag;
  return TRUE;
}

BOOL CopyWideString(const WCHAR* source, WCHAR** copy) {
  if (source == nullptr || copy == nullptr) return FALSE;
  size_t n = 0;
  while (source[n] != 0) ++n;
  // Leaves room for the terminator. The copy belongs to the caller and comes from the driver heap;
  // on failure *copy is not touched.
  auto* p = static_cast<WCHAR*>(DrvHeapAlloc((n + 1) * sizeof(WCHAR)));
  if (p == nullptr) return FALSE;
  std::memcpy(p, source, n * sizeof(WCHAR));
  p[n] = 0;
  *copy = p;
  return TRUE;
}

void MarkJobAborted(PsPdev* pdev) {
  if (pdev) pdev->dwJobFlags |= kJobFlagAborted;
}

BOOL IsDbcsFont(const IFIMETRICS* pifi) {
  if (pifi == nullptr) return FALSE;
  auto dbcs = [](BYTE cs) {
    return cs == SHIFTJIS_CHARSET || cs == HANGEUL_CHARSET || cs == GB2312_CHARSET || cs == CHINESEBIG5_CHARSET;
  };
  if (dbcs(pifi->jWinCharSet)) return TRUE;
  // The character-set list lies inside the record and ends with DEFAULT_CHARSET.
  if (pifi->dpCharSets >= static_cast<PTRDIFF>(sizeof(IFIMETRICS))) {
    // dpCharSets is a byte offset from the start of the record, and one that points inside the
    // fixed part counts as no list. The bound by cjThis stops the loop even when the terminator is
    // missing.
    const BYTE* base = reinterpret_cast<const BYTE*>(pifi);
    for (ULONG i = static_cast<ULONG>(pifi->dpCharSets); i < pifi->cjThis && base[i] != DEFAULT_CHARSET; ++i)
      if (dbcs(base[i])) return TRUE;
  }
  return FALSE;
}

void UpdatePageCounters(PsPdev* pdev, INT32 advance, BOOL reset) {
  DWORD* c = pdev->adwJobCounters;
  DriverInstance* in = pdev->pInstance;
  BYTE* s = pdev->pSettings;
  // A positive advance wins over a reset. With neither, the two page numbers are merely written to
  // the settings again.
  if (advance > 0) {
    c[JFC_PhysicalPage] += static_cast<DWORD>(advance);
    c[JFC_JobPage] += static_cast<DWORD>(advance);
  } else if (reset) {
    // Page and copy numbers restart at 1, totals and inserted pages at 0, in the counters and the
    // settings alike.
    c[JFC_InstructionPage] = 0;
    c[JFC_PrivateTotalPhysicalPages] = static_cast<DWORD>(-1);
    c[JFC_PhysicalPage] = 1;
    c[JFC_JobPage] = 1;
    c[JFC_TotalJobPages] = 0;
    c[JFC_TotalPhysicalPages] = 0;
    c[JFC_InsertedBlankPage] = 0;
    c[JFC_CopyNumber] = 1;
    SetInstructionPageNumber(in, s, 0);
    SetTotalJobPages(in, s, 0);
    SetTotalPhysicalPages(in, s, 0);
    SetInsertedBlankPage(in, s, 0);
    SetCopyNumber(in, s, 1);
  }
  SetPhysicalPageNumber(in, s, c[JFC_PhysicalPage]);
  SetJobPageNumber(in, s, c[JFC_JobPage]);
}

// ---------------------------------------------------------------- teardown
void DestroyPdev(PsPdev* pdev) {
  // Also runs on a PDEV whose enable stopped halfway. The block was zeroed at the start, so
  // whatever had not been set up yet is still null.
  DiscardSetupFonts(pdev);
  // Closing the nodes can still send held bytes to the spool stream, so the stream is freed only
  // afterwards.
  PopAllOutputFilters(pdev);
  // A section still open here was popped with the chain but never ended. Its record is freed
  // without being written, and the DSC state's pointer is cleared before FreeDscResources runs.
  if (pdev->pSectionCount != nullptr) {
    FreeCountedData(pdev->pSectionCount);
    delete pdev->pSectionCount;
    pdev->pSectionCount = nullptr;
    pdev->dsc.pCountedData = nullptr;
  }
  FreeSpoolStream(pdev);
  FreeSnapshots(pdev);
  FreeGraphicsState(pdev);
  FreeOverlaySegments(pdev);
  FreeFontState(pdev);
  FreeDscResources(pdev);
  DrvHeapFree(pdev->fonts.pFontEntries);
  DrvHeapFree(pdev->fonts.pUsedFontBits);
  DrvHeapFree(pdev->fonts.pDownloadedFontBits);
  pdev->fonts.pFontEntries = nullptr;
  pdev->fonts.pUsedFontBits = pdev->fonts.pDownloadedFontBits = nullptr;
  FreePdevDeviceTableList(pdev);
  DestroySpoolPlugin(pdev->output.pSpoolPlugin);
  pdev->output.pSpoolPlugin = nullptr;
  DrvHeapFree(pdev->output.pwszRedirectName);
  pdev->output.pwszRedirectName = nullptr;
  FreeInjectionList(pdev);
  // The buffer hangs on the record and must go first.
  if (pdev->pSurfaceRecord) DrvHeapFree(pdev->pSurfaceRecord->pBuffer);
  DrvHeapFree(pdev->pSurfaceRecord);
  pdev->pSurfaceRecord = nullptr;
  FreeRasterOpFilter(pdev);
  DestroyGradientMeshClip(pdev);
  DrvHeapFree(pdev->fonts.pFontRecords);
  pdev->fonts.pFontRecords = nullptr;
  std::memset(pdev->dwSignature, 0, 4);  // a stale pointer is no longer taken for a PDEV
  std::memset(pdev->dwSignature2, 0, 4);
  // Both settings blocks lie in this same allocation and go with it, so nothing may read settings
  // after this line.
  DrvHeapFree(pdev);
  LowerPdevCount();
}

// ---------------------------------------------------------------- entries
DHPDEV WINAPI PsEnablePDEV(DriverInstance* instance, DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurfPatterns,
                           ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV, LPWSTR,
                           HANDLE hDriver) {
  // The later steps call these functions without testing them again. The offsets must rise
  // strictly, printer block before the next part before the end, because LoadSettings copies by
  // their differences.
  if (instance == nullptr || instance->pDefaultSettings == nullptr || instance->pfnGetModelItem == nullptr ||
      instance->pfnGetSettingLocation == nullptr || instance->pfnMergeDevmode == nullptr ||
      instance->pfnUpdatePrivateDevmode == nullptr || instance->dwSettingsSize == 0 ||
      instance->dwOffsetPS >= instance->dwOffsetSS || instance->dwOffsetSS >= instance->dwSettingsSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // 1. The block.
  const DWORD S = instance->dwSettingsSize;
  // Header, current settings and previous settings lie one behind the other. If the header came to
  // 4090 bytes it would be rounded up to 4096, and with 1000 bytes of settings the current ones
  // start at 4096 and the previous ones at 5096.
  const SIZE_T total = SIZE_T(kPdevHeaderBytes) + 2 * SIZE_T(S);
  auto* block = static_cast<BYTE*>(DrvHeapAlloc(total));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Raised before the first step that can fail, because DestroyPdev lowers the count on each path.
  RaisePdevCount();
  std::memset(block, 0, total);
  auto* pdev = reinterpret_cast<PsPdev*>(block);
  // Keeps an error code that is already set and reports lack of memory only when there is none.
  auto fail = [&]() -> DHPDEV {
    DestroyPdev(pdev);
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  };

  // 2. The frame.
  pdev->hPrinter = hDriver;
  pdev->hCoreModule = GetCoreModuleHandle();
  pdev->dwSettingsOffset = kPdevHeaderBytes;
  pdev->dwPrinterBlockOffset = kPdevHeaderBytes + instance->dwOffsetPS;
  pdev->cbSettings = S;
  pdev->dwPrevSettingsOffset = kPdevHeaderBytes + S;
  pdev->pInstance = instance;
  pdev->pfnWriteDev = pdlWriteDev;
  // The previous settings begin as 0xFF bytes, neither zeros nor a copy of the current ones. A
  // reset of a started job overwrites them with the old PDEV's block.
  std::memset(block + pdev->dwPrevSettingsOffset, 0xFF, S);
  pdev->pSettings = block + kPdevHeaderBytes;
  // The signatures now, so that a failure's teardown finds a PDEV.
  std::memcpy(pdev->dwSignature, kPsPdevSignature, 4);
  std::memcpy(pdev->dwSignature2, kPsPdevSignature, 4);

  // 3.-5. Settings.
  LoadSettings(pdev, pdm);

  // 6. Font-download default, protocol, the device node.
  ApplyTrueTypeOption(pdev, pdm);
  ApplyFontDownloadJob(pdev);
  pdev->output.iOutputProtocol = static_cast<DWORD>(PsGetOutputProtocol(pdev));
  OutputFilter* previous = nullptr;
  // The device node becomes the bottom of the chain, and later encoders are pushed on top of it.
  if (!PushOutputFilter(pdev, FILTER_DEVICE, nullptr, &previous) || pdev->output.pFilterChain == nullptr) return fail();

  // 7. The surface record.
  pdev->pSurfaceRecord = static_cast<SurfaceRecord*>(DrvHeapAllocZeroed(sizeof(SurfaceRecord)));
  if (pdev->pSurfaceRecord == nullptr) return fail();

  // 8. The job frame.
  pdev->dwJobFlags = 0;
  // Clamped to what the 16-bit field can hold, so an oversized value cannot wrap to a small one.
  pdev->wResolution = static_cast<WORD>(std::clamp(PsGetResolution(pdev), 0, 0xFFFF));
  if (pdev->wResolution == 0) return fail();  // no resolution: nothing could be converted
  // Needs the resolution just stored; the device check and GDIINFO read its results.
  RunPageGeometry(pdev);
  pdev->iPrinterMemoryBytes = PsGetPrinterMemoryBytes(pdev);
  pdev->fonts.cFontRecordCapacity = kFontRecordCapacity;
  pdev->fonts.cFontRecords = 0;
  pdev->iSheet = 0;
  pdev->page.cPages = 0;
  pdev->page.cSheetCounter = 0;
  ResetPageOrigin(pdev);
  pdev->fKeepPrevInStepJob = 1;
  pdev->iMaxCopies = PsGetMaxCopies(pdev);
  if (!LoadFontSubstitutionTable(pdev)) return fail();
  pdev->pSaveLevels = nullptr;
  std::memset(&pdev->gsBlock, 0, sizeof pdev->gsBlock);
  // Gives the zeroed graphics state its starting values, before anything is drawn with it.
  ResetGraphicsState(pdev);
  pdev->fonts.pFontRecords = static_cast<BYTE*>(DrvHeapAllocZeroed(kFontRecordCapacity * kFontRecordSize));
  if (pdev->fonts.pFontRecords == nullptr) return fail();
  const INT32 scale = DevmodeScale(pdev);
  pdev->lScaleFactor = (scale / 100) << 8;
  // The scale enlarges the resolution that applications see: 600 dpi at 150 percent reads as 900.
  // FillGdiInfo reports this value.
  pdev->iLogicalResolution = pdev->wResolution * scale / 100;
  ClearDownloadState(pdev);
  // The printer reads Level 2 filters: font programs go out ASCII85-encoded, a
  // third smaller than hex.
  SetFontDataAscii85(pdev, TRUE);
  if (InitSpoolStream(pdev) == 0) return fail();
  InitSnapshots(pdev);
  BuildAdjustCurves(pdev);
  pdev->fComplexClipFallback = static_cast<DWORD>(PsIsBrushFlagClear(instance, pdev->pSettings));
  pdev->dwModelPercent = static_cast<DWORD>(PsGetModelPercent(pdev));

  // 9. Device geometry and GDIINFO.
  if (!CheckDeviceGeometry(pdev)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return fail();
  }
  FillGdiInfo(pdev, cjCaps, pdevcaps);

  // 10. Device tables and device fonts.
  if (!LoadDeviceTables(pdev)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return fail();
  }
  // Follows the device tables and precedes DEVINFO, which reports this count and passes it on to
  // the font bit sets.
  pdev->fonts.cDeviceFonts = BuildDeviceFontTable(pdev);

  // 11. DEVINFO and the font bit sets.
  if (!FillDevInfo(pdev, cjDevInfo, pdi)) return fail();
  if (!AllocateFontBits(pdev)) return fail();

  // 12.
  pdev->fonts.iLowerFontThreshold = -1;
  EmptyDeviceFontMatchCache(pdev);
  pdev->dsc.fPrologAtStartDoc = PsGetModelFlag15(pdev) ? 1 : 0;
  QueryHostFlag(pdev);
  // The driver supplies no pattern surfaces of its own, so the caller's handles are set to null
  // rather than left undefined.
  if (phsurfPatterns != nullptr)
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  // Starts the counters at page 1 and writes them to the freshly merged settings.
  UpdatePageCounters(pdev, 0, TRUE);
  pdev->wrapper.iPostScriptIdentity = -1;
  pdev->colour.dwTextColour = 0x00FFFFFF;

  // 13.
  pdev->fHookAnswers[0] = AskEvent(pdev, kEventNoSettings, nullptr);
  pdev->fHookAnswers[1] = AskEvent(pdev, kEventCurrentSettings, pdev->pSettings);
  pdev->wrapper.fWrapping = 1;
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID WINAPI PsCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  PsPdev* pdev = PsPdevFrom(dhpdev);
  // The engine's handle exists only after the enable. PsEnableSurface needs it to associate the
  // surface.
  if (pdev) pdev->hdevEngine = hdev;
}

VOID WINAPI PsDisablePDEV(DHPDEV dhpdev) {
  PsPdev* pdev = PsPdevFrom(dhpdev);
  if (pdev == nullptr) return;
  // Raster data still held back goes out before the job is marked aborted.
  FlushRasterOpFilter(pdev);
  MarkJobAborted(pdev);
  // The palette has to go before DestroyPdev, which frees the block that holds its handle.
  if (pdev->hpalDefault) EngDeletePalette(pdev->hpalDefault);
  pdev->hpalDefault = nullptr;
  DestroyPdev(pdev);  // lowers the PDEV count; the last PDEV releases the shared device tables
}

HSURF WINAPI PsEnableSurface(DHPDEV dhpdev) {
  PsPdev* pdev = PsPdevFrom(dhpdev);
  if (pdev == nullptr || pdev->pSurfaceRecord == nullptr) return nullptr;
  SurfaceRecord* rec = pdev->pSurfaceRecord;
  // Only colour mode needs the buffer, and one left from an earlier call is used again. If a later
  // step fails, it stays for PsDisableSurface or DestroyPdev to free.
  if (rec->dwMode == kSurfaceModeColour && rec->pBuffer == nullptr) {
    rec->pBuffer = static_cast<BYTE*>(DrvHeapAllocZeroed(kSurfaceBufferSize));
    if (rec->pBuffer == nullptr) return nullptr;
  }
  // The same choice as cBitsPixel in FillGdiInfo; the engine would otherwise be told one depth and
  // given another.
  ULONG format = BMF_24BPP;
  if (!PsIsColourDevmode(pdev) && PsGetUseSystemHalftoning(pdev) != 0) format = BMF_1BPP;
  const SIZEL size{pdev->pageGeometry[0], pdev->pageGeometry[1]};
  // The PDEV itself serves as the surface's device handle. The surface spans the whole paper, not
  // just the printable part.
  HSURF hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), size, format);
  if (hsurf == nullptr) return nullptr;
  // An unassociated surface is deleted and never stored, so hsurf holds only a usable one.
  if (!EngAssociateSurface(hsurf, pdev->hdevEngine, kSurfaceHooks)) {
    EngDeleteSurface(hsurf);
    return nullptr;
  }
  pdev->hsurf = hsurf;
  return hsurf;
}

VOID WINAPI PsDisableSurface(DHPDEV dhpdev) {
  PsPdev* pdev = PsPdevFrom(dhpdev);
  if (pdev == nullptr) return;
  if (pdev->pSurfaceRecord) {
    DrvHeapFree(pdev->pSurfaceRecord->pBuffer);
    // Cleared so that DestroyPdev does not free the buffer a second time, and so that a new
    // PsEnableSurface allocates it afresh.
    pdev->pSurfaceRecord->pBuffer = nullptr;
  }
  if (pdev->hsurf) EngDeleteSurface(pdev->hsurf);
  pdev->hsurf = nullptr;
}

BOOL WINAPI PsBanding(SURFOBJ* pso, POINTL*) {
  PsPdev* pdev = PsPdevFrom(pso);
  // Sends held raster data; the answer is TRUE even without a PDEV.
  if (pdev) FlushRasterOpFilter(pdev);
  return TRUE;
}

BOOL WINAPI PsResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  PsPdev* o = PsPdevFrom(dhpdevOld);
  PsPdev* n = PsPdevFrom(dhpdevNew);
  // A PDEV cannot be reset to itself, since the exchange needs two separate owners.
  if (o == nullptr || n == nullptr || o == n) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool started = (o->dwJobFlags & kJobFlagDocumentStarted) != 0;
  // Decided before either PDEV changes: a refused reset leaves both as they were.
  if (started && o->iPdevMode != n->iPdevMode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // These flags pass on even when no document has started; the rest of the job's state moves only
  // for a started one.
  n->dwJobFlags |= o->dwJobFlags & kJobFlagsInheritedAtReset;
  if (started) {
    // Held raster data must go out while the old PDEV still owns the output chain.
    FlushRasterOpFilter(o);
    for (int i = 0; i < JFC_Count; ++i) Swap(o->adwJobCounters[i], n->adwJobCounters[i]);
    // The new settings still hold the counters of their own enable, so they are refreshed from the
    // ones just taken over.
    WriteCountersToSettings(n, n->pSettings);
    Swap(o->iSheet, n->iSheet);
    Swap(o->page.iNupPosition, n->page.iNupPosition);
    Swap(o->page.cSheetCounter, n->page.cSheetCounter);
    Swap(o->page.cPages, n->page.cPages);
    Swap(o->page.cStartPages, n->page.cStartPages);
    ExchangeOverlayState(n, o);
    // The new PDEV takes the chain with the job's unsent bytes, and the old one keeps the fresh
    // chain to close in its teardown. The section's base points into the chain, so it moves along
    // with it.
    Swap(o->output.pFilterChain, n->output.pFilterChain);
    Swap(o->output.fFilterSection, n->output.fFilterSection);
    Swap(o->output.pSectionBase, n->output.pSectionBase);
    Swap(o->pSectionCount, n->pSectionCount);
    Swap(o->wrapper.dwWrapperState, n->wrapper.dwWrapperState);
    Swap(o->wrapper.iDataKind, n->wrapper.iDataKind);
    Swap(o->wrapper.fWrapping, n->wrapper.fWrapping);
    Swap(o->wrapper.fInsideWrapper, n->wrapper.fInsideWrapper);
    Swap(o->wrapper.fWrapperProcsSent, n->wrapper.fWrapperProcsSent);
    Swap(o->fKeepPrevInStepJob, n->fKeepPrevInStepJob);
    Swap(o->fKeepPrevInStepPage, n->fKeepPrevInStepPage);
    // Saved because after the exchange the old PDEV holds the new one's flags; the form test
    // further down needs the original ones.
    const DWORD oldPageFlags = o->dwPageFlags;
    Swap(o->dwPageFlags, n->dwPageFlags);
    const INT32 oldDuplex = PsGetDuplex(o);
    // The settings were not exchanged, so each PDEV still answers for its own job part. A job
    // leaving duplex gets both flags; one coming from 0 falls through to the paper test.
    if (oldDuplex != PsGetDuplex(n) && oldDuplex != 0) {
      n->dwPageFlags |= kPageFlagSheetBreak | kPageFlagDuplexChanged;
    } else if (PsGetPagesPerSheet(n) != 0 &&
               (PsGetPaperSize(o) != PsGetPaperSize(n) || PsGetPaperSource(o) != PsGetPaperSource(n))) {
      n->dwPageFlags |= kPageFlagSheetBreak;
    }
    // The two settings blocks may differ in size, so only the part that fits both is copied.
    std::memcpy(PdevPrevSettings(n), PdevPrevSettings(o), std::min(o->cbSettings, n->cbSettings));
    std::memcpy(n->szTitle, o->szTitle, sizeof n->szTitle);
    MoveSpoolStream(n, o);
    MoveSetupFonts(n, o);
    Swap(o->output.pSpoolPlugin, n->output.pSpoolPlugin);
    Swap(o->output.pwszRedirectName, n->output.pwszRedirectName);
    n->output.fRedirectSent = o->output.fRedirectSent;
    MoveSnapshots(n, o);
    n->dwJobFlags |= kJobFlagContinuation | (o->dwJobFlags & kJobFlagsCarriedAtReset);
    // Which fonts the printer already holds stays valid only if both PDEVs number the same count
    // of fonts. Otherwise the arrays may differ in length, and the new one keeps its own bits.
    if (o->fonts.cFonts == n->fonts.cFonts && o->fonts.pDownloadedFontBits && n->fonts.pDownloadedFontBits) {
      const DWORD words = std::max<DWORD>(1, (n->fonts.cFonts + 31) / 32);
      std::memcpy(n->fonts.pDownloadedFontBits, o->fonts.pDownloadedFontBits, words * sizeof(DWORD));
    }
    Swap(o->fonts.pDownloadState, n->fonts.pDownloadState);
    MoveTextState(n, o);
    // The document's DSC lists and the end of its setup go on with the job: the
    // trailer keeps the header's promises, and the setup ends once.
    Swap(o->fonts.pSuppliedFonts, n->fonts.pSuppliedFonts);
    MoveDscResources(n, o);
    n->dsc.fSetupEnded = o->dsc.fSetupEnded;
    if (oldPageFlags & kPageFlagFormSetUp) PsSetOverlayAsForm(n, 1);
    PsSetMacroFileSize(n, PsGetMacroFileSizeRaw(o));
  }
  INT32* oldType = GetJobFinishTypePtr(o->pInstance, o->pSettings);
  // Either pointer may be null, in which case the new job keeps its own finish type.
  INT32* newType = GetJobFinishTypePtr(n->pInstance, n->pSettings);
  if (oldType && newType) *newType = *oldType;
  // Pointer, capacity and count move together, as the two numbers describe the array. This happens
  // even before a document has started.
  Swap(o->fonts.pFontRecords, n->fonts.pFontRecords);
  Swap(o->fonts.cFontRecordCapacity, n->fonts.cFontRecordCapacity);
  Swap(o->fonts.cFontRecords, n->fonts.cFontRecords);
  ExchangeOverlayState(n, o);
  return TRUE;
}
