// The graphics side of the driver instance: the core and the recorder it loads, the
// host services it hands them, the job query answers, the job-finishing escapes and
// the overlay capture-file check at PDEV enable.
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PrinterInfo.h"
#include "GraphicsDll.h"
#include "MacroCreateName.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/FontMetricsQuery.h"

namespace {

typedef PsFuncTable* (WINAPI* PFN_GetCoreFuncTable)(HANDLE hModule);
// The recorder hands its table out untyped: called through the type it has.
typedef void* (WINAPI* PFN_GetRecorderFuncTable)(VOID);

void FreeEngineModule(HMODULE module) { EngFreeModule(module); }

// The N-up page orders by iMultiImage; the second list is the reverse except for 7.
struct NupOrder {
  DWORD count;
  DWORD order[kMaxNupOrderEntries];
};
const NupOrder kNupOrders[10] = {
    {2, {2, 1}},
    {2, {1, 2}},
    {4, {3, 2, 4, 1}},
    {4, {3, 2, 4, 1}},
    {4, {3, 2, 4, 1}},
    {4, {3, 2, 4, 1}},
    {6, {4, 3, 5, 2, 6, 1}},
    {8, {5, 4, 6, 3, 7, 2, 8, 1}},
    {9, {5, 4, 3, 6, 9, 2, 7, 8, 1}},
    {16, {7, 6, 5, 4, 8, 15, 14, 3, 9, 16, 13, 2, 10, 11, 12, 1}},
};
const DWORD kNupSecondList7[6] = {1, 6, 5, 2, 3, 4};

BOOL AnswerNupOrder(DriverInstance* instance, const DocumentSettingsBlock* devmode, NupOrderQuery* query) {
  const INT32 index = devmode->iMultiImage;
  if (index < 1 || index > 10) return FALSE;
  if (query->pOrder == nullptr) {
    const JfModelDescriptor* jf = instance->pJfModelDescriptor;
    if (jf == nullptr || jf->pNupTable == nullptr) return FALSE;
    const JfNupEntry& e = jf->pNupTable[index - 1];
    if (e.wColumns == 0) return FALSE;
    query->dwCount = e.wColumns;
    query->dwSecond = e.dwPagesPerSide / e.wColumns;
    return TRUE;
  }
  const NupOrder& o = kNupOrders[index - 1];
  // Both lists must hold the whole order.
  if (query->cCapacity < o.count || query->pReversed == nullptr) return FALSE;
  std::copy_n(o.order, o.count, query->pOrder);
  if (index == 7)
    std::copy_n(kNupSecondList7, o.count, query->pReversed);
  else
    std::reverse_copy(o.order, o.order + o.count, query->pReversed);
  return TRUE;
}

bool FileCanBeRead(const std::u16string& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  CloseHandle(f);
  return true;
}

// The design class of a face: 1 serif, 2 sans serif, 3 script, 4 decorative or
// symbol; 0 when neither its PANOSE nor its family bits tell.
int DesignClass(const FontMetricsSummary& s) {
  if (s.jCharSet == SYMBOL_CHARSET) return 4;
  switch (s.ajPanose[0]) {
    case 2:  // Latin text: by the serif style
      if (s.ajPanose[1] >= 2 && s.ajPanose[1] <= 10) return 1;
      if (s.ajPanose[1] >= 11 && s.ajPanose[1] <= 15) return 2;
      break;
    case 3: return 3;
    case 4:
    case 5: return 4;
    default: break;
  }
  switch (s.jPitchAndFamily & 0xF0) {
    case FF_ROMAN: return 1;
    case FF_SWISS: return 2;
    case FF_SCRIPT: return 3;
    case FF_DECORATIVE: return 4;
    default: return 0;
  }
}

bool FixedPitch(const FontMetricsSummary& s) {
  return (s.jPitchAndFamily & 3) == FIXED_PITCH || (s.flInfo & FM_INFO_CONSTANT_WIDTH) ||
         (s.ajPanose[0] == 2 && s.ajPanose[1] != 0 && s.ajPanose[3] == 9);
}

// The sheets in reverse order, each keeping its front before its back: one side a
// sheet in a one-sided job, two in a two-sided one (whose side list the player pads to
// whole sheets). Fits the entries the block holds, or names none.
void AnswerSheetsReversed(const DocumentSettingsBlock* dm, BYTE* answer) {
  DriverOrderAnswer head;
  std::memcpy(&head, answer, sizeof head);
  const bool twoSided = dm->dmDuplex == DMDUP_VERTICAL || dm->dmDuplex == DMDUP_HORIZONTAL;
  const DWORD perSheet = twoSided ? 2 : 1, sides = head.dwSides;
  if (sides == 0 || sides > head.cCapacity) return;
  DWORD n = 0;
  for (DWORD sheet = (sides + perSheet - 1) / perSheet; sheet-- > 0;)
    for (DWORD k = 0; k < perSheet && sheet * perSheet + k < sides; ++k) {
      const DWORD side = sheet * perSheet + k + 1;
      std::memcpy(answer + sizeof head + 4 * size_t(n++), &side, 4);
    }
  head.cEntries = n;
  std::memcpy(answer, &head, sizeof head);
}

}  // namespace

LONG ScoreFontStandIn(const FontMetricsSummary& trueType, const FontMetricsSummary& device) {
  const int a = DesignClass(trueType), b = DesignClass(device);
  if (a != 0 && b != 0 && a != b) return -1;
  if ((trueType.jCharSet == SYMBOL_CHARSET) != (device.jCharSet == SYMBOL_CHARSET)) return -1;
  if (FixedPitch(trueType) != FixedPitch(device)) return -1;
  const LONG w = device.lAverageWidth, d = std::abs(trueType.lAverageWidth - w);
  if (w <= 0 || trueType.lAverageWidth <= 0) return -1;
  // Widths within the tolerance, and the closer the better.
  if (LONGLONG(d) * kStandInWidthTolerance > w) return -1;
  if (trueType.jWidths == kSummaryWidthsUnreadable || device.jWidths == kSummaryWidthsUnreadable) return -1;
  if (trueType.jWidths == kSummaryWidths && device.jWidths == kSummaryWidths) {
    for (int i = 0; i < kSummaryWidthCount; ++i)
      if (std::abs(trueType.alWidths[i] - device.alWidths[i]) > kStandInGlyphTolerance) return -1;
  } else if (trueType.jWidths != device.jWidths) {
    return -1;  // one side's widths unknown
  }
  return 1000 - LONG(LONGLONG(d) * 1000 / w);
}

LONG WINAPI AnswerGraphicsEvent(DriverInstance*, void*, DWORD, LONG eventId, void* frame, DWORD cbFrame) {
  if (eventId != kEventFontMetrics) return 0;
  // Asked at PDEV creation: printer fonts stand in for TrueType faces only where
  // their widths agree.
  if (cbFrame == 0) return 1;
  if (cbFrame != sizeof(FontMetricsQuery) || frame == nullptr) return 0;
  auto* query = static_cast<FontMetricsQuery*>(frame);
  query->lAnswer = ScoreFontStandIn(query->trueType, query->device);
  return 1;
}

DriverInstanceHost MakeGraphicsHost(HMODULE ownModule) {
  DriverInstanceHost host{DS_Graphics, ownModule};
  host.pfnJobQueryHook = AnswerJobQuery;
  host.pfnLoadGraphicsModules = LoadGraphicsModules;
  host.pfnInstallGraphicsSlots = InstallGraphicsSlots;
  host.pfnEvaluateScript = EvaluateScriptViaCore;
  host.pfnFreeEngineModule = FreeEngineModule;
  return host;
}

HRESULT LoadGraphicsModules(DriverInstance* inst) {
  inst->pUiServiceTable = nullptr;
  const ModelDescriptor* d = inst->pDescriptor;
  const ModuleTableEntry* core = GetModuleTableEntry(d, MS_PsCore);
  if (!IsModuleNamed(core)) return E_HANDLE;
  inst->hCore = LoadDriverModule(core->pszFileName);
  if (inst->hCore == nullptr) return E_HANDLE;
  ReleaseHeldCore();  // the instance holds the core from here on
  inst->hCoreForTable = static_cast<HMODULE>(EngLoadDriverModule(core->pszFileName));
  if (inst->hCoreForTable == nullptr) return E_HANDLE;
  auto getCore = reinterpret_cast<PFN_GetCoreFuncTable>(reinterpret_cast<void*>(GetProcAddress(inst->hCore, "GetFuncTable")));
  if (getCore == nullptr) return E_POINTER;
  inst->pCoreTable = getCore(inst->hCoreForTable);
  if (inst->pCoreTable == nullptr) return E_HANDLE;

  const ModuleTableEntry* recorder = GetModuleTableEntry(d, MS_JobFinishing);
  if (IsModuleNamed(recorder) && recorder->pModuleData != nullptr && inst->iModel >= 0) {
    const auto* descriptors = static_cast<const JfModelDescriptor* const*>(recorder->pModuleData);
    inst->pJfModelDescriptor = descriptors[inst->iModel];
  }
  if (inst->pJfModelDescriptor != nullptr) {
    inst->hRecorder = LoadDriverModule(recorder->pszFileName);
    if (inst->hRecorder == nullptr) return E_HANDLE;
    auto getRecorder = reinterpret_cast<PFN_GetRecorderFuncTable>(reinterpret_cast<void*>(GetProcAddress(inst->hRecorder, "GetFuncTable")));
    if (getRecorder == nullptr) return E_POINTER;
    inst->pRecorderTable = static_cast<JfFuncTable*>(getRecorder());
    if (inst->pRecorderTable == nullptr) return E_POINTER;
  }
  inst->pCoreSlot61 = reinterpret_cast<FARPROC>(PsFuncTableSlot(inst->pCoreTable, PSF_Reserved61));
  return S_OK;
}

void InstallGraphicsSlots(DriverInstance* inst) {
  inst->pfnJobQueryHook = AnswerJobQuery;
  inst->pfnEventHook = AnswerGraphicsEvent;
}

LONG WINAPI EvaluateScriptViaCore(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                  BYTE* bufferB, LONG parameter) {
  if (instance == nullptr || instance->pCoreTable == nullptr || instance->pCoreTable->pfnCoreEvaluateScript == nullptr)
    return 0;
  return instance->pCoreTable->pfnCoreEvaluateScript(instance, script, bufferA, bufferB, parameter);
}

LONG WINAPI AnswerJobQuery(DriverInstance* instance, void* pdev, void* devmode, void* reserved, LONG kind,
                           void* answer) {
  const auto* dm = static_cast<const DocumentSettingsBlock*>(devmode);
  switch (kind) {
    case JQK_OutputOrderCopies: {
      if (answer == nullptr) return FALSE;
      DWORD* a = static_cast<DWORD*>(answer);
      a[1] = 2;
      a[2] = 2;
      return TRUE;
    }
    case JQK_NupOrder:
      if (answer == nullptr || dm == nullptr || instance == nullptr) return FALSE;
      return AnswerNupOrder(instance, dm, static_cast<NupOrderQuery*>(answer));
    case JQK_SettingsChanged:
      if (answer == nullptr) return FALSE;
      *static_cast<DWORD*>(answer) = 1;
      return TRUE;
    case JQK_GutterCreep: {
      if (answer == nullptr || dm == nullptr) return FALSE;
      auto* a = static_cast<GutterCreepAnswer*>(answer);
      a->wGutter = static_cast<WORD>(dm->iGutter);
      a->wCreep = static_cast<WORD>(dm->iCreep);
      a->dwReserved1 = 0;
      a->dwReserved2 = 0;
      return TRUE;
    }
    case JQK_DriverOrder:
      if (answer != nullptr && dm != nullptr && dm->iPrnOrder == kPrnOrderSheetsReversed)
        AnswerSheetsReversed(dm, static_cast<BYTE*>(answer));
      return TRUE;
    case JQK_BindingLayout: {
      if (answer == nullptr || dm == nullptr || dm->iRotationRule != 3) return FALSE;
      const bool twoUp = dm->iMultiImage == 1 || dm->iMultiImage == 3;
      auto* a = static_cast<BindingLayout*>(answer);
      a->dwRuleKind = 1;
      a->wSideOrientationPortrait = a->wSideOrientationLandscape = twoUp ? 2 : 1;
      a->dwSideTurnPortrait = a->dwSideTurnLandscape = twoUp ? 1 : 0;
      a->dwPageTurningMode = 1;
      a->wCellOrientationPortrait = 1;
      a->wCellOrientationLandscape = 1;
      a->wTurnAnglePortrait = 90;
      a->wTurnAngleLandscape = 90;
      a->dwTurnDirectionSource = 1;
      return TRUE;
    }
    case JQK_CoverSheet: {
      // A cover the job's settings ask for: blank (print option 0), printed on its
      // front (1) or on both sides (2), on a sheet of its own.
      if (answer == nullptr || dm == nullptr) return FALSE;
      auto* e = static_cast<CoverSheetQuery*>(answer);
      const bool front = e->iPosition == 1;
      if (!front && e->iPosition != -1) return FALSE;
      if ((front ? dm->iFrontCover : dm->iBackCover) == 0) return FALSE;
      const INT32 option = front ? dm->iFrontCoverPrnOpt : dm->iBackCoverPrnOpt;
      e->iPageSource = front ? 1 : -1;
      e->fBothSides = option == 2 ? 1 : 0;
      e->fExtraSheet = 1;
      e->bFlags = option == 0 ? kCoverBlank : 0;
      // The cover's tray, as the Paper page chose it among the model's paper sources: a
      // tray the printer does not offer as a source (the inserter among them) is not
      // named, and the cover comes from the body's tray.
      INT32 notOffered = 1;
      const INT32 source = SearchBinOptions(instance, static_cast<BYTE*>(devmode), -1,
                                            front ? dm->iFrontCoverSrc : dm->iBackCoverSrc, TM_PrivateToPublic,
                                            &notOffered);
      if (!notOffered) {
        e->sPaperSource = SHORT(source);
        e->bFlags |= kCoverSourceGiven;
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

ULONG ForwardQueryEscape(PsPdevHead* pdev, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (cjIn != cjOut || pvIn == nullptr || pvOut == nullptr) return 0;
  // The kind is read only from bytes the caller gave.
  const ULONG kindOffset = iEsc == ESC_JF_QUERY ? 0 : 4;
  if (cjIn < kindOffset + sizeof(WORD)) return 0;
  WORD kind = 0;
  std::memcpy(&kind, static_cast<const BYTE*>(pvIn) + kindOffset, sizeof kind);
  if (kind != JQK_DriverOrder && kind != JQK_FontSubstitution) return 0;
  void* answer = pvOut;
  if (iEsc == ESC_JF_QUERY) {
    std::memmove(pvOut, pvIn, cjIn);
    answer = static_cast<BYTE*>(pvOut) + 2;
  }
  DriverInstance* inst = pdev->pInstance;
  if (inst == nullptr || inst->pfnJobQueryHook == nullptr) return 0;
  void* settings = pdev->pSettings;
  if (kind == JQK_DriverOrder) {
    // The entries the answer may hold are the ones the block has room for, whatever
    // the block says; a block without room for the answer's head gets no settings to
    // answer from.
    const ULONG room = cjOut - ULONG(static_cast<BYTE*>(answer) - static_cast<BYTE*>(pvOut));
    if (room < sizeof(DriverOrderAnswer)) {
      settings = nullptr;
    } else {
      DriverOrderAnswer head;
      std::memcpy(&head, answer, sizeof head);
      head.cCapacity = std::min<DWORD>(head.cCapacity, DWORD((room - sizeof head) / 4));
      std::memcpy(answer, &head, sizeof head);
    }
  }
  return inst->pfnJobQueryHook(inst, pdev, settings, nullptr, kind, answer) == 1 ? TRUE : FALSE;
}

ULONG StoreAppInfoEscape(ULONG cjIn, PVOID pvIn, PsPdevHead* pdev) {
  if (cjIn != kAppInfoEscapeSize || pvIn == nullptr || pdev == nullptr || pdev->pSettings == nullptr ||
      pdev->pInstance == nullptr)
    return 0;
  SessionSettingsBlock* s = SessionBlock(pdev->pInstance, pdev->pSettings);
  const BYTE* in = static_cast<const BYTE*>(pvIn);
  std::memcpy(s->szAppName, in, sizeof s->szAppName);
  // The name is wide text; its last character always ends it.
  s->szAppName[sizeof s->szAppName - 2] = 0;
  s->szAppName[sizeof s->szAppName - 1] = 0;
  DWORD v[4];
  std::memcpy(v, in + sizeof s->szAppName, sizeof v);
  s->iAppVerH = v[0];
  s->iAppVerS = v[1];
  s->iAppVerB = v[2];
  s->iAppVerL = v[3];
  return 1;
}

void CheckMacroFileAtEnable(DriverInstance* inst, DEVMODEW* devmode, HANDLE hPrinter) {
  if (inst == nullptr || devmode == nullptr || hPrinter == nullptr) return;
  const auto* overlay =
      static_cast<const OverlayDescriptor* const*>(GetModelItem(inst->pDescriptor, MI_OverlayDescriptor));
  if (overlay == nullptr || *overlay == nullptr) return;
  if (devmode->dmSize != sizeof(DEVMODEW) || DWORD(devmode->dmDriverExtra) + sizeof(DEVMODEW) != inst->dwOffsetPS)
    return;
  auto* dm = reinterpret_cast<DocumentSettingsBlock*>(devmode);
  const std::u16string name = qz::ReadMacroCreateName(PrinterNameOf(hPrinter));
  if (!name.empty()) {
    // The capture file is only looked at, never loaded.
    if (!FileCanBeRead(name)) dm->fEMFEnabled = FALSE;
    return;
  }
  if (dm->iMacroMode == 1 || dm->iMacroID != 0) dm->fEMFEnabled = FALSE;
}

DriverInstance* FirstCachedInstance() {
  for (DWORD i = 0; i < g_ModelTable.dwModelCount; ++i)
    if (DriverInstance* inst = PeekCachedDriverInstance(static_cast<int>(i))) return inst;
  return nullptr;
}

bool AnyInstanceReferenced() {
  for (DWORD i = 0; i < g_ModelTable.dwModelCount; ++i)
    if (DriverInstance* inst = PeekCachedDriverInstance(static_cast<int>(i)))
      if (inst->cReferences > 0) return true;
  return false;
}
