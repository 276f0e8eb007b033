// The 119 services this DLL hands the UI core and the add-ons: the model and
// settings questions, the session's fields, the forwarders to the UI core's own
// table and the per-printer integers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "UiDll.h"
#include "UiSession.h"

// Slots whose bodies live beside their kin.
void* WINAPI GetModelItemBySelector(DriverInstance*, LONG);
// These prototypes must match the definitions exactly, because the slot table below takes the
// functions' addresses. A different parameter list would declare another overload, which has no
// body to link to.
BOOL WINAPI SetDuplexByIndex(DriverInstance*, DEVMODEW*, LONG*);
BOOL WINAPI SetCopiesClamped(DriverInstance*, DEVMODEW*, LONG*, LONG*);
BOOL WINAPI ListInputBins(DriverInstance*, DEVMODEW*, LONG*, BYTE*);
BOOL WINAPI SetDefaultSource(DriverInstance*, DEVMODEW*, DWORD*, LONG*);
LONG WINAPI SetOrientation(DriverInstance*, DEVMODEW*, LONG*);
BOOL WINAPI QueryOptionHook(DriverInstance*, BYTE*, LONG, LONG*);
LONG WINAPI QueryFeatureValue(DriverInstance*, BYTE*, LONG, LONG);
void WINAPI RestoreDefaultSettings(DriverInstance*, BYTE*, const DWORD*);
BOOL WINAPI HasRestoreDefaults(DriverInstance*);
LONG WINAPI GetAboutModuleCount(DriverInstance*);
LONG WINAPI GetAboutModuleSlot(DriverInstance*, LONG);
LONG WINAPI GetAboutModuleRoleId(DriverInstance*, LONG);
const WCHAR* WINAPI GetAboutModuleFileName(DriverInstance*, LONG);
LONG WINAPI GetAboutModuleFlag(DriverInstance*, LONG);
BOOL WINAPI IsPortrait(DriverInstance*, BYTE*);
LONG WINAPI GetMirror(DriverInstance*, BYTE*);
LONG WINAPI GetNegative(DriverInstance*, BYTE*);
LONG WINAPI GetEdgeToEdge(DriverInstance*, BYTE*);
LONG WINAPI GetPaperFlag(DriverInstance*, BYTE*);
LONG WINAPI GetPaperUnits(DriverInstance*, BYTE*);
BOOL WINAPI IsPaperSizeAllowed(DriverInstance*, BYTE*, LONG);
BOOL WINAPI IsOrientationAllowed(DriverInstance*, BYTE*, LONG);
LONG WINAPI GetSeparatorLines(DriverInstance*, BYTE*);
LONG WINAPI GetMinPaperWidth(DriverInstance*, BYTE*);
LONG WINAPI GetMinPaperHeight(DriverInstance*, BYTE*);
LONG WINAPI GetMaxPaperWidth(DriverInstance*, BYTE*);
LONG WINAPI GetMaxPaperHeight(DriverInstance*, BYTE*);
LONG WINAPI GetScale(DriverInstance*, BYTE*);
LONG WINAPI GetRotation(DriverInstance*, BYTE*);
LONG WINAPI GetResolution(DriverInstance*, BYTE*);
LONG WINAPI GetMultiImage(DriverInstance*, BYTE*);
LONG WINAPI QueryHookPaperCount(DriverInstance*, BYTE*);
LONG WINAPI QueryHookPaperTable(DriverInstance*, BYTE*);
LONG WINAPI GetTopMargin(DriverInstance*, BYTE*);
LONG WINAPI GetLeftMargin(DriverInstance*, BYTE*);
LONG WINAPI GetBottomMargin(DriverInstance*, BYTE*);
LONG WINAPI GetRightMargin(DriverInstance*, BYTE*);
LONG WINAPI GetPaperWidth(DriverInstance*, BYTE*);
LONG WINAPI GetPaperHeight(DriverInstance*, BYTE*);
LONG WINAPI GetPaperUnitClass(DriverInstance*, BYTE*);
LONG WINAPI GetPaperSizeCount(DriverInstance*, BYTE*);
LONG WINAPI GetOrientationCount(DriverInstance*, BYTE*);
LONG WINAPI GetPaperSizeLocation(DriverInstance*);
LONG WINAPI GetOrientationLocation(DriverInstance*);

namespace {

// Pointer-sized, so handles, addresses and integers all pass through the forwarders without being
// cut.
typedef LONG_PTR A;  // one argument passed on as it came

// UI core slot `slot` with the arguments; 0 when the UI core leaves it empty.
template <typename... Args>
LONG_PTR CallUi(DriverInstance* instance, int slot, Args... args) {
  // A 0 from here may mean no instance, no table, an empty slot or a real answer of 0; callers
  // cannot tell which.
  if (instance == nullptr || instance->pUiFuncTable == nullptr) return 0;
  // The function type is built from the arguments as passed, so their types at the call are the
  // signature used. That is why constants are written A(0): a plain 0 would be passed as an int.
  // The slot number is not checked against the table's size.
  auto fn = qz::ProcAs<LONG_PTR(WINAPI*)(Args...)>(instance->pUiFuncTable->pfn[slot]);
  return fn ? fn(args...) : 0;
}
// The address of this DLL's own table, which several core functions for add-on pages and dialogs
// take as their first argument.
A Services() { return reinterpret_cast<A>(GetUiServiceTable()); }

// Slots 50-55.
LONG_PTR WINAPI UiAddAddOnPages(DriverInstance* i, A a1, A a2, A a3, A a4, A a5, A a6, A, A, A) {
  // The caller's last three arguments are not passed on; the core gets zeros in their place. The
  // instance serves only to find the core's table and is not forwarded, here or in the other
  // forwarders.
  return CallUi(i, 9, Services(), a1, a2, a3, a4, a5, a6, A(0), A(0), A(0));
}
LONG_PTR WINAPI UiLegacyLookNotify(DriverInstance* i, A a1, A a2, A a3) { return CallUi(i, 12, a1, a2, a3); }
// In the sheet accessors the window comes first and the instance second, unlike the forwarders
// above. The order is part of the slot's signature, so it must stay as it is.
LONG_PTR WINAPI UiGetSheetInt(HWND hwnd, DriverInstance* i, A location, A which) {
  return CallUi(i, 15, hwnd, location, which);
}
LONG_PTR WINAPI UiSetSheetInt(HWND hwnd, DriverInstance* i, A location, A value, A which) {
  return CallUi(i, 16, hwnd, location, value, which);
}
LONG_PTR WINAPI UiGetSheetString(HWND hwnd, DriverInstance* i, A location, A which) {
  return CallUi(i, 17, hwnd, location, which);
}
// The buffer's address and its size pass through unchecked; the core's function alone interprets
// them.
LONG_PTR WINAPI UiSetSheetString(HWND hwnd, DriverInstance* i, A location, A buffer, A size, A which) {
  return CallUi(i, 18, hwnd, location, buffer, size, which);
}

// Slots 56-58: the session's hooks.
LONG WINAPI DeliverControlEvent(UiSession* s, void* context, ControlEvent* event) {
  if (s == nullptr || s->pfnEventSink == nullptr) return 0;
  return s->pfnEventSink(context, event, s);
}
// The arguments arrive as machine words and get their real types back here; the second keeps only
// its low 32 bits as a UINT. A 0 can also mean that no function is set, which HasComPropSheet
// tells apart.
LONG_PTR WINAPI CallComPropSheet(UiSession* s, A a1, A a2, A a3, A a4) {
  if (s == nullptr || s->pfnComPropSheet == nullptr) return 0;
  return s->pfnComPropSheet(reinterpret_cast<HANDLE>(a1), static_cast<UINT>(a2), a3, a4);
}
// Runs the end hook if the session has one; it frees nothing itself. HasEndSessionHook lets a
// caller tell a missing hook from a hook that answered 0.
LONG WINAPI EndUiSession(UiSession* s, LPARAM a1, BOOL fEnd) {
  if (s == nullptr || s->pfnEndHook == nullptr) return 0;
  return static_cast<LONG>(s->pfnEndHook(s, a1, fEnd));
}

// Slots 59-96: session accessors.
const ModelDescriptor* SessionModel(UiSession* s) {
  return s && s->pInstance ? s->pInstance->pDescriptor : nullptr;
}
// The five table accessors return the model's own data without a copy, so the result is for
// reading and must not be freed.
const void* WINAPI GetPageTable(UiSession* s) { return SessionModel(s) ? SessionModel(s)->pPageTable : nullptr; }
const void* WINAPI GetExtraItemTable(UiSession* s) { return SessionModel(s) ? SessionModel(s)->pExtraItemTable : nullptr; }
const void* WINAPI GetMessageListA(UiSession* s) { return SessionModel(s) ? SessionModel(s)->pMessageListA : nullptr; }
const void* WINAPI GetMessageListB(UiSession* s) { return SessionModel(s) ? SessionModel(s)->pMessageListB : nullptr; }
const void* WINAPI GetMessageListC(UiSession* s) { return SessionModel(s) ? SessionModel(s)->pMessageListC : nullptr; }
// A whole machine word: the core reads the answer as the address of the HTML control's data.
LONG_PTR WINAPI GetHtmlControlData(UiSession* s) {
  return SessionModel(s) ? static_cast<LONG_PTR>(SessionModel(s)->dwHtmlControlData) : 0;
}
DriverInstance* WINAPI GetDriverContext(UiSession* s) { return s ? s->pInstance : nullptr; }
// This is the session's language module, kept apart from the driver module that GetDriverModule
// returns.
HMODULE WINAPI GetResourceModule(UiSession* s) { return s ? s->hLanguage : nullptr; }
HMODULE WINAPI GetDriverModule(UiSession* s) { return s ? s->hDriverModule : nullptr; }
// The strings here are the session's own, not copies: a caller that needs one for longer than the
// session holds it must copy it.
WCHAR* WINAPI GetPrinterDisplayName(UiSession* s) { return s ? s->pszPrinterName : nullptr; }
WCHAR* WINAPI GetSheetCaption(UiSession* s) { return s ? s->pszSheetCaption : nullptr; }
WCHAR* WINAPI GetAboutCaption(UiSession* s) { return s ? s->pszAboutCaption : nullptr; }
HWND WINAPI GetOwnerWindow(UiSession* s) { return s ? s->hwndOwner : nullptr; }
HMODULE WINAPI GetPropSheetLibrary(UiSession* s) { return s ? s->hPropSheetLibrary : nullptr; }
HANDLE WINAPI GetComPropSheetHandle(UiSession* s) { return s ? s->hComPropSheet : nullptr; }
void* WINAPI GetExtraPageList(UiSession* s) { return s ? s->pExtraPageList : nullptr; }
LONG WINAPI GetExtraPageCount(UiSession* s) { return s ? s->cExtraPages : 0; }
DWORD WINAPI GetDevModeSize(UiSession* s) { return s ? s->cbDevmode : 0; }
// Offset and base of the SS block are separate fields of the session, here and in GetSSBlockBase,
// and are not interchangeable.
DWORD WINAPI GetSSBlockOffset(UiSession* s) { return s ? s->dwOffsetSS : 0; }
DWORD WINAPI GetSettingsBufferSize(UiSession* s) { return s ? s->cbSettings : 0; }
DWORD WINAPI GetPSBlockBase(UiSession* s) { return s ? s->dwPSBase : 0; }
DWORD WINAPI GetSSBlockBase(UiSession* s) { return s ? s->dwSSBase : 0; }
// A direct pointer to the session's working buffer: what a caller writes through it changes the
// session at once. GetSettingsBufferSize gives the size to stay within.
BYTE* WINAPI GetWorkingSettings(UiSession* s) { return s ? s->pWorking : nullptr; }
// A different buffer from the working one, so reading defaults does not disturb the user's
// changes.
BYTE* WINAPI GetDefaultSettingsBuffer(UiSession* s) { return s ? s->pDefaults : nullptr; }
// The value is stored as given and read back by GetSheetAccepted; it is not reduced to 0 or 1.
void WINAPI SetSheetAccepted(UiSession* s, LONG v) {
  if (s) s->lAccepted = v;
}
// Only stores the handle. A library stored earlier is not released here, so its owner must take
// care of it first.
void WINAPI SetPropSheetLibrary(UiSession* s, HMODULE m) {
  if (s) s->hPropSheetLibrary = m;
}
// Updates nest; an unbalanced decrement stops at 0.
void WINAPI ChangeUpdateNesting(UiSession* s, BOOL fIncrement) {
  // Two increments followed by one decrement leave the level at 1, and IsUpdating still answers 1;
  // it takes the second decrement to end the update. Stopping at 0 keeps a stray decrement from
  // cancelling a later increment.
  if (s == nullptr) return;
  if (fIncrement)
    ++s->lUpdateNesting;
  else if (s->lUpdateNesting > 0)
    --s->lUpdateNesting;
}
// List and count are set by separate calls and nothing here ties them together, so whoever
// replaces the list must also call SetExtraPageCount.
void WINAPI SetExtraPageList(UiSession* s, void* list) {
  if (s) s->pExtraPageList = list;
}
void WINAPI SetExtraPageCount(UiSession* s, LONG n) {
  if (s) s->cExtraPages = n;
}
LONG WINAPI HasComPropSheet(UiSession* s) { return s && s->pfnComPropSheet ? 1 : 0; }
LONG WINAPI HasEndSessionHook(UiSession* s) { return s && s->pfnEndHook ? 1 : 0; }
LONG WINAPI GetSheetAccepted(UiSession* s) { return s ? s->lAccepted : 0; }
LONG WINAPI IsDocumentSheet(UiSession* s) { return s ? s->fDocumentSheet : 0; }
LONG WINAPI IsDeviceSheet(UiSession* s) { return s ? s->fDeviceSheet : 0; }
// Reduces the nesting level to 0 or 1, so callers do not see how deep it is.
LONG WINAPI IsUpdating(UiSession* s) { return s && s->lUpdateNesting != 0 ? 1 : 0; }
LONG WINAPI IsReadOnlySheet(UiSession* s) { return s ? s->fReadOnly : 0; }
LONG WINAPI GetExtraFilterFlag(UiSession* s) { return s ? s->lExtraFilter : 0; }
// Reads the filter field, not the one behind IsDeviceSheet, so the two answers need not be
// opposites. Without a session both are 0.
LONG WINAPI IsNotDeviceSheet(UiSession* s) { return s && s->fDeviceSheetFilter == 0 ? 1 : 0; }

// Slots 97-110: add-on pages in the UI core.
LONG_PTR WINAPI UiCreateAddOnPage(DriverInstance* i, A hwndHost, A cbData, A templateId, A hInstance) {
  return CallUi(i, 31, Services(), hwndHost, cbData, templateId, hInstance);
}
LONG_PTR WINAPI UiCreateAddOnDialog(DriverInstance* i, A hwndDialog, A cbData, A templateId, A hInstance) {
  return CallUi(i, 32, Services(), hwndDialog, cbData, templateId, hInstance);
}
LONG_PTR WINAPI UiDestroyAddOnPage(DriverInstance* i, A data) { return CallUi(i, 33, data); }
LONG_PTR WINAPI UiGetAddOnClientContext(DriverInstance* i, A data) { return CallUi(i, 34, data); }
LONG_PTR WINAPI UiIsAddOnPageLive(DriverInstance* i, A data) { return CallUi(i, 35, data); }
LONG_PTR WINAPI UiGetAddOnWorkingBlock(DriverInstance* i, A data) { return CallUi(i, 36, data); }
LONG_PTR WINAPI UiHideAddOnPage(DriverInstance* i, A data) { return CallUi(i, 37, data); }
LONG_PTR WINAPI UiEnableAddOnPage(DriverInstance* i, A data, A value, A fEnable) {
  return CallUi(i, 38, data, value, fEnable);
}
// Like the two creating calls, this one gives the core the service table first; the two trailing
// values go on untouched.
LONG_PTR WINAPI UiAddOnDialogBox(DriverInstance* i, A hInstance, A templateId, A hwndOwner, A p1, A p2) {
  return CallUi(i, 39, Services(), hInstance, templateId, hwndOwner, p1, p2);
}
LONG_PTR WINAPI UiGetAddOnTemplate(DriverInstance* i, A data) { return CallUi(i, 40, data); }
// Registration and its counterpart in slot 108 forward three words each and keep no record here,
// so pairing them is up to the caller.
LONG_PTR WINAPI UiRegisterControlType(DriverInstance* i, A descriptor, A p1, A p2) {
  return CallUi(i, 41, descriptor, p1, p2);
}
LONG_PTR WINAPI UiUnregisterControlType(DriverInstance* i, A a1, A a2, A a3) { return CallUi(i, 42, a1, a2, a3); }
LONG_PTR WINAPI UiGetStateOriginalBlock(DriverInstance* i, A header) { return CallUi(i, 43, header); }
LONG_PTR WINAPI UiGetStateWorkingBlock(DriverInstance* i, A header) { return CallUi(i, 44, header); }

// Slots 111-118.
LONG WINAPI WantsSheetDecoration(UiSession* s) { return s ? s->lDecoration : 0; }
// 1255 and 1256 are the Windows code pages for Hebrew and Arabic, the two right-to-left scripts
// tested for. Any other code page, or no session, answers 0.
LONG WINAPI IsRightToLeft(UiSession* s) { return s && (s->uCodePage == 1255 || s->uCodePage == 1256) ? 1 : 0; }
LONG WINAPI GetReportedPageCount(UiSession* s) { return s ? s->cReportedPages : 0; }
// Kept apart from the extra page count: SetExtraPageCount does not change this number.
void WINAPI SetReportedPageCount(UiSession* s, LONG n) {
  if (s) s->cReportedPages = n;
}
// The theme and decoration calls take the window first, as the sheet accessors do.
LONG_PTR WINAPI UiIsAddOnThemeActive(HWND hwnd, DriverInstance* i) { return CallUi(i, 52, hwnd); }
LONG_PTR WINAPI UiDrawAddOnThemeBackground(HWND hwnd, DriverInstance* i, A hdc, A rect) {
  return CallUi(i, 53, hwnd, hdc, rect);
}
LONG_PTR WINAPI UiHasAddOnDecoration(HWND hwnd, DriverInstance* i) { return CallUi(i, 54, hwnd); }
LONG_PTR WINAPI UiIsAddOnDecorationSupported(HWND hwnd, DriverInstance* i) { return CallUi(i, 55, hwnd); }


// The index repeats the entry's position so that BuildServiceTable can check it; it is not used to
// place the function.
struct ServiceSlot {
  int index;
  FARPROC fn;
};
// Takes the address of one function and converts it to the table's common pointer type. The name
// must not be overloaded, or its address would be ambiguous.
#define QZ_SLOT(n, f) ServiceSlot{n, qz::ProcOf(&f)}

// Callers reach a service by its number, so the order of this list is the interface: a moved or
// removed entry would send them to a function with other parameters. A new service goes at the
// end, with kUiServiceTableSlots raised to match. These numbers are unrelated to the UI core's own
// slots: 15 here gives a module's role, while slot 15 of the core reads a sheet integer.
const ServiceSlot kServiceSlots[] = {
    QZ_SLOT(0, GetPrinterSettings),
    QZ_SLOT(1, EvaluateScript),
    QZ_SLOT(2, GetModelItemBySelector),
    QZ_SLOT(3, SetDuplexByIndex),
    QZ_SLOT(4, SetCopiesClamped),
    QZ_SLOT(5, ListInputBins),
    QZ_SLOT(6, SetDefaultSource),
    QZ_SLOT(7, SetOrientation),
    QZ_SLOT(8, SavePrinterSettings),
    QZ_SLOT(9, QueryOptionHook),
    QZ_SLOT(10, QueryFeatureValue),
    QZ_SLOT(11, RestoreDefaultSettings),
    QZ_SLOT(12, HasRestoreDefaults),
    QZ_SLOT(13, GetAboutModuleCount),
    QZ_SLOT(14, GetAboutModuleSlot),
    QZ_SLOT(15, GetAboutModuleRoleId),
    QZ_SLOT(16, GetAboutModuleFileName),
    QZ_SLOT(17, GetAboutModuleFlag),
    QZ_SLOT(18, IsPortrait),
    QZ_SLOT(19, GetMirror),
    QZ_SLOT(20, GetNegative),
    QZ_SLOT(21, GetEdgeToEdge),
    QZ_SLOT(22, GetPaperFlag),
    QZ_SLOT(23, GetPaperUnits),
    QZ_SLOT(24, IsPaperSizeAllowed),
    QZ_SLOT(25, IsOrientationAllowed),
    QZ_SLOT(26, GetSeparatorLines),
    QZ_SLOT(27, GetMinPaperWidth),
    QZ_SLOT(28, GetMinPaperHeight),
    QZ_SLOT(29, GetMaxPaperWidth),
    QZ_SLOT(30, GetMaxPaperHeight),
    QZ_SLOT(31, GetScale),
    QZ_SLOT(32, GetRotation),
    QZ_SLOT(33, GetResolution),
    QZ_SLOT(34, GetMultiImage),
    QZ_SLOT(35, QueryHookPaperCount),
    QZ_SLOT(36, QueryHookPaperTable),
    QZ_SLOT(37, GetTopMargin),
    QZ_SLOT(38, GetLeftMargin),
    QZ_SLOT(39, GetBottomMargin),
    QZ_SLOT(40, GetRightMargin),
    QZ_SLOT(41, GetPaperWidth),
    QZ_SLOT(42, GetPaperHeight),
    QZ_SLOT(43, GetPaperUnitClass),
    QZ_SLOT(44, GetPaperSizeCount),
    QZ_SLOT(45, GetOrientationCount),
    QZ_SLOT(46, GetPaperSizeLocation),
    QZ_SLOT(47, GetOrientationLocation),
    QZ_SLOT(48, GetPrinterIntValue),
    QZ_SLOT(49, SetPrinterIntValue),
    QZ_SLOT(50, UiAddAddOnPages),
    QZ_SLOT(51, UiLegacyLookNotify),
    QZ_SLOT(52, UiGetSheetInt),
    QZ_SLOT(53, UiSetSheetInt),
    QZ_SLOT(54, UiGetSheetString),
    QZ_SLOT(55, UiSetSheetString),
    QZ_SLOT(56, DeliverControlEvent),
    QZ_SLOT(57, CallComPropSheet),
    QZ_SLOT(58, EndUiSession),
    QZ_SLOT(59, GetPageTable),
    QZ_SLOT(60, GetExtraItemTable),
    QZ_SLOT(61, GetMessageListA),
    QZ_SLOT(62, GetMessageListB),
    QZ_SLOT(63, GetMessageListC),
    QZ_SLOT(64, GetHtmlControlData),
    QZ_SLOT(65, GetDriverContext),
    QZ_SLOT(66, GetResourceModule),
    QZ_SLOT(67, GetDriverModule),
    QZ_SLOT(68, GetPrinterDisplayName),
    QZ_SLOT(69, GetSheetCaption),
    QZ_SLOT(70, GetAboutCaption),
    QZ_SLOT(71, GetOwnerWindow),
    QZ_SLOT(72, GetPropSheetLibrary),
    QZ_SLOT(73, GetComPropSheetHandle),
    QZ_SLOT(74, GetExtraPageList),
    QZ_SLOT(75, GetExtraPageCount),
    QZ_SLOT(76, GetDevModeSize),
    QZ_SLOT(77, GetSSBlockOffset),
    QZ_SLOT(78, GetSettingsBufferSize),
    QZ_SLOT(79, GetPSBlockBase),
    QZ_SLOT(80, GetSSBlockBase),
    QZ_SLOT(81, GetWorkingSettings),
    QZ_SLOT(82, GetDefaultSettingsBuffer),
    QZ_SLOT(83, SetSheetAccepted),
    QZ_SLOT(84, SetPropSheetLibrary),
    QZ_SLOT(85, ChangeUpdateNesting),
    QZ_SLOT(86, SetExtraPageList),
    QZ_SLOT(87, SetExtraPageCount),
    QZ_SLOT(88, HasComPropSheet),
    QZ_SLOT(89, HasEndSessionHook),
    QZ_SLOT(90, GetSheetAccepted),
    QZ_SLOT(91, IsDocumentSheet),
    QZ_SLOT(92, IsDeviceSheet),
    QZ_SLOT(93, IsUpdating),
    QZ_SLOT(94, IsReadOnlySheet),
    QZ_SLOT(95, GetExtraFilterFlag),
    QZ_SLOT(96, IsNotDeviceSheet),
    QZ_SLOT(97, UiCreateAddOnPage),
    QZ_SLOT(98, UiCreateAddOnDialog),
    QZ_SLOT(99, UiDestroyAddOnPage),
    QZ_SLOT(100, UiGetAddOnClientContext),
    QZ_SLOT(101, UiIsAddOnPageLive),
    QZ_SLOT(102, UiGetAddOnWorkingBlock),
    QZ_SLOT(103, UiHideAddOnPage),
    QZ_SLOT(104, UiEnableAddOnPage),
    QZ_SLOT(105, UiAddOnDialogBox),
    QZ_SLOT(106, UiGetAddOnTemplate),
    QZ_SLOT(107, UiRegisterControlType),
    QZ_SLOT(108, UiUnregisterControlType),
    QZ_SLOT(109, UiGetStateOriginalBlock),
    QZ_SLOT(110, UiGetStateWorkingBlock),
    QZ_SLOT(111, WantsSheetDecoration),
    QZ_SLOT(112, IsRightToLeft),
    QZ_SLOT(113, GetReportedPageCount),
    QZ_SLOT(114, SetReportedPageCount),
    QZ_SLOT(115, UiIsAddOnThemeActive),
    QZ_SLOT(116, UiDrawAddOnThemeBackground),
    QZ_SLOT(117, UiHasAddOnDecoration),
    QZ_SLOT(118, UiIsAddOnDecorationSupported),
};
#undef QZ_SLOT
// This checks the number of entries at build time; their order is checked when the table is
// filled. Between them a skipped or doubled number is caught: with two entries numbered 7, the
// second stands at position 8 and fails the comparison.
static_assert(std::size(kServiceSlots) == kUiServiceTableSlots, "one entry per service slot");

UiServiceTable BuildServiceTable() {
  UiServiceTable table{};
  for (size_t i = 0; i < std::size(kServiceSlots); ++i) {
    // The entries are written in slot order; a misplaced one is a build fault.
    if (kServiceSlots[i].index != static_cast<int>(i)) std::abort();
    // Only the number has been checked, not which function stands beside it, so a wrong name with
    // the right number passes.
    table.pfn[i] = kServiceSlots[i].fn;
  }
  return table;
}

// Filled while the DLL's static objects are set up, so a misnumbered entry ends the process at
// load. Static initialisers in other source files must not rely on the table, because their order
// relative to this one is not fixed.
UiServiceTable g_serviceTable = BuildServiceTable();

// The registry key of a printer's driver data; empty when the path would be too long.
std::u16string PrinterDataKey(LPCWSTR printerName) {
  // Despite its name the constant is used as a plain prefix: the printer name is appended, not
  // formatted in. The callers have already ruled out a null name.
  std::u16string key = kPrinterDataKeyFormat;
  // A backslash separates keys in a registry path, so those of a network printer become commas:
  // \\server\laser turns into ,,server,laser and stays one key name.
  for (const WCHAR* p = printerName; *p; ++p) key.push_back(*p == u'\\' ? u',' : *p);
  key += u"\\PrinterDriverData";
  // The limit is for the whole path, prefix and suffix included, without the terminating zero.
  // Both callers treat the empty result as a failure.
  if (key.size() > 385) return {};
  return key;
}

}  // namespace

// Every caller gets the same table, which stays valid while the DLL is loaded and must not be
// freed.
UiServiceTable* WINAPI GetUiServiceTable() { return &g_serviceTable; }
const UiServiceTable* GetUiServiceTableConst() { return &g_serviceTable; }

// Reads a per-printer integer stored as text under the machine-wide key. Any failure, from a
// missing key to text without a digit, returns the caller's default, so a caller that must notice
// failure needs a default that cannot be a real value.
LONG WINAPI GetPrinterIntValue(LPCWSTR printerName, LPCWSTR valueName, LONG defaultValue) {
  if (printerName == nullptr || valueName == nullptr) return defaultValue;
  const std::u16string path = PrinterDataKey(printerName);
  if (path.empty()) return defaultValue;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
  WCHAR text[32] = {};
  // The size is in bytes and leaves out the last character, which therefore stays zero even if the
  // stored string has no terminator. Data over 62 bytes makes the query fail, and the default is
  // returned.
  DWORD type = 0, size = sizeof(text) - sizeof(WCHAR);
  const LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  // Closed before the status is judged, so none of the returns below can leak the key.
  RegCloseKey(key);
  // Both string types are read alike; environment names in an expandable string are not expanded.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return defaultValue;
  // A signed decimal: leading zeros as stored by older versions ("0042"); other
  // characters before the first space are skipped; the value saturates.
  bool negative = false, any = false;
  int64_t value = 0;
  // A space ends the number, so text that begins with one has no digits and yields the default.
  for (size_t i = 0; i < std::size(text) && text[i] != 0 && text[i] != u' '; ++i) {
    const WCHAR c = text[i];
    // A minus counts only before the first digit and is skipped later: "-0042" gives -42, while
    // "12-3" gives 123.
    if (c == u'-' && !any) {
      negative = true;
    } else if (c >= u'0' && c <= u'9') {
      any = true;
      // Capping after each digit keeps the 64-bit product from overflowing, however long the text.
      // The cap is one above INT32_MAX, 2147483648, so that the lowest LONG can still be reached
      // once the sign is applied.
      value = std::min<int64_t>(value * 10 + (c - u'0'), int64_t(INT32_MAX) + 1);
    }
  }
  // Separates text without digits from a genuine zero: "abc" and "-" give the default, "0" gives
  // 0.
  if (!any) return defaultValue;
  if (negative) value = -value;
  // Brings a positive value at the cap down to 2147483647; the negative one already fits.
  return static_cast<LONG>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Stores the integer as decimal text, the form GetPrinterIntValue reads back. FALSE covers a null
// name, a path that is too long and any registry failure, such as missing rights to write under
// the machine-wide key.
BOOL WINAPI SetPrinterIntValue(LPCWSTR printerName, LPCWSTR valueName, LONG value) {
  if (printerName == nullptr || valueName == nullptr) return FALSE;
  const std::u16string path = PrinterDataKey(printerName);
  if (path.empty()) return FALSE;
  HKEY key = nullptr;
  // Creates the key when it does not exist yet, where the reading side would merely return its
  // default.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  char narrow[16];
  // The longest result, "-2147483648", has 11 characters, so both 16-element buffers have room for
  // it and the terminator.
  const int n = std::snprintf(narrow, sizeof narrow, "%d", static_cast<int>(value));
  WCHAR text[16] = {};
  // Digits and the minus sign have the same codes in UTF-16, so widening each character is a full
  // conversion.
  for (int i = 0; i < n; ++i) text[i] = static_cast<WCHAR>(narrow[i]);
  // The registry wants the size in bytes with the terminating zero counted: "42" has n = 2 and is
  // written as 6 bytes.
  const LSTATUS status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                        static_cast<DWORD>((n + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}
