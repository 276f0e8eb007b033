/*
 * Fills dialog controls with the driver's module list, the printer's name or the About caption,
 * through handlers placed in a descriptor table. The init and update handlers of a type share one
 * routine, which init skips while fFirst is set. That routine applies the item's conditions, then
 * asks the UI DLL whether it acts itself, and does the built-in fill if it declines. The About
 * caption can also land on the page window, and then the UI DLL is not asked.
 */
#include "ModuleDisplay.h"

#include <string>

#include "AboutBox.h"
#include "ControlFramework.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"

namespace uicore {
namespace {

HWND ControlOf(HWND page, const ItemRecord* item) { return GetDlgItem(page, int(item->dwControlId)); }

// Event 7 asks whether the UI DLL acts itself; when it does, event 1 tells it to.
bool ClientActs(HWND page, const ItemRecord* item, SheetState* state) {
  // An answer of zero leaves the fill to the caller; the result of event 1 is ignored.
  if (SendControlEvent(page, state, item->dwControlId, 0, item->lEventId, kEventMayAct, item, 0) == 0) return false;
  SendControlEvent(page, state, item->dwControlId, 0, item->lEventId, kEventAction, item, 0);
  return true;
}

void RebuildModuleList(HWND control, const ItemRecord* item, SheetState* state) {
  LONG count = 0;
  ModuleVersionRecord* records = BuildModuleRecords<ModuleVersionRecord>(state, &count);
  const ModuleListKind kind =
      item->dwTypeId == kTypeModuleCombo ? ModuleListKind::kTypeCombo : ModuleListKind::kTypeList;
  // The fill also runs when records is null. The array stays owned here, so it is freed only
  // afterwards.
  FillModuleList(control, kind, state, records, count);
  if (records != nullptr) PrivateFree(records);
}

void FillModules(HWND page, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(page, item, state);
  HWND control = ControlOf(page, item);
  if (control == nullptr) return;
  // Redrawing is off while the list changes, so it isn't seen building up; a return between the
  // two messages would leave the control frozen.
  SendMessageW(control, WM_SETREDRAW, FALSE, 0);
  if (!ClientActs(page, item, state)) RebuildModuleList(control, item, state);
  SendMessageW(control, WM_SETREDRAW, TRUE, 0);
}

void WINAPI ModuleListInit(HWND page, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (!fFirst) FillModules(page, item, state);
}
void WINAPI ModuleListUpdate(HWND page, const ItemRecord* item, SheetState* state) { FillModules(page, item, state); }
// Works on the control directly: it neither applies conditions nor asks the UI DLL, and hands
// defResult back unchanged.
LONG_PTR WINAPI ModuleListRebuild(HWND control, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
  if (control != nullptr) RebuildModuleList(control, item, state);
  return defResult;
}

void ShowPrinterName(HWND page, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(page, item, state);
  if (ClientActs(page, item, state)) return;
  const WCHAR* name = GetPrinterDisplayName(state->pServices, state->pClient);
  if (HWND control = ControlOf(page, item)) SetWindowTextW(control, name != nullptr ? name : u"");
}
void WINAPI PrinterNameInit(HWND page, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (!fFirst) ShowPrinterName(page, item, state);
}
void WINAPI PrinterNameUpdate(HWND page, const ItemRecord* item, SheetState* state) {
  ShowPrinterName(page, item, state);
}

// A control that shows text: any class but "static", or a static of a text style.
bool ShowsText(HWND control) {
  WCHAR cls[32] = {};
  GetClassNameW(control, cls, 32);
  // If GetClassNameW fails, cls stays empty and the control counts as showing text.
  if (lstrcmpiW(cls, u"static") != 0) return true;
  // The mask drops flags such as SS_NOTIFY, so a left-aligned static with that flag still matches,
  // while SS_ICON gives false.
  switch (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) {
    case SS_LEFT: case SS_CENTER: case SS_RIGHT: case SS_SIMPLE: case SS_LEFTNOWORDWRAP:
      return true;
    default:
      return false;
  }
}

void ShowAboutCaption(HWND page, const ItemRecord* item, SheetState* state) {
  const WCHAR* caption = GetAboutCaption(state->pServices, state->pClient);
  std::u16string text = caption != nullptr ? std::u16string(caption) : u"";
  if (text.size() > size_t(kAboutCaptionChars)) text.resize(size_t(kAboutCaptionChars));
  HWND control = item->dwControlId != kNoControlId ? ControlOf(page, item) : nullptr;
  if (control != nullptr) ApplyItemConditions(page, item, state);
  // An icon static, a missing control and kNoControlId all fall through to the page window's
  // caption.
  if (control != nullptr && ShowsText(control)) {
    if (!ClientActs(page, item, state)) SetWindowTextW(control, text.c_str());
    return;
  }
  SetWindowTextW(page, text.c_str());
}
void WINAPI AboutCaptionInit(HWND page, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (!fFirst) ShowAboutCaption(page, item, state);
}
void WINAPI AboutCaptionUpdate(HWND page, const ItemRecord* item, SheetState* state) {
  ShowAboutCaption(page, item, state);
}

}  // namespace

void FillModuleDisplayTypes(ControlTypeDescriptor* types, size_t count) {
  // Type ids index the table directly, so it needs at least 45 entries; with 44 the last index is
  // 43 and nothing is filled.
  if (count <= kTypeAboutCaption) return;
  for (DWORD id : {kTypeModuleList, kTypeModuleCombo}) {
    ControlTypeDescriptor& t = types[id];
    // Slot constants count from 1, the array from 0.
    t.pfnSlot[kSlotInitItem - 1] = qz::ProcOf(ModuleListInit);
    t.pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(ModuleListUpdate);
    t.pfnSlot[kSlotOnEvent1 - 1] = qz::ProcOf(ModuleListRebuild);
  }
  types[kTypePrinterName].pfnSlot[kSlotInitItem - 1] = qz::ProcOf(PrinterNameInit);
  types[kTypePrinterName].pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(PrinterNameUpdate);
  types[kTypeAboutCaption].pfnSlot[kSlotInitItem - 1] = qz::ProcOf(AboutCaptionInit);
  types[kTypeAboutCaption].pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(AboutCaptionUpdate);
}

}  // namespace uicore
