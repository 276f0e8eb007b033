/*
 * Forwards calls from the UI core to the functions in the client's service table. A forwarder
 * pairs a slot number with a signature; Slot turns the entry into a typed pointer or null, and
 * Ask, Tell and Engine make the call or supply the fallback. Engine calls also go through
 * GetDriverContext, so they depend on slot 65 as well. No state is kept here, as the table comes
 * in with every call. The condition functions at the end add the rules for running a script.
 */
#include "ServiceBridge.h"

#include <qz/platform.h>

namespace uicore {

namespace {

// Slot `slot` of the table as a function of type F; null when the table or slot is empty.
template <typename F>
F Slot(const Services* t, int slot) {
  // The index is checked before the read, but nothing checks the cast: F must match the function
  // behind the slot, since a wrong argument or return type still compiles.
  if (t == nullptr || slot < 0 || slot >= kUiServiceTableSlots) return nullptr;
  return qz::ProcAs<F>(t->pfn[slot]);
}

// A sheet service taking only the client context.
template <typename R>
R Ask(const Services* t, UiSession* s, int slot) {
  auto fn = Slot<R(WINAPI*)(UiSession*)>(t, slot);
  // R{} is 0, FALSE or null depending on the type, so a caller cannot tell an absent service from
  // one that answered 0.
  return fn ? fn(s) : R{};
}
// V is deduced from the argument and becomes part of the called signature, so changing a
// forwarder's parameter type changes how the service is called.
template <typename V>
void Tell(const Services* t, UiSession* s, int slot, V value) {
  if (auto fn = Slot<void(WINAPI*)(UiSession*, V)>(t, slot)) fn(s, value);
}

// An engine service: the DriverInstance is fetched from the client context for every call.
template <typename R, typename... Args>
R Engine(const Services* t, UiSession* s, int slot, R none, Args... args) {
  // Args are deduced too, so pass variables of the service's exact types; a bare 0 would become an
  // int, not a LONG.
  auto fn = Slot<R(WINAPI*)(DriverInstance*, Args...)>(t, slot);
  // Tested before the context is fetched, so an absent service costs no call to slot 65.
  if (fn == nullptr) return none;
  return fn(GetDriverContext(t, s), args...);
}

}  // namespace

// The caller's default is handed to the service and is also the answer when there is no service.
LONG GetPrinterIntValue(const Services* t, LPCWSTR printerName, LPCWSTR valueName, LONG defaultValue) {
  auto fn = Slot<LONG(WINAPI*)(LPCWSTR, LPCWSTR, LONG)>(t, 48);
  return fn ? fn(printerName, valueName, defaultValue) : defaultValue;
}
// FALSE also stands for an empty slot, where nothing was stored.
BOOL SetPrinterIntValue(const Services* t, LPCWSTR printerName, LPCWSTR valueName, LONG value) {
  auto fn = Slot<BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LONG)>(t, 49);
  return fn ? fn(printerName, valueName, value) : FALSE;
}
// The service's second argument is null on every call from here; the details travel in the event.
LONG DeliverControlEvent(const Services* t, UiSession* s, ControlEvent* event) {
  auto fn = Slot<LONG(WINAPI*)(UiSession*, void*, ControlEvent*)>(t, 56);
  return fn ? fn(s, nullptr, event) : 0;
}
LONG_PTR CallComPropSheet(const Services* t, UiSession* s, HANDLE hComPropSheet, LONG_PTR function, LPARAM lParam1,
                          LPARAM lParam2) {
  // Each argument after the session is pointer-sized, so the handle and both LPARAMs pass through
  // LONG_PTR without loss.
  auto fn = Slot<LONG_PTR(WINAPI*)(UiSession*, LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR)>(t, 57);
  return fn ? fn(s, reinterpret_cast<LONG_PTR>(hComPropSheet), function, lParam1, lParam2) : 0;
}
void EndUiSession(const Services* t, UiSession* s, BYTE* settings, LONG flag) {
  if (auto fn = Slot<LONG(WINAPI*)(UiSession*, LPARAM, BOOL)>(t, 58)) fn(s, reinterpret_cast<LPARAM>(settings), flag);
}
// The service is called as returning an untyped pointer and the cast here gives it its type; the
// message lists below do the same.
const PageTable* GetPageTable(const Services* t, UiSession* s) {
  return static_cast<const PageTable*>(Ask<const void*>(t, s, 59));
}
const void* GetExtraItemTable(const Services* t, UiSession* s) { return Ask<const void*>(t, s, 60); }
const SheetMessageList* GetMessageListA(const Services* t, UiSession* s) {
  return static_cast<const SheetMessageList*>(Ask<const void*>(t, s, 61));
}
const SheetMessageList* GetMessageListB(const Services* t, UiSession* s) {
  return static_cast<const SheetMessageList*>(Ask<const void*>(t, s, 62));
}
const SheetMessageList* GetMessageListC(const Services* t, UiSession* s) {
  return static_cast<const SheetMessageList*>(Ask<const void*>(t, s, 63));
}
LONG_PTR GetHtmlControlData(const Services* t, UiSession* s) { return Ask<LONG_PTR>(t, s, 64); }
DriverInstance* GetDriverContext(const Services* t, UiSession* s) { return Ask<DriverInstance*>(t, s, 65); }
HMODULE GetResourceModule(const Services* t, UiSession* s) { return Ask<HMODULE>(t, s, 66); }
HMODULE GetDriverModule(const Services* t, UiSession* s) { return Ask<HMODULE>(t, s, 67); }
const WCHAR* GetPrinterDisplayName(const Services* t, UiSession* s) { return Ask<WCHAR*>(t, s, 68); }
const WCHAR* GetSheetCaption(const Services* t, UiSession* s) { return Ask<WCHAR*>(t, s, 69); }
const WCHAR* GetAboutCaption(const Services* t, UiSession* s) { return Ask<WCHAR*>(t, s, 70); }
HWND GetOwnerWindow(const Services* t, UiSession* s) { return Ask<HWND>(t, s, 71); }
HANDLE GetComPropSheetHandle(const Services* t, UiSession* s) { return Ask<HANDLE>(t, s, 73); }
void* GetExtraPageList(const Services* t, UiSession* s) { return Ask<void*>(t, s, 74); }
LONG GetExtraPageCount(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 75); }
DWORD GetDevModeSize(const Services* t, UiSession* s) { return Ask<DWORD>(t, s, 76); }
DWORD GetSSBlockOffset(const Services* t, UiSession* s) { return Ask<DWORD>(t, s, 77); }
DWORD GetSettingsBufferSize(const Services* t, UiSession* s) { return Ask<DWORD>(t, s, 78); }
DWORD GetPSBlockBase(const Services* t, UiSession* s) { return Ask<DWORD>(t, s, 79); }
DWORD GetSSBlockBase(const Services* t, UiSession* s) { return Ask<DWORD>(t, s, 80); }
BYTE* GetWorkingSettings(const Services* t, UiSession* s) { return Ask<BYTE*>(t, s, 81); }
BYTE* GetDefaultSettingsBuffer(const Services* t, UiSession* s) { return Ask<BYTE*>(t, s, 82); }
void SetSheetAccepted(const Services* t, UiSession* s, LONG flag) { Tell(t, s, 83, flag); }
void SetPropSheetLibrary(const Services* t, UiSession* s, HMODULE module) { Tell(t, s, 84, module); }
// Passes enter on unchanged and keeps no count, so pairing TRUE with FALSE is up to the callers.
void ChangeUpdateNesting(const Services* t, UiSession* s, BOOL enter) { Tell(t, s, 85, enter); }
void SetExtraPageList(const Services* t, UiSession* s, void* list) { Tell(t, s, 86, list); }
void SetExtraPageCount(const Services* t, UiSession* s, LONG count) { Tell(t, s, 87, count); }
// The yes/no services are called as returning LONG and reduced to TRUE or FALSE: an answer of 4
// becomes 1, so comparing with TRUE works.
BOOL HasComPropSheet(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 88) != 0; }
BOOL HasEndSessionHook(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 89) != 0; }
BOOL IsDocumentSheet(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 91) != 0; }
BOOL IsDeviceSheet(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 92) != 0; }
BOOL IsUpdating(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 93) != 0; }
BOOL IsReadOnlySheet(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 94) != 0; }
BOOL GetExtraFilterFlag(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 95) != 0; }
// A service of its own, not the negation of IsDeviceSheet: without a table both answer FALSE.
BOOL IsNotDeviceSheet(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 96) != 0; }
BOOL WantsSheetDecoration(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 111) != 0; }
BOOL IsRightToLeft(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 112) != 0; }
LONG GetReportedPageCount(const Services* t, UiSession* s) { return Ask<LONG>(t, s, 113); }
void SetReportedPageCount(const Services* t, UiSession* s, LONG count) { Tell(t, s, 114, count); }

LONG EvaluateScript(const Services* t, UiSession* s, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                    LONG param) {
  return Engine<LONG>(t, s, kUiServiceEvaluateScript, 0, script, bufferA, bufferB, param);
}
// Without the hook the answer is TRUE and *out is left as it was, so callers that read it should
// set it first.
BOOL QueryOptionHook(const Services* t, UiSession* s, BYTE* working, LONG query, LONG* out) {
  return Engine<BOOL>(t, s, 9, TRUE, working, query, out);
}
LONG QueryFeatureValue(const Services* t, UiSession* s, BYTE* working, LONG value1, LONG value2) {
  return Engine<LONG>(t, s, 10, 0, working, value1, value2);
}
void RestoreDefaultSettings(const Services* t, UiSession* s, BYTE* settings, const DWORD* locations) {
  // Written out because Engine must return a value and cannot serve a void service. Without the
  // service, settings stays unchanged.
  if (auto fn = Slot<void(WINAPI*)(DriverInstance*, BYTE*, const DWORD*)>(t, 11))
    fn(GetDriverContext(t, s), settings, locations);
}
BOOL HasRestoreDefaults(const Services* t, UiSession* s) { return Engine<BOOL>(t, s, 12, FALSE); }
LONG GetAboutModuleCount(const Services* t, UiSession* s) { return Engine<LONG>(t, s, 13, 0); }
// Takes an index, while the three forwarders after it take a slot.
LONG GetAboutModuleSlot(const Services* t, UiSession* s, LONG index) { return Engine<LONG>(t, s, 14, 0, index); }
LONG GetAboutModuleRoleId(const Services* t, UiSession* s, LONG slot) { return Engine<LONG>(t, s, 15, 0, slot); }
const WCHAR* GetAboutModuleFileName(const Services* t, UiSession* s, LONG slot) {
  return Engine<const WCHAR*>(t, s, 16, nullptr, slot);
}
LONG GetAboutModuleFlag(const Services* t, UiSession* s, LONG slot) { return Engine<LONG>(t, s, 17, 0, slot); }

LONG QueryLayout(const Services* t, UiSession* s, int slot, BYTE* working) {
  // Slots 24 and 25 need an index, and 46 and 47 take no block. Calling them with this signature
  // would pass the wrong arguments, so a slot outside the two ranges answers 0 without a call.
  const bool plain = (slot >= kIsPortrait && slot <= kGetPaperUnits) || (slot >= kGetSeparatorLines && slot <= kGetOrientationCount);
  return plain ? Engine<LONG>(t, s, slot, 0, working) : 0;
}
LONG QueryLayoutAt(const Services* t, UiSession* s, int slot, BYTE* working, LONG index) {
  // The same guard for the indexed pair: slot 26 answers 0 here, just as slot 24 does in
  // QueryLayout.
  const bool indexed = slot == kIsPaperSizeAllowed || slot == kIsOrientationAllowed;
  return indexed ? Engine<LONG>(t, s, slot, 0, working, index) : 0;
}
LONG QueryLayoutLocation(const Services* t, UiSession* s, int slot) {
  const bool location = slot == kGetPaperSizeLocation || slot == kGetOrientationLocation;
  return location ? Engine<LONG>(t, s, slot, 0) : 0;
}

LONG EvaluatePageCondition(const Services* t, UiSession* s, const ConditionScript* condition) {
  // Unlike EvaluateCondition, this does not pick out conditions 0 and -1; they go on to the script
  // service.
  if (t == nullptr) return 0;
  BYTE* working = GetWorkingSettings(t, s);
  return EvaluateScript(t, s, condition, working, GetWorkingSettings(t, s), 0);
}

BOOL EvaluateCondition(const Services* t, UiSession* s, const ConditionScript* condition, BYTE* working,
                       BYTE* committed) {
  // -1 is a marker and not an address, so it is compared as an integer and never passed on. Both
  // markers hold even without a table, where a real condition gives FALSE because EvaluateScript
  // answers 0.
  const auto value = reinterpret_cast<LONG_PTR>(condition);
  if (value == 0 || value == -1) return TRUE;
  return EvaluateScript(t, s, condition, working, committed, 0) != 0;
}

}  // namespace uicore
