// The recorder's PDEV: its table, taking over a core PDEV when the job needs the
// journal player, reset with the state handed over, the device surface, and the
// module's shutdown.
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "DrvHeap.h"
#include "Recorder.h"
#include "mdlib/DevmodeRules.h"

namespace recorder {
namespace {

// Decides for each PDEV whether its job is recorded, and if so lays the recorder's entry points
// over the core's. JfEnablePDEV lets the core build the PDEV first, then either leaves it a plain
// core PDEV or hangs a JfPdevState on it and points the PDEV at that state's merged table. The
// state carries the journal writer, and JfResetPDEV hands its contents from an old PDEV to its
// successor. GetJfFuncTable has to run before the first PDEV is enabled, because the state is
// allocated from the heap it starts.
bool g_heapStarted = false;

// Declared ahead because g_JfFuncTable takes these addresses above the definitions.
VOID WINAPI JfCompletePDEV(DHPDEV dhpdev, HDEV hdev);
HSURF WINAPI JfEnableSurface(DHPDEV dhpdev);
VOID WINAPI JfDisableSurface(DHPDEV dhpdev);
BOOL WINAPI JfBanding(SURFOBJ* pso, POINTL* pptl);

PsPdevHead* Head(DHPDEV d) { return reinterpret_cast<PsPdevHead*>(d); }

// The font queries pass through to the core's table, and a missing state or a null core entry
// becomes the call's failure value. kMerged names none of slots 7 to 11, so a recorder PDEV's
// merged table keeps the core's own font queries and these stand only in g_JfFuncTable.
PIFIMETRICS WINAPI JfQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  JfPdevState* s = StateOf(Head(dhpdev));
  PsFuncTable* core = s ? CoreTable(s) : nullptr;
  return core && core->pfnPsQueryFont ? core->pfnPsQueryFont(dhpdev, iFile, iFace, pid) : nullptr;
}
PVOID WINAPI JfQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  JfPdevState* s = StateOf(Head(dhpdev));
  PsFuncTable* core = s ? CoreTable(s) : nullptr;
  return core && core->pfnPsQueryFontTree ? core->pfnPsQueryFontTree(dhpdev, iFile, iFace, iMode, pid) : nullptr;
}
LONG WINAPI JfQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                            ULONG cjSize) {
  JfPdevState* s = StateOf(Head(dhpdev));
  PsFuncTable* core = s ? CoreTable(s) : nullptr;
  return core && core->pfnPsQueryFontData ? core->pfnPsQueryFontData(dhpdev, pfo, iMode, hg, pgd, pv, cjSize)
                                          : FD_ERROR;
}
ULONG WINAPI JfGetGlyphMode(DHPDEV, FONTOBJ*) { return 1; }
BOOL WINAPI JfQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pv, ULONG c) {
  JfPdevState* s = StateOf(Head(dhpdev));
  PsFuncTable* core = s ? CoreTable(s) : nullptr;
  return core && core->pfnPsQueryAdvanceWidths ? core->pfnPsQueryAdvanceWidths(dhpdev, pfo, iMode, phg, pv, c)
                                               : FALSE;
}

template <typename F>
void* P(F f) {
  return reinterpret_cast<void*>(f);
}

// {recorder slot, core slot it replaces}.
struct Merge {
  int jf, core;
};
// Both numbers are zero-based pointer slots, so {29, 30} puts JfFontManagement into core slot 30.
// Recorder entries 31, 33, 34 and 36 are null, and merging them clears core slots 51, 56, 57 and
// 60, which takes those core functions out of a recorder PDEV's table. Recorder entries 0 and 30,
// enabling a PDEV and shutting down the driver, are not merged.
constexpr Merge kMerged[] = {{1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {12, 12}, {13, 13},
                             {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}, {20, 20}, {21, 21},
                             {22, 22}, {23, 23}, {24, 24}, {25, 25}, {26, 26}, {27, 27}, {28, 28}, {29, 30},
                             {31, 51}, {32, 52}, {33, 56}, {34, 57}, {35, 59}, {36, 60}};

// The state was built with placement new in a DrvHeapAlloc block, so the destructor must be called
// by hand before the block is freed. Clearing pJfState keeps the PDEV from pointing at freed
// memory. A PDEV without a state is left alone, so JfDisablePDEV can call this for plain core
// PDEVs too.
void FreeState(PsPdevHead* pdev) {
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr) return;
  journal::FreeJournalWriter(&s->w);
  // The handle is null in an old PDEV whose file JfResetPDEV has passed on, so the file is closed
  // once, by its last holder.
  if (s->w.hJournalFile != nullptr && s->w.hJournalFile != INVALID_HANDLE_VALUE) CloseHandle(s->w.hJournalFile);
  s->~JfPdevState();
  DrvHeapFree(s);
  pdev->pJfState = nullptr;
}

BOOL HeaderWritten(void* owner) { return (static_cast<JfPdevState*>(owner)->dwFlags & kJfHeaderWritten) != 0; }
BOOL PageOpen(void* owner) { return static_cast<JfPdevState*>(owner)->fPageOpen; }
DWORD OpenNode(void* owner) { return OpenPageNode(static_cast<JfPdevState*>(owner)); }

// The writer calls back with pOwner, which must be the state that contains it. Whenever a writer's
// contents move to another state, as in JfResetPDEV, this has to run again or the callbacks would
// answer for the wrong PDEV.
void HookWriter(JfPdevState* s) {
  s->w.pOwner = s;
  s->w.pfnHeaderWritten = HeaderWritten;
  s->w.pfnPageOpen = PageOpen;
  s->w.pfnOpenPageNode = OpenNode;
}

// The printer's name as escape 15228 would give it: from the spooler, else the
// DEVMODE's device name (or the logical address it is the start of).
void TakePrinterName(JfPdevState* s, HANDLE hDriver, const DEVMODEW* pdm, LPCWSTR logAddress) {
  std::u16string name;
  DWORD needed = 0;
  // The first call only asks for the size. The strings lie in the same buffer behind the
  // structure, so pPrinterName must be copied into name before info goes out of scope.
  GetPrinterW(hDriver, 2, nullptr, 0, &needed);
  if (needed >= sizeof(PRINTER_INFO_2W)) {
    std::vector<BYTE> info(needed);
    if (GetPrinterW(hDriver, 2, info.data(), needed, &needed)) {
      const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
      if (pi->pPrinterName) name = pi->pPrinterName;
    }
  }
  if (name.empty() && pdm) {
    // dmDeviceName has room for 31 characters and a terminator. For a 40-character printer name n
    // is 31, and if the first 31 characters of logAddress match, all 40 are taken from there. An
    // empty device name matches whatever logAddress holds and so takes it whole.
    size_t n = 0;
    while (n < 31 && pdm->dmDeviceName[n]) ++n;
    name.assign(pdm->dmDeviceName, n);
    if (logAddress && std::u16string_view(logAddress).substr(0, n) == name) name = logAddress;
  }
  // Kept as raw UTF-16 bytes without a terminator: a name of 10 characters gives 20 bytes, and no
  // name at all gives an empty vector.
  s->printerName.assign(reinterpret_cast<const BYTE*>(name.data()),
                        reinterpret_cast<const BYTE*>(name.data() + name.size()));
}

}  // namespace

// The position of an entry is its meaning: kMerged picks entries by index, so inserting or
// removing one here shifts the functions that land in the core's slots.
const JfFuncTable g_JfFuncTable = {{
    P(JfEnablePDEV),        P(JfResetPDEV),       P(JfCompletePDEV),   P(JfDisablePDEV),
    P(JfEnableSurface),     P(JfDisableSurface),  P(JfTextOut),        P(JfQueryFont),
    P(JfQueryFontTree),     P(JfQueryFontData),   P(JfGetGlyphMode),   P(JfQueryAdvanceWidths),
    P(JfStartDoc),          P(JfStartPage),       P(JfSendPage),       P(JfEndDoc),
    P(JfBanding),           P(JfBanding),         P(JfEscape),         P(JfDrawEscape),
    P(JfRealizeBrush),      P(JfDitherColor),     P(JfBitBlt),         P(JfStretchBlt),
    P(JfCopyBits),          P(JfPaint),           P(JfStrokePath),     P(JfFillPath),
    P(JfStrokeAndFillPath), P(JfFontManagement),  P(JfDisableDriver),  nullptr,
    P(JfGradientFill),      nullptr,              nullptr,             P(JfStretchBltROP),
    nullptr,
}};

// ---------------------------------------------------------------- shared helpers
PsPdevHead* PdevOfSurface(SURFOBJ* pso) {
  if (pso == nullptr) return nullptr;
  PsPdevHead* pdev = Head(pso->dhpdev);
  return HasPdevSignature(pdev) ? pdev : nullptr;
}

// Answers null once the writer has latched an error, so callers stop recording after the first
// failure without checking the error themselves.
JfPdevState* RecordingState(SURFOBJ* pso) {
  JfPdevState* s = StateOf(PdevOfSurface(pso));
  return s && s->w.dwError == 0 ? s : nullptr;
}

DEVMODEW* CurrentDevmode(PsPdevHead* pdev) { return reinterpret_cast<DEVMODEW*>(pdev->pSettings); }

// The public part plus the driver's extra bytes. A null DEVMODE counts as 0 bytes, which
// JfResetPDEV takes as nothing to keep.
DWORD DevmodeBytes(const DEVMODEW* dm) { return dm ? DWORD(dm->dmSize) + dm->dmDriverExtra : 0; }

SessionSettingsBlock* Session(PsPdevHead* pdev) {
  return pdev->pSettings && pdev->pInstance ? SessionBlock(pdev->pInstance, pdev->pSettings) : nullptr;
}

LONG JobQuery(JfPdevState* s, LONG kind, void* answer) {
  DriverInstance* inst = s->pInstance;
  if (inst == nullptr || inst->pfnJobQueryHook == nullptr) return 0;
  return inst->pfnJobQueryHook(inst, s->pPdev, s->pPdev->pSettings, nullptr, kind, answer);
}

namespace {
// Without an evaluator in the core table every condition counts as false. The context is the PDEV
// that SettingsHost put into pContext.
BOOL HostEvaluate(void* context, const ConditionScript* script) {
  auto* pdev = static_cast<PsPdevHead*>(context);
  DriverInstance* inst = pdev->pInstance;
  if (inst == nullptr || inst->pCoreTable == nullptr || inst->pCoreTable->pfnCoreEvaluateScript == nullptr)
    return FALSE;
  return inst->pCoreTable->pfnCoreEvaluateScript(inst, script, pdev->pSettings, nullptr, 0) != 0;
}
LONG HostJobQuery(void* context, LONG kind, void* answer) {
  auto* pdev = static_cast<PsPdevHead*>(context);
  DriverInstance* inst = pdev->pInstance;
  if (inst == nullptr || inst->pfnJobQueryHook == nullptr) return 0;
  return inst->pfnJobQueryHook(inst, pdev, pdev->pSettings, nullptr, kind, answer);
}
// Uses the core table without null checks because SettingsHost hands this function out only when
// the instance, its table and the validator are all present.
LONG HostValidate(void* context, BYTE* record, LONG* downloading) {
  auto* pdev = static_cast<PsPdevHead*>(context);
  DriverInstance* inst = pdev->pInstance;
  DWORD d = 0;
  const LONG r = inst->pCoreTable->pfnValidateJobFinishingSettings(inst, pdev->pSettings, record, &d);
  *downloading = LONG(d);
  return r;
}
}  // namespace

// The host borrows pointers from the PDEV and its settings, so it may be used only while that PDEV
// exists. With no instance, the size and offsets stay 0.
journal::JfSettingsHost SettingsHost(PsPdevHead* pdev) {
  DriverInstance* inst = pdev->pInstance;
  journal::JfSettingsHost h{};
  h.pSettings = pdev->pSettings;
  h.cbSettings = inst ? inst->dwSettingsSize : 0;
  h.dwOffsetPS = inst ? inst->dwOffsetPS : 0;
  h.dwOffsetSS = inst ? inst->dwOffsetSS : 0;
  h.pContext = pdev;
  h.pfnEvaluate = HostEvaluate;
  h.pfnJobQuery = HostJobQuery;
  h.pfnValidate = inst && inst->pCoreTable && inst->pCoreTable->pfnValidateJobFinishingSettings ? HostValidate
                                                                                                 : nullptr;
  return h;
}

// In palette mode 0 and 1 are indices, giving black 0 and white 0xFFFFFF as JfEnablePDEV sets
// them. Larger values are taken as colours and cut to 24 bits, so 0x02345678 becomes 0x345678.
// Outside palette mode the value passes unchanged.
DWORD PaletteColor(const JfPdevState* s, DWORD value) {
  if (!s->fPaletteMode) return value;
  return value <= 1 ? s->adwPalette[value] : value & 0xFFFFFF;
}

// The first error wins and later ones are dropped; the return value is therefore the latched
// error, not always the one passed in. An error of 0 is stored as ERROR_WRITE_FAULT, since 0 would
// mean that the writer is still working.
DWORD Latch(JfPdevState* s, DWORD error) {
  if (s->w.dwError == 0) s->w.dwError = error ? error : ERROR_WRITE_FAULT;
  return s->w.dwError;
}
DWORD Write(JfPdevState* s, const void* data, DWORD length) { return journal::WriteJournalBytes(&s->w, data, length); }
DWORD WriteOpcode(JfPdevState* s, BYTE type) { return journal::WriteJournalOpcode(&s->w, type); }
DWORD WriteU16(JfPdevState* s, WORD v) { return journal::WriteJournalU16(&s->w, v); }
DWORD WriteU32(JfPdevState* s, DWORD v) { return journal::WriteJournalU32(&s->w, v); }

// Reports all bytes as written and discards them, so core code that writes through a recorder PDEV
// carries on without sending anything.
BOOL WINAPI jfWriteDev(PsPdev*, DWORD, const void*, DWORD cb) { return BOOL(cb); }

// ---------------------------------------------------------------- the PDEV
DHPDEV WINAPI JfEnablePDEV(DriverInstance* instance, DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                           HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi,
                           HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver) {
  if (instance == nullptr || instance->pCoreTable == nullptr || instance->pCoreTable->pfnPsEnablePDEV == nullptr)
    return nullptr;
  PsFuncTable* core = instance->pCoreTable;
  // The core goes first because the decision about the journal reads the settings that it attaches
  // to the PDEV.
  DHPDEV dhpdev = core->pfnPsEnablePDEV(instance, pdm, pwszLogAddress, cPat, phsurfPatterns, cjCaps, pdevcaps,
                                        cjDevInfo, pdi, hdev, pwszDeviceName, hDriver);
  if (dhpdev == nullptr) return nullptr;
  PsPdevHead* pdev = Head(dhpdev);

  journal::JobFinishingSettings record{};
  DWORD extra = 0;
  BOOL journalled = FALSE;
  if (pdev->pSettings != nullptr)
    journalled = journal::BuildJobFinishingSettings(instance->pJfModelDescriptor, SettingsHost(pdev), record, &extra);
  // A PDEV without settings lands here as well. It keeps the core's table and gets no state, so
  // the recorder's later calls treat it as the core's own.
  if (!journalled) {
    pdev->pFuncTable = core;
    pdev->iPdevMode = kPdevModeCore;
    if (SessionSettingsBlock* ss = Session(pdev)) ss->iJobFinishType = 0;
    return dhpdev;
  }

  void* block = DrvHeapAlloc(sizeof(JfPdevState));
  JfPdevState* s = block ? new (block) JfPdevState{} : nullptr;
  if (s == nullptr) {
    // The core's PDEV goes back to the core: nobody else knows of it yet.
    if (core->pfnPsDisablePDEV) core->pfnPsDisablePDEV(dhpdev);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The whole core table is copied first, so slots that kMerged does not name keep the core's
  // function. The overlay then treats the structure as an array of pointers, which requires it to
  // consist of pointer-sized slots in a fixed order.
  s->merged = *core;
  auto* slots = reinterpret_cast<void**>(&s->merged);
  for (const Merge& m : kMerged) slots[m.core] = g_JfFuncTable.apfn[m.jf];
  s->pInstance = instance;
  s->pPdev = pdev;
  pdev->pJfState = s;
  pdev->pFuncTable = &s->merged;
  HookWriter(s);

  TakePrinterName(s, hDriver, pdm, pwszLogAddress);

  if (pdevcaps && cjCaps) {
    GDIINFO caps{};
    // The caller's buffer may be shorter than GDIINFO, so the change is made in a local copy and
    // just the first n bytes go in and out. If n does not reach flTextCaps, the new value is not
    // written back.
    const size_t n = std::min<size_t>({size_t(cjCaps), sizeof caps, size_t(304)});
    std::memcpy(&caps, pdevcaps, n);
    // Four of the core's bits survive and the recorder's own are added: a core value of 0x1FF
    // becomes 0x198 | 0x1C67 = 0x1DFF.
    caps.flTextCaps = (caps.flTextCaps & 0x198) | 0x1C67;
    std::memcpy(pdevcaps, &caps, n);
  }
  bool oneBit = false;
  // The buffer must reach to the end of flGraphicsCaps2, the last field touched. With a shorter
  // one the core's answer stays as it is and the surface defaults to 24 bits per pixel.
  if (pdi && cjDevInfo >= offsetof(DEVINFO, flGraphicsCaps2) + sizeof(FLONG)) {
    pdi->flGraphicsCaps = (pdi->flGraphicsCaps & 0x10000420) | 0xA11F;
    pdi->flGraphicsCaps2 = 0;
    oneBit = pdi->iDitherFormat == BMF_1BPP;
  }
  s->hdev = hdev;
  s->settings = record;
  s->fDownloadAll = extra;
  pdev->iPdevMode = kPdevModeRecorder;
  pdev->pfnWriteDev = jfWriteDev;
  if (SessionSettingsBlock* ss = Session(pdev)) ss->iJobFinishType = 1;
  s->w.hPrinter = hDriver;
  s->iSurfaceFormat = oneBit ? BMF_1BPP : BMF_24BPP;
  s->fPaletteMode = oneBit;
  s->adwPalette[0] = 0;
  s->adwPalette[1] = 0xFFFFFF;
  s->fInstanceAnswersCodes = TRUE;
  return dhpdev;
}

BOOL WINAPI JfResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
  PsPdevHead* from = Head(oldPdev);
  PsPdevHead* to = Head(newPdev);
  if (!HasPdevSignature(from) || !HasPdevSignature(to) || from->iPdevMode != to->iPdevMode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JfPdevState* a = StateOf(from);
  JfPdevState* b = StateOf(to);
  DriverInstance* inst = to->pInstance ? to->pInstance : from->pInstance;
  PsFuncTable* core = inst ? inst->pCoreTable : nullptr;
  if (core == nullptr || core->pfnPsResetPDEV == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Before the header is written there is no journal to continue, so the new PDEV keeps its own
  // settings and takes over just the file, the names, the fonts and what is queued.
  if (a == nullptr || b == nullptr || !(a->dwFlags & kJfHeaderWritten)) {
    const BOOL r = core->pfnPsResetPDEV(oldPdev, newPdev);
    if (r && a && b) {
      std::swap(a->journalPath, b->journalPath);
      std::swap(a->outputName, b->outputName);
      std::swap(a->documentName, b->documentName);
      std::swap(a->printerName, b->printerName);
      std::swap(a->printerFonts, b->printerFonts);
      std::swap(a->inserts, b->inserts);
      std::swap(a->queued, b->queued);
      std::swap(a->cbQueued, b->cbQueued);
      b->w.hJournalFile = a->w.hJournalFile;
      b->w.fFileMode = a->w.fFileMode;
      // Taken from the old state so that FreeState does not close the file under the new PDEV.
      a->w.hJournalFile = nullptr;
    }
    if (!r) SetLastError(ERROR_INVALID_PARAMETER);
    return r;
  }
  DWORD value = 0;
  const journal::JfSettingsHost host = SettingsHost(to);
  if (journal::CompareJobFinishingSettings(b->settings, a->settings, host, &value) != 1 &&
      value == 0) {  // the driver objects to the change
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The core resets before any state is swapped, so a refusal leaves both PDEVs with their own
  // contents.
  if (!core->pfnPsResetPDEV(oldPdev, newPdev)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The new PDEV carries on the old one's journal with its own surface.
  std::swap(*a, *b);
  // Swapping whole states moved too much: what belongs to a PDEV and not to the journal goes back
  // here. A new field that is tied to its surface, table or instance must be added to this list.
  std::swap(a->hsurf, b->hsurf);
  std::swap(a->hdev, b->hdev);
  std::swap(a->iSurfaceFormat, b->iSurfaceFormat);
  std::swap(a->fPaletteMode, b->fPaletteMode);
  std::swap(a->adwPalette, b->adwPalette);
  std::swap(a->merged, b->merged);
  std::swap(a->pPdev, b->pPdev);
  std::swap(a->pInstance, b->pInstance);
  // The swap also exchanged the writers' pOwner pointers, which now name the wrong state until
  // they are set again.
  HookWriter(a);
  HookWriter(b);
  to->pFuncTable = &b->merged;
  const DEVMODEW* dm = CurrentDevmode(to);
  const DWORD n = DevmodeBytes(dm);
  // Copied byte for byte, so the pending DEVMODE does not depend on the settings block staying
  // unchanged.
  if (n) b->pendingDevmode.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + n);
  WriteCounters(b);
  if (SessionSettingsBlock* ss = Session(to)) {
    ss->iTotalPhysicalPages = 0;
    ss->iTotalJobPages = 0;
    ss->iRepeatNumber = 1;
    ss->iCopyNumber = 1;
    ss->iInsertedBlankPage = 0;
  }
  return TRUE;
}

// The state goes first, while the PDEV that points to it still exists. The merged table disappears
// with it, so the core's function is fetched from the instance and not from pFuncTable.
VOID WINAPI JfDisablePDEV(DHPDEV dhpdev) {
  PsPdevHead* pdev = Head(dhpdev);
  if (!HasPdevSignature(pdev)) return;
  DriverInstance* inst = pdev->pInstance;
  FreeState(pdev);
  if (inst && inst->pCoreTable && inst->pCoreTable->pfnPsDisablePDEV) inst->pCoreTable->pfnPsDisablePDEV(dhpdev);
}

namespace {

// Called as DrvCompletePDEV: nothing to answer.
VOID WINAPI JfCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  PsPdevHead* pdev = Head(dhpdev);
  DriverInstance* inst = pdev ? pdev->pInstance : nullptr;
  if (inst && inst->pCoreTable && inst->pCoreTable->pfnPsCompletePDEV) inst->pCoreTable->pfnPsCompletePDEV(dhpdev, hdev);
}

HSURF WINAPI JfEnableSurface(DHPDEV dhpdev) {
  PsPdevHead* pdev = Head(dhpdev);
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr) return nullptr;
  const SIZEL size{pdev->pageGeometry[0], pdev->pageGeometry[1]};
  HSURF surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(dhpdev), size, s->iSurfaceFormat);
  if (surface == nullptr) return nullptr;
  FLONG hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                HOOK_STROKEANDFILLPATH | HOOK_COPYBITS | HOOK_GRADIENTFILL;
  // This hook is claimed only when the core has such a function too; the others are claimed
  // regardless of the core.
  if (CoreTable(s) && CoreTable(s)->pfnPsStretchBltROP) hooks |= HOOK_STRETCHBLTROP;
  if (!EngAssociateSurface(surface, s->hdev, hooks)) {
    EngDeleteSurface(surface);
    return nullptr;
  }
  // Recorded only after the association succeeded, so JfDisableSurface never meets a surface that
  // was already deleted above.
  s->hsurf = surface;
  return surface;
}

VOID WINAPI JfDisableSurface(DHPDEV dhpdev) {
  JfPdevState* s = StateOf(Head(dhpdev));
  if (s && s->hsurf) {
    EngDeleteSurface(s->hsurf);
    s->hsurf = nullptr;
  }
}

// Serves two slots, 16 and 17. It answers TRUE while recording works and leaves the point
// untouched.
BOOL WINAPI JfBanding(SURFOBJ* pso, POINTL*) { return RecordingState(pso) != nullptr; }

}  // namespace

// The flag is not a count: one call ends the heap however often GetJfFuncTable ran. PDEV states
// live in that heap, so the PDEVs must be disabled first.
VOID WINAPI JfDisableDriver(VOID) {
  if (!g_heapStarted) return;
  DrvHeapDestroy();
  g_heapStarted = false;
}

// Repeated calls start the heap once. The table is a const object despite the cast, so callers
// must not write to it.
void* WINAPI GetJfFuncTable() {
  if (!g_heapStarted) {
    DrvHeapInit();
    g_heapStarted = true;
  }
  return const_cast<JfFuncTable*>(&g_JfFuncTable);
}

}  // namespace recorder
