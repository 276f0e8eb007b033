// The DDI functions the DLL offers: each checks that the PDEV is a live one of the
// driver's, refuses work on a cancelled PDEV, remembers the PDEV as the thread's
// current one and calls the matching slot of the PDEV's own function table.
// Thirteen drawing functions also raise a pre and a post drawing event through the
// driver instance's event hook.
#include <cstring>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "GraphicsDll.h"
#include "mdlib/DevmodeRules.h"

namespace {

// ---------------------------------------------------------------- live PDEVs
struct PdevRegistry {
  std::mutex lock;
  // Holds addresses only, so a handle can be looked up without reading the memory it points to.
  std::unordered_set<const void*> live;
};
// The static is built on first use, so the registry does not depend on the order in which global
// objects are initialised.
PdevRegistry& Registry() {
  static PdevRegistry registry;
  return registry;
}

// One per thread. It can outlast its PDEV when another thread disables that PDEV, so read it
// through GetCurrentPdev, which checks it against the registry first.
thread_local PsPdevHead* t_currentPdev = nullptr;

// The PDEV check of every wrapper: a live PDEV of this driver, or NULL with
// ERROR_INVALID_PARAMETER.
PsPdevHead* CheckPdev(DHPDEV dhpdev) {
  PsPdevHead* pdev = FindLivePdev(dhpdev);
  if (pdev == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  return pdev;
}

// The check, the cancel check when asked, and the PDEV becomes the current one.
PsPdevHead* Enter(DHPDEV dhpdev, bool checkCancel) {
  PsPdevHead* pdev = CheckPdev(dhpdev);
  if (pdev == nullptr) return nullptr;
  // A cancelled PDEV fails before it becomes current, so the thread keeps its previous one.
  // DrvDisablePDEV, DrvDisableSurface and DrvEndDoc pass false, because teardown has to run for a
  // cancelled PDEV as well.
  if (checkCancel && pdev->fCancelled) {
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  SetCurrentPdev(pdev);
  return pdev;
}

// A null surface gives a null handle, which CheckPdev rejects, so the wrappers need no null test
// of their own.
DHPDEV PdevOfSurface(SURFOBJ* pso) { return pso ? pso->dhpdev : nullptr; }

// F is the pointer type of the DDI function. The cast hides any mismatch between F and the slot
// number, so the two have to be changed together at each call.
template <typename F>
F TableSlot(const PsFuncTable* table, int slot) {
  return reinterpret_cast<F>(PsFuncTableSlot(table, slot));
}

// Calls slot `slot` of the PDEV's table; an empty slot fails with ERROR_NOT_SUPPORTED.
template <typename F, typename R, typename... A>
R CallSlot(PsPdevHead* pdev, int slot, R failure, A... args) {
  F fn = TableSlot<F>(pdev->pFuncTable, slot);
  if (fn == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return failure;
  }
  if constexpr (std::is_void_v<R>)
    fn(args...);
  else
    return fn(args...);
}

// The common wrapper for a function whose PDEV is its first argument.
template <typename F, typename R, typename... A>
R ForwardPdev(int slot, bool checkCancel, R failure, DHPDEV dhpdev, A... rest) {
  PsPdevHead* pdev = Enter(dhpdev, checkCancel);
  if (pdev == nullptr) return failure;
  // Callers name R explicitly, so a failure value written as 0 or nullptr converts to the DDI
  // return type instead of being deduced from the literal.
  return CallSlot<F, R>(pdev, slot, failure, dhpdev, rest...);
}
// With no return value, the last error is the caller's one sign that the slot was not reached.
template <typename F, typename... A>
void ForwardPdevVoid(int slot, bool checkCancel, DHPDEV dhpdev, A... rest) {
  PsPdevHead* pdev = Enter(dhpdev, checkCancel);
  if (pdev == nullptr) return;
  F fn = TableSlot<F>(pdev->pFuncTable, slot);
  if (fn == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return;
  }
  fn(dhpdev, rest...);
}

// ... and for one whose PDEV comes from its surface argument.
template <typename F, typename R, typename... A>
R ForwardSurface(int slot, bool checkCancel, R failure, SURFOBJ* pso, A... args) {
  // The surface only serves to find the PDEV here and is not passed on. Callers therefore repeat
  // it in args at the place the DDI signature gives it, first for most functions but second for
  // DrvRealizeBrush.
  PsPdevHead* pdev = Enter(PdevOfSurface(pso), checkCancel);
  if (pdev == nullptr) return failure;
  return CallSlot<F, R>(pdev, slot, failure, args...);
}

// Document and page calls keep the surface in psoCurrent for their duration.
template <typename F, typename... A>
BOOL DocumentCall(int slot, bool checkCancel, bool startPage, SURFOBJ* pso, A... rest) {
  PsPdevHead* pdev = Enter(PdevOfSurface(pso), checkCancel);
  if (pdev == nullptr) return FALSE;
  // Set before the slot runs, so the slot already sees the flag, and it stays set even when the
  // slot fails.
  if (startPage) pdev->fJobDataCommitted = TRUE;
  pdev->psoCurrent = pso;
  const BOOL result = CallSlot<F, BOOL>(pdev, slot, FALSE, pso, rest...);
  // Cleared on success and failure alike, so psoCurrent never points to a surface after the call
  // that supplied it. The slot must leave the PDEV allocated, since it is written to here.
  pdev->psoCurrent = nullptr;
  return result;
}

// ---------------------------------------------------------------- drawing events
template <typename T>
ULONG_PTR ToSlot(T value) {
  // Both kinds of argument share one ULONG_PTR slot. Pointers fill it, while 32-bit values such as
  // ULONG or MIX are widened and come back unchanged through FromSlot.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<ULONG_PTR>(value);
  else
    return static_cast<ULONG_PTR>(value);
}
template <typename T>
T FromSlot(ULONG_PTR value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(value);
  else
    return static_cast<T>(value);
}

// Arguments keep their DDI order, so args[0] is the first surface. DrvPaint, with five arguments,
// fills args[0] to args[4] and leaves the others at the zero HookedDrawing gave them.
template <typename Tuple, size_t... I>
void PackFrame(DrawingEventFrame& frame, const Tuple& args, std::index_sequence<I...>) {
  ((frame.args[I] = ToSlot(std::get<I>(args))), ...);
}
// Takes back each argument, not just the altered ones, so a hook that reports a change must leave
// the other slots as it received them.
template <typename Tuple, size_t... I>
void UnpackFrame(const DrawingEventFrame& frame, Tuple& args, std::index_sequence<I...>) {
  ((std::get<I>(args) = FromSlot<std::tuple_element_t<I, Tuple>>(frame.args[I])), ...);
}

LONG RawEventHook(PsPdevHead* pdev, LONG eventId, void* frame) {
  DriverInstance* inst = pdev->pInstance;
  // No instance or no hook gives 0. Callers compare with 1, so this reads as "not handled" and the
  // drawing goes on as usual.
  if (inst == nullptr || inst->pfnEventHook == nullptr) return 0;
  return inst->pfnEventHook(inst, pdev, 0, eventId, frame, 0);
}

// The PDEV of a drawing call: the first surface's, or for DrvCopyBits the source's
// when the destination has none.
template <typename Tuple>
DHPDEV DrawingPdev(const Tuple& args, bool sourceFallback) {
  // This assignment requires the first argument of each hooked function to be a SURFOBJ pointer;
  // another type would not compile.
  SURFOBJ* first = std::get<0>(args);
  DHPDEV dhpdev = PdevOfSurface(first);
  if constexpr (std::tuple_size_v<Tuple> > 1) {
    if (sourceFallback && dhpdev == nullptr) {
      // The type test is made at compile time because the template is also built for functions
      // such as DrvPaint, whose second argument is a CLIPOBJ and has no PDEV to offer.
      if constexpr (std::is_same_v<std::tuple_element_t<1, Tuple>, SURFOBJ*>) dhpdev = PdevOfSurface(std::get<1>(args));
    }
  }
  return dhpdev;
}

// A hooked drawing call: the PDEV checks, the pre event (which may change the
// arguments, skip the call or set the result), the call, the post event.
template <typename F, typename... A>
BOOL HookedDrawing(int slot, LONG firstEventId, bool sourceFallback, A... a) {
  // Each argument takes one slot of the frame, so a function with too many fails to compile
  // instead of writing past the array.
  static_assert(sizeof...(A) <= kMaxDrawingEventArgs);
  DrawingEventFrame frame{};
  // EVF_RESULT_SET is left out on purpose of the protocol: EVF_RESULT_TRUE counts for nothing
  // until the hook sets EVF_RESULT_SET beside it.
  frame.flags = EVF_PRE | EVF_RESULT_TRUE;
  BOOL result = TRUE;
  std::tuple<A...> args(a...);
  PsPdevHead* pdev = Enter(DrawingPdev(args, sourceFallback), true);
  if (pdev == nullptr) return FALSE;
  // Each drawing function owns two consecutive event ids: the first is raised for a recorder PDEV,
  // the second for a core or replay PDEV. The pre and post events of one call share the same id
  // and differ in EVF_PRE.
  const LONG eventId = pdev->iPdevMode == kPdevModeRecorder ? firstEventId : firstEventId + 1;
  const int wantedIndex = HookWantedIndex(eventId);
  // Uses the answers QueryEventHooks collected when the PDEV was enabled, so drawing calls the
  // hook does not want skip the packing and both events.
  const bool wanted = wantedIndex >= 0 && pdev->fHookWanted[wantedIndex];
  if (wanted) {
    PackFrame(frame, args, std::index_sequence_for<A...>{});
    // With an answer other than 1 the flags are ignored, and the call goes ahead with its original
    // arguments.
    if (RawEventHook(pdev, eventId, &frame) == 1) {
      // Matters only when the call is skipped, since the real call overwrites it further down. A
      // hook that skips without setting a result makes the wrapper report success.
      result = (frame.flags & EVF_RESULT_SET) ? ((frame.flags & EVF_RESULT_TRUE) ? TRUE : FALSE) : TRUE;
      if (frame.flags & EVF_ARGS_CHANGED) UnpackFrame(frame, args, std::index_sequence_for<A...>{});
      // A skipped call returns here, so it raises no post event.
      if (frame.flags & EVF_SKIP_CALL) return result;
    }
  }
  // The hook may have handed another surface: its PDEV is checked again.
  PsPdevHead* target = CheckPdev(DrawingPdev(args, sourceFallback));
  // CheckPdev is used instead of Enter, so the thread's current PDEV stays the one the call
  // started with.
  if (target == nullptr) return FALSE;
  // The slot comes from the table of the PDEV that will draw, while the post event still goes to
  // the hook of the PDEV the call started with.
  F fn = TableSlot<F>(target->pFuncTable, slot);
  if (fn == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  result = std::apply(fn, args);
  if (wanted) {
    // The post event reuses the frame, now without EVF_PRE. The drawing result stands unless the
    // hook answers 1 with EVF_RESULT_SET in the flags.
    frame.flags &= ~static_cast<ULONG_PTR>(EVF_PRE);
    if (CallEventHook(pdev, eventId, &frame) && (frame.flags & EVF_RESULT_SET))
      return (frame.flags & EVF_RESULT_TRUE) ? TRUE : FALSE;
  }
  return result;
}

// Releases one PDEV reference of the instance; the last one of the process disables
// the driver.
void ReleasePdevReference(DriverInstance* inst) {
  // DrvEnablePDEV enables the driver and adds its reference under the same lock, so another thread
  // cannot slip a new PDEV in between the last release and DrvDisableDriver.
  std::lock_guard<std::mutex> guard(InstanceOperationsLock());
  // Read before the release, because inst is not touched after it. A count of 1 means this was the
  // instance's last reference; whether other instances are still in use is asked separately.
  const LONG before = inst->cReferences;
  ReleaseDriverInstanceReference(inst);
  if (before == 1 && !AnyInstanceReferenced()) DrvDisableDriver();
}

// Copies a wide field of `count` characters, bounded, the rest filled with zeros.
void CopyWideField(WCHAR* dst, const WCHAR* src, size_t count) {
  // Example: 5 characters of text in a field of 32 copy 5 and zero the other 27. When the text
  // fills the field, nothing is zeroed and no terminator is added.
  const size_t n = BoundedTextLengthW(src, count);
  std::memcpy(dst, src, n * sizeof(WCHAR));
  std::memset(dst + n, 0, (count - n) * sizeof(WCHAR));
}

}  // namespace

// ---------------------------------------------------------------- registry and current PDEV
void RegisterPdev(PsPdevHead* pdev) {
  if (pdev == nullptr) return;
  PdevRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // The address of the PDEV is also its DHPDEV value, which is why FindLivePdev can search the set
  // by handle. Registering the same PDEV twice leaves one entry.
  r.live.insert(pdev);
}

// Has to run before the PDEV's memory is released. An address that is not in the set is ignored.
void UnregisterPdev(PsPdevHead* pdev) {
  PdevRegistry& r = Registry();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(pdev);
  }
  // Clears the calling thread's pointer only; other threads may keep theirs, and GetCurrentPdev
  // turns those into null.
  if (t_currentPdev == pdev) t_currentPdev = nullptr;
}

PsPdevHead* FindLivePdev(DHPDEV dhpdev) {
  if (dhpdev == nullptr) return nullptr;
  PdevRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // The set is searched before the signature is read, so memory behind an unknown or already
  // disabled handle is not touched.
  if (r.live.count(dhpdev) == 0) return nullptr;
  PsPdevHead* pdev = reinterpret_cast<PsPdevHead*>(dhpdev);
  return HasPdevSignature(pdev) ? pdev : nullptr;
}

// Returns null without setting an error, both when the thread has no current PDEV and when that
// PDEV has since been disabled.
PsPdevHead* GetCurrentPdev() {
  PsPdevHead* pdev = t_currentPdev;
  return pdev && FindLivePdev(reinterpret_cast<DHPDEV>(pdev)) ? pdev : nullptr;
}

void SetCurrentPdev(PsPdevHead* pdev) { t_currentPdev = pdev; }

// A live handle becomes the thread's current PDEV as a side effect. A null or dead one falls back
// to the PDEV the thread used last, so the result may belong to a different PDEV than the one
// asked for.
DriverInstance* GetCurrentInstance(DHPDEV dhpdev) {
  if (PsPdevHead* pdev = FindLivePdev(dhpdev)) SetCurrentPdev(pdev);
  PsPdevHead* current = GetCurrentPdev();
  return current ? current->pInstance : nullptr;
}

bool HasReplayMarker(const DEVMODEW* devmode) {
  if (devmode == nullptr) return false;
  // One of the two field bits is enough to go on to the comparison.
  if ((devmode->dmFields & (DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY)) == 0) return false;
  // The marker lies at a fixed byte offset and no size is checked here, so callers must know the
  // DEVMODE is long enough. DrvEnablePDEV tests the size first.
  return std::memcmp(reinterpret_cast<const BYTE*>(devmode) + kReplayMarkerOffset, kReplayMarker,
                     sizeof kReplayMarker) == 0;
}

// Packs two id ranges into one gapless index: 7 to 22 become 0 to 15, and 26 to 35 become 16 to
// 25. Ids 23 to 25 and those outside give -1. That makes 26 entries in fHookWanted, two for each
// of the thirteen drawing functions.
int HookWantedIndex(LONG eventId) {
  if (eventId >= 7 && eventId <= 22) return eventId - 7;
  if (eventId >= 26 && eventId <= 35) return eventId - 26 + 16;
  return -1;
}

// Only an answer of exactly 1 counts as handled; other nonzero values become FALSE.
BOOL CallEventHook(PsPdevHead* pdev, LONG eventId, DrawingEventFrame* frame) {
  return RawEventHook(pdev, eventId, frame) == 1 ? TRUE : FALSE;
}

void QueryEventHooks(PsPdevHead* pdev) {
  for (LONG id = 7; id <= 35; ++id) {
    const int index = HookWantedIndex(id);
    if (index < 0) continue;
    // The hook receives a pointer to this copy, so writing through it cannot disturb the loop
    // counter.
    LONG asked = id;
    // Sends DRAWEVT_QUERY with the id in question as its data. Without a hook each answer is 0, so
    // the flags become FALSE and HookedDrawing raises no events.
    pdev->fHookWanted[index] = RawEventHook(pdev, DRAWEVT_QUERY, &asked) == 1 ? TRUE : FALSE;
  }
}

// ---------------------------------------------------------------- PDEV lifecycle
DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                            HANDLE hDriver) {
  DriverInstance* inst = nullptr;
  {
    // Enabling the driver, finding the instance and taking the reference form one step. Otherwise
    // a thread dropping the last reference could disable the driver in the middle.
    std::lock_guard<std::mutex> guard(InstanceOperationsLock());
    // The driver is disabled when the last PDEV of the process goes, so a later PDEV enables it
    // again here with the engine version kept from before.
    if (!IsDriverEnabled()) DrvEnableDriver(GetKeptEngineVersion(), 0, nullptr);
    const DWORD cbDevmode = pdm ? DWORD(pdm->dmSize) + pdm->dmDriverExtra : 0;
    inst = GetDriverInstance(hDriver ? pwszDeviceName : nullptr, pdm, hDriver, cbDevmode);
    if (inst == nullptr) return nullptr;
    // This reference belongs to the PDEV about to be created. DrvDisablePDEV gives it back, or the
    // failure path at the end of this function does.
    AddDriverInstanceReference(inst);
  }
  CheckMacroFileAtEnable(inst, pdm, hDriver);

  DWORD mode = kPdevModeCore;
  // The default: without a recorder table the core creator is used in core mode, whether or not
  // the DEVMODE carries the replay marker.
  PFN_PsEnablePDEV creator = inst->pCoreTable ? inst->pCoreTable->pfnPsEnablePDEV : nullptr;
  if (inst->pRecorderTable != nullptr) {
    const WORD size = static_cast<WORD>(pdm ? pdm->dmSize + pdm->dmDriverExtra : 0);
    // With a recorder table, a marked DEVMODE means replay, and the core creator stays in place. A
    // null, unmarked or short one (219 bytes or less) means recording and switches to the
    // recorder's creator.
    if (pdm != nullptr && size > 219 && HasReplayMarker(pdm)) {
      mode = kPdevModeReplay;
    } else {
      mode = kPdevModeRecorder;
      creator = reinterpret_cast<PFN_PsEnablePDEV>(JfFuncTableSlot(inst->pRecorderTable, JFS_EnablePDEV));
    }
  }
  PsPdevHead* pdev = nullptr;
  if (creator)
    pdev = reinterpret_cast<PsPdevHead*>(creator(inst, pdm, pwszLogAddress, cPat, phsurfPatterns, cjCaps, pdevcaps,
                                             cjDevInfo, pdi, hdev, pwszDeviceName, hDriver));
  // Nothing here fills pFuncTable or iPdevMode for a recorder PDEV, yet the wrappers read both, so
  // the recorder's creator has to set them.
  if (pdev != nullptr && mode != kPdevModeRecorder) {
    pdev->pFuncTable = inst->pCoreTable;
    pdev->psoCurrent = nullptr;
    pdev->iPdevMode = mode;
    // The session field iJobFinishType receives the PDEV mode, here kPdevModeCore or
    // kPdevModeReplay.
    if (pdev->pSettings) SessionBlock(inst, pdev->pSettings)->iJobFinishType = static_cast<INT32>(mode);
  }
  if (pdev != nullptr) {
    pdev->fJobDataCommitted = FALSE;
    // Registered before the hook is queried, so a hook that calls back into a wrapper with this
    // PDEV finds it live.
    RegisterPdev(pdev);
    QueryEventHooks(pdev);
    return reinterpret_cast<DHPDEV>(pdev);
  }
  // Reached when there is no creator or it failed. Giving the reference back may disable the
  // driver again if no other instance is in use.
  ReleasePdevReference(inst);
  return nullptr;
}

VOID WINAPI DrvDisablePDEV(DHPDEV dhpdev) {
  PsPdevHead* pdev = Enter(dhpdev, false);
  if (pdev == nullptr) return;
  // The instance and the function are read now because the PDEV's memory must not be used once
  // disable has run.
  DriverInstance* inst = pdev->pInstance;
  PFN_DrvDisablePDEV disable = TableSlot<PFN_DrvDisablePDEV>(pdev->pFuncTable, PSF_DisablePDEV);
  // Gone from the registry before its memory is: no wrapper reaches it from here on.
  UnregisterPdev(pdev);
  if (disable)
    disable(dhpdev);
  else
    SetLastError(ERROR_NOT_SUPPORTED);
  // Comes last, since it may disable the whole driver, whose function table the disable call above
  // still needed.
  if (inst) ReleasePdevReference(inst);
}

BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  PsPdevHead* pdev = Enter(dhpdevNew, true);
  if (pdev == nullptr) return FALSE;
  DriverInstance* inst = pdev->pInstance;
  PFN_DrvResetPDEV reset = nullptr;
  // The instance decides, not the mode of the PDEV: once there is a recorder table its function is
  // used, and an empty slot there fails instead of falling back to the core table.
  if (inst && inst->pRecorderTable)
    reset = reinterpret_cast<PFN_DrvResetPDEV>(JfFuncTableSlot(inst->pRecorderTable, JFS_ResetPDEV));
  else if (inst && inst->pCoreTable)
    reset = inst->pCoreTable->pfnPsResetPDEV;
  if (reset == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!reset(dhpdevOld, dhpdevNew)) return FALSE;
  PsPdevHead* old = FindLivePdev(dhpdevOld);
  // The reset itself has succeeded, so an old PDEV that is not live only means there is nothing to
  // carry over.
  if (old == nullptr) return TRUE;
  pdev->fJobDataCommitted = old->fJobDataCommitted;
  if (old->pSettings == nullptr || pdev->pSettings == nullptr) return TRUE;
  // Once job data has been committed, the new PDEV continues with the macro settings of the old
  // one. Before that, its own settings apply.
  if (pdev->fJobDataCommitted) {
    const DocumentSettingsBlock* from = DocumentBlock(old->pSettings);
    DocumentSettingsBlock* to = DocumentBlock(pdev->pSettings);
    to->iMacroMode = from->iMacroMode;
    to->iMacroID = from->iMacroID;
    to->fMacroQuery = from->fMacroQuery;
    to->iMacroDest = from->iMacroDest;
    CopyWideField(to->szMacro, from->szMacro, std::size(to->szMacro));
  }
  // The application's name and version move over whether or not job data was committed. Each
  // session block is located through its own PDEV's instance, as the two may differ.
  if (old->pInstance && inst) {
    const SessionSettingsBlock* from = SessionBlock(old->pInstance, old->pSettings);
    SessionSettingsBlock* to = SessionBlock(inst, pdev->pSettings);
    std::memcpy(to->szAppName, from->szAppName, sizeof to->szAppName);
    to->iAppVerH = from->iAppVerH;
    to->iAppVerS = from->iAppVerS;
    to->iAppVerB = from->iAppVerB;
    to->iAppVerL = from->iAppVerL;
  }
  return TRUE;
}

VOID WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  ForwardPdevVoid<PFN_DrvCompletePDEV>(PSF_CompletePDEV, false, dhpdev, hdev);
}

HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
  return ForwardPdev<PFN_DrvEnableSurface, HSURF>(PSF_EnableSurface, true, nullptr, dhpdev);
}

VOID WINAPI DrvDisableSurface(DHPDEV dhpdev) {
  ForwardPdevVoid<PFN_DrvDisableSurface>(PSF_DisableSurface, false, dhpdev);
}

// ---------------------------------------------------------------- fonts
PIFIMETRICS WINAPI DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  return ForwardPdev<PFN_DrvQueryFont, PIFIMETRICS>(PSF_QueryFont, true, nullptr, dhpdev, iFile, iFace, pid);
}

PVOID WINAPI DrvQueryFontTree(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  // Passes false, so font trees can still be queried on a cancelled PDEV, unlike the other font
  // calls here.
  return ForwardPdev<PFN_DrvQueryFontTree, PVOID>(PSF_QueryFontTree, false, nullptr, dhpdev, iFile, iFace, iMode, pid);
}

LONG WINAPI DrvQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                             ULONG cjSize) {
  // Fails with FD_ERROR instead of 0, the error value GDI expects from this function.
  return ForwardPdev<PFN_DrvQueryFontData, LONG>(PSF_QueryFontData, true, FD_ERROR, dhpdev, pfo, iMode, hg, pgd, pv,
                                                 cjSize);
}

ULONG WINAPI DrvGetGlyphMode(DHPDEV dhpdev, FONTOBJ* pfo) {
  return ForwardPdev<PFN_DrvGetGlyphMode, ULONG>(PSF_GetGlyphMode, true, 0, dhpdev, pfo);
}

BOOL WINAPI DrvQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                  ULONG cGlyphs) {
  return ForwardPdev<PFN_DrvQueryAdvanceWidths, BOOL>(PSF_QueryAdvanceWidths, true, FALSE, dhpdev, pfo, iMode, phg,
                                                      pvWidths, cGlyphs);
}

ULONG WINAPI DrvFontManagement(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                               PVOID pvOut) {
  // Answered before the surface is looked at, so the support query works without a surface or a
  // PDEV.
  if (iMode == QUERYESCSUPPORT) {
    if (pvIn == nullptr || cjIn < sizeof(ULONG)) return FALSE;
    ULONG asked = 0;
    std::memcpy(&asked, pvIn, sizeof asked);
    // Asking for 513 gives TRUE, for 512 FALSE. This list is fixed and separate from the core's
    // own handling, so supporting another mode means adding it here too.
    return asked == QUERYESCSUPPORT || asked == 256 || asked == 513 || asked == 514 ? TRUE : FALSE;
  }
  return ForwardSurface<PFN_DrvFontManagement, ULONG>(PSF_FontManagement, true, 0, pso, pso, pfo, iMode, cjIn, pvIn,
                                                      cjOut, pvOut);
}

// ---------------------------------------------------------------- document and pages
BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  const BOOL result = DocumentCall<PFN_DrvStartDoc>(PSF_StartDoc, true, false, pso, pwszDocName, dwJobId);
  // Looked up without Enter, so the flag below can be set even when the call failed or the PDEV is
  // cancelled.
  if (PsPdevHead* pdev = FindLivePdev(PdevOfSurface(pso))) {
    const DriverInstance* inst = pdev->pInstance;
    const CoreModelRecord* core = inst && inst->pDescriptor ? inst->pDescriptor->pCoreModelRecord : nullptr;
    if (core && (core->dwModelFlags & kModelFlagPrologAtStartDoc)) pdev->fJobDataCommitted = TRUE;
  }
  return result;
}

// The one document call that passes startPage as true, which marks the job data as committed
// before the page starts.
BOOL WINAPI DrvStartPage(SURFOBJ* pso) { return DocumentCall<PFN_DrvStartPage>(PSF_StartPage, true, true, pso); }

BOOL WINAPI DrvSendPage(SURFOBJ* pso) { return DocumentCall<PFN_DrvSendPage>(PSF_SendPage, true, false, pso); }

// No cancel check, so a cancelled document can still be ended.
BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG fl) { return DocumentCall<PFN_DrvEndDoc>(PSF_EndDoc, false, false, pso, fl); }

BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  return DocumentCall<PFN_DrvStartBanding>(PSF_StartBanding, true, false, pso, pptl);
}

BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  return DocumentCall<PFN_DrvNextBand>(PSF_NextBand, true, false, pso, pptl);
}

// ---------------------------------------------------------------- escapes
ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  // Without a surface the thread's current PDEV is used. If there is none either, Enter fails and
  // the escape returns 0.
  PsPdevHead* pdev = Enter(pso ? pso->dhpdev : reinterpret_cast<DHPDEV>(GetCurrentPdev()), true);
  if (pdev == nullptr) return 0;
  SURFOBJ local{};
  if (pso == nullptr) {
    // Gives the slot a surface even when the caller had none. Only dhpdev is filled in, the rest
    // is zero, and it lives no longer than this call.
    local.dhpdev = reinterpret_cast<DHPDEV>(pdev);
    pso = &local;
  }
  switch (iEsc) {
    case ESC_COMMIT_JOB_DATA:
      // Handled here alone and not passed to the slot. DrvResetPDEV later reads this flag to
      // decide whether the macro settings carry over.
      pdev->fJobDataCommitted = TRUE;
      return 1;
    case ESC_JF_QUERY:
    case ESC_JF_PAGE_EVENT:
      return ForwardQueryEscape(pdev, iEsc, cjIn, pvIn, cjOut, pvOut);
    case ESC_JF_APP_INFO:
      return StoreAppInfoEscape(cjIn, pvIn, pdev);
    default:
      return CallSlot<PFN_DrvEscape, ULONG>(pdev, PSF_Escape, 0, pso, iEsc, cjIn, pvIn, cjOut, pvOut);
  }
}

ULONG WINAPI DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  // Unlike DrvEscape, a null surface fails here; the thread's current PDEV is not tried.
  return ForwardSurface<PFN_DrvDrawEscape, ULONG>(PSF_DrawEscape, true, 0, pso, pso, iEsc, pco, prcl, cjIn, pvIn);
}

// ---------------------------------------------------------------- brushes and colours
BOOL WINAPI DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask, XLATEOBJ* pxlo,
                            ULONG iHatch) {
  // The PDEV comes from psoTarget, the surface painted on, while the arguments keep the DDI order
  // with the brush first.
  return ForwardSurface<PFN_DrvRealizeBrush, BOOL>(PSF_RealizeBrush, true, FALSE, psoTarget, pbo, psoTarget, psoPattern,
                                                   psoMask, pxlo, iHatch);
}

ULONG WINAPI DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  // On failure DCR_SOLID tells GDI to use a solid colour, so pul need not be filled.
  return ForwardPdev<PFN_DrvDitherColor, ULONG>(PSF_DitherColor, true, DCR_SOLID, dhpdev, iMode, rgb, pul);
}

// ---------------------------------------------------------------- drawing
BOOL WINAPI DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                       BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  return HookedDrawing<PFN_DrvTextOut>(PSF_TextOut, DRAWEVT_TEXTOUT, false, pso, pstro, pfo, pco, prclExtra, prclOpaque,
                                       pboFore, pboOpaque, pptlOrg, mix);
}

BOOL WINAPI DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                      ROP4 rop4) {
  return HookedDrawing<PFN_DrvBitBlt>(PSF_BitBlt, DRAWEVT_BITBLT, false, psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg,
                                      pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG iMode) {
  return HookedDrawing<PFN_DrvStretchBlt>(PSF_StretchBlt, DRAWEVT_STRETCHBLT, false, psoDest, psoSrc, psoMask, pco,
                                          pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
}

// The white fill returns before HookedDrawing is reached, so it raises no drawing events and makes
// no PDEV or cancel check.
BOOL WINAPI DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc) {
  // A source that is not an engine bitmap cannot be read back: the destination
  // rectangle is painted white instead.
  if (psoSrc != nullptr && psoSrc->iType != STYPE_BITMAP) return EngEraseSurface(psoDest, prclDest, 0xFFFFFFFF);
  // Only this function passes sourceFallback as true. The source's PDEV may stand in for a missing
  // one both at the start and after the hook has changed the surfaces.
  return HookedDrawing<PFN_DrvCopyBits>(PSF_CopyBits, DRAWEVT_COPYBITS, true, psoDest, psoSrc, pco, pxlo, prclDest,
                                        pptlSrc);
}

BOOL WINAPI DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  return HookedDrawing<PFN_DrvPaint>(PSF_Paint, DRAWEVT_PAINT, false, pso, pco, pbo, pptlBrushOrg, mix);
}

BOOL WINAPI DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  return HookedDrawing<PFN_DrvStrokePath>(PSF_StrokePath, DRAWEVT_STROKEPATH, false, pso, ppo, pco, pxo, pbo,
                                          pptlBrushOrg, plineattrs, mix);
}

BOOL WINAPI DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                        FLONG flOptions) {
  return HookedDrawing<PFN_DrvFillPath>(PSF_FillPath, DRAWEVT_FILLPATH, false, pso, ppo, pco, pbo, pptlBrushOrg, mix,
                                        flOptions);
}

BOOL WINAPI DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                 LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                 FLONG flOptions) {
  return HookedDrawing<PFN_DrvStrokeAndFillPath>(PSF_StrokeAndFillPath, DRAWEVT_STROKEANDFILLPATH, false, pso, ppo, pco,
                                                 pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill, flOptions);
}

BOOL WINAPI DrvAlphaBlend(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          RECTL* prclSrc, BLENDOBJ* pBlendObj) {
  return HookedDrawing<PFN_DrvAlphaBlend>(PSF_AlphaBlend, DRAWEVT_ALPHABLEND, false, psoDest, psoSrc, pco, pxlo,
                                          prclDest, prclSrc, pBlendObj);
}

BOOL WINAPI DrvGradientFill(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex, ULONG nVertex,
                            PVOID pMesh, ULONG nMesh, RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode) {
  return HookedDrawing<PFN_DrvGradientFill>(PSF_GradientFill, DRAWEVT_GRADIENTFILL, false, pso, pco, pxlo, pVertex,
                                            nVertex, pMesh, nMesh, prclExtents, pptlDitherOrg, ulMode);
}

BOOL WINAPI DrvPlgBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMsk, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      COLORADJUSTMENT* pca, POINTL* pptlBrushOrg, POINTFIX* pptfx, RECTL* prcl, POINTL* pptl,
                      ULONG iMode) {
  return HookedDrawing<PFN_DrvPlgBlt>(PSF_PlgBlt, DRAWEVT_PLGBLT, false, psoTrg, psoSrc, psoMsk, pco, pxlo, pca,
                                      pptlBrushOrg, pptfx, prcl, pptl, iMode);
}

BOOL WINAPI DrvStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                             COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                             POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
  // With 13 arguments this is the longest hooked call, so kMaxDrawingEventArgs cannot go below 13.
  return HookedDrawing<PFN_DrvStretchBltROP>(PSF_StretchBltROP, DRAWEVT_STRETCHBLTROP, false, psoDest, psoSrc, psoMask,
                                             pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode, pbo, rop4);
}

BOOL WINAPI DrvTransparentBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                              RECTL* prclSrc, ULONG iTransColor, ULONG ulReserved) {
  return HookedDrawing<PFN_DrvTransparentBlt>(PSF_TransparentBlt, DRAWEVT_TRANSPARENTBLT, false, psoDst, psoSrc, pco,
                                              pxlo, prclDst, prclSrc, iTransColor, ulReserved);
}

// ---------------------------------------------------------------- the rest
BOOL WINAPI DrvQuerySpoolType(DHPDEV dhpdev, LPWSTR pwchType) {
  // Uses CheckPdev instead of Enter: the query also works on a cancelled PDEV and leaves the
  // thread's current PDEV unchanged.
  PsPdevHead* pdev = CheckPdev(dhpdev);
  if (pdev == nullptr) return FALSE;
  const DriverInstance* inst = pdev->pInstance;
  // Taken from the instance's core table and not from the PDEV's own, so a recorder PDEV gets the
  // core's answer too.
  PFN_DrvQuerySpoolType fn = inst && inst->pCoreTable ? inst->pCoreTable->pfnPsQuerySpoolType : nullptr;
  if (fn == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return fn(dhpdev, pwchType);
}

BOOL WINAPI DrvIcmCheckBitmapBits(DHPDEV dhpdev, HANDLE hColorTransform, SURFOBJ* pso, PBYTE paResults) {
  // The PDEV is found through dhpdev; pso is simply passed along and may be null as far as this
  // wrapper is concerned.
  return ForwardPdev<PFN_DrvIcmCheckBitmapBits, BOOL>(PSF_IcmCheckBitmapBits, true, FALSE, dhpdev, hColorTransform, pso,
                                                      paResults);
}

HANDLE WINAPI DrvIcmCreateColorTransform(DHPDEV dhpdev, PVOID pLogColorSpace, PVOID pvSourceProfile,
                                         ULONG cjSourceProfile, PVOID pvDestProfile, ULONG cjDestProfile,
                                         PVOID pvTargetProfile, ULONG cjTargetProfile, DWORD dwReserved) {
  return ForwardPdev<PFN_DrvIcmCreateColorTransform, HANDLE>(
      PSF_IcmCreateColorTransform, true, nullptr, dhpdev, pLogColorSpace, pvSourceProfile, cjSourceProfile,
      pvDestProfile, cjDestProfile, pvTargetProfile, cjTargetProfile, dwReserved);
}

BOOL WINAPI DrvIcmDeleteColorTransform(DHPDEV dhpdev, HANDLE hcmXform) {
  return ForwardPdev<PFN_DrvIcmDeleteColorTransform, BOOL>(PSF_IcmDeleteColorTransform, true, FALSE, dhpdev, hcmXform);
}

BOOL WINAPI DrvQueryDeviceSupport(SURFOBJ* pso, XLATEOBJ* pxlo, XFORMOBJ* pxo, ULONG iType, ULONG cjIn, PVOID pvIn,
                                  ULONG cjOut, PVOID pvOut) {
  return ForwardSurface<PFN_DrvQueryDeviceSupport, BOOL>(PSF_QueryDeviceSupport, true, FALSE, pso, pso, pxlo, pxo,
                                                         iType, cjIn, pvIn, cjOut, pvOut);
}

ULONG WINAPI DrvQueryPerBandInfo(SURFOBJ* pso, PERBANDINFO* pbi) {
  // Fails with DDI_ERROR, where the escape wrappers fail with 0.
  return ForwardSurface<PFN_DrvQueryPerBandInfo, ULONG>(PSF_QueryPerBandInfo, true, DDI_ERROR, pso, pso, pbi);
}
