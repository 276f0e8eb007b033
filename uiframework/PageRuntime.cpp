/*
 * Runs the property pages of a sheet and the conditional dialogs opened from them. Pages of one
 * frame share a SheetState, made when the first page initialises and freed when the last is
 * destroyed; it holds a working and a committed settings block. PageDialogProc locks that state,
 * finds the page's descriptor and passes messages to PageBody, which sends them on to the item
 * handlers, HandlePageNotify or HandlePageCommand. Applying copies the working block to the
 * client's buffer. A conditional dialog works on the same state, but stacks a snapshot of the
 * working block that Cancel puts back.
 */
#include "PageRuntime.h"

#include <compstui.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AboutBox.h"
#include "ControlFramework.h"
#include "DialogTemplates.h"
#include "Help.h"
#include "HtmlHost.h"
#include "LegacyLook.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "SheetFrame.h"
#include "SheetInfo.h"
#include "TextFields.h"
#include "ThemeContext.h"
#include "TrackedHandles.h"

namespace uicore {

namespace {

constexpr DWORD kMessagesOn = 2;         // SheetInfo popup flag: the message lists are shown
constexpr DWORD kReadOnlyStepBytes = 256;  // 2048 control ids
constexpr int kMessageTextChars = 2048;
constexpr UINT kPsmCancelToClose = PSM_CANCELTOCLOSE;  // 1131
constexpr UINT kPsmUnchanged = PSM_UNCHANGED;          // 1133
constexpr UINT kPsmPressButton = PSM_PRESSBUTTON;      // 1137

// ---------------------------------------------------------------- the frame's record
// The frame's record is made with the first page and goes with the last.
void AttachSheetInfo(HWND frame, const PageInstance* pi) {
  SheetInfoLock info(GetSheetInfo(frame, pi));
  if (info) ++info->nPageCount;
}

void DetachSheetInfo(HWND frame) {
  bool last = false;
  {
    SheetInfoLock info(static_cast<HGLOBAL>(GetPropW(frame, kSheetInfoProperty)));
    if (!info) return;
    last = --info->nPageCount <= 0;
  }
  // Done after the lock's scope has ended, because DestroySheetInfo takes away the very record the
  // lock holds.
  if (last) DestroySheetInfo(frame);
}

const RtlLayout* RtlLayoutOf(HWND hwnd) {
  SheetInfoLock info = SheetInfoLock::FromWindow(hwnd);
  return info ? info->pRtlLayout : nullptr;
}

bool MessagesOn(HWND hwnd) {
  SheetInfoLock info = SheetInfoLock::FromWindow(hwnd);
  return info && (info->dwPopupFlags & kMessagesOn) != 0;
}

// ---------------------------------------------------------------- helpers

bool IsDialog(const PageDescriptor* d) { return PageKindOf(d->dwFlags) == kPageConditionalDialog; }

const PageDescriptor* DescriptorOf(HWND hwnd) {
  return static_cast<const PageDescriptor*>(GetPropW(hwnd, kPageDescriptorProp));
}

// Both blocks move by the same delta, so counting an opened page does not by itself make the
// working block differ from the committed one.
void AddToCounter(SheetState* state, LONG location, LONG delta) {
  if (location == kNoLocation) return;
  SetWorkingInt(state, location, GetWorkingInt(state, location) + delta);
  SetCommittedInt(state, location, GetCommittedInt(state, location) + delta);
}

void ForEachItem(HWND page, SheetState* state, const PageDescriptor* d,
                 void (*fn)(HWND, const ItemRecord*, SheetState*)) {
  for (const ItemRecord* item : PageItemsWithGroups(state, page, d)) fn(page, item, state);
}

// The font of the sheet's pages: the first page's template, else the system font.
void TakeDialogFont(SheetState* s, const PageInstance* pi) {
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(pi->hResourceModule, TemplateIdOf(*pi->pDescriptor), &cb);
  WORD points = 0;
  LPCWSTR face = nullptr;
  if (TemplateFont(bytes, cb, &points, &face)) {
    s->lFontPointSize = points;
    lstrcpynW(s->szFontFace, face, 32);
    return;
  }
  LOGFONTW lf{};
  GetObjectW(GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
  HDC dc = GetDC(nullptr);
  s->lFontPointSize = -MulDiv(lf.lfHeight, 72, GetDeviceCaps(dc, LOGPIXELSY));
  ReleaseDC(nullptr, dc);
  lstrcpynW(s->szFontFace, lf.lfFaceName, 32);
}

// Whether `item`'s control sits under a tab item's control (both in their own client
// coordinates, as the tab control paints over its neighbours).
bool OverlapsTab(HWND page, const std::vector<const ItemRecord*>& items, HWND control) {
  RECT mine{};
  GetClientRect(control, &mine);
  for (const ItemRecord* tab : items) {
    if (tab->dwTypeId != kTabItemType) continue;
    HWND t = GetDlgItem(page, int(tab->dwControlId));
    if (t == nullptr) continue;
    WCHAR cls[32] = {};
    GetClassNameW(t, cls, 32);
    if (lstrcmpiW(cls, u"SysTabControl32") == 0) continue;
    RECT theirs{}, both{};
    GetClientRect(t, &theirs);
    if (IntersectRect(&both, &mine, &theirs)) return true;
  }
  return false;
}

void InvalidateUnderTabs(HWND page, SheetState* state, const PageDescriptor* d) {
  const std::vector<const ItemRecord*> items = PageItemsWithGroups(state, page, d);
  for (const ItemRecord* item : items) {
    if (item->dwTypeId != 2 && item->dwTypeId != 39) continue;
    HWND control = GetDlgItem(page, int(item->dwControlId));
    if (control != nullptr && IsWindowVisible(control) && OverlapsTab(page, items, control))
      InvalidateRect(control, nullptr, TRUE);
  }
}

const ItemRecord* ItemAccepting(HWND page, SheetState* state, const PageDescriptor* d, DWORD ctrlId) {
  for (const ItemRecord* item : PageItemsWithGroups(state, page, d))
    if (MatchControlId(item, state, ctrlId)) return item;
  return nullptr;
}

// The colour messages an item may answer (a scroll bar's reaches the page and stays unanswered).
bool IsCtlColor(UINT msg) {
  return msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX || msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORSTATIC;
}

// Copies the working block to the client's buffer for an accepted sheet.
void ApplyToClient(SheetState* s) {
  const Services* t = s->pServices;
  UiSession* client = s->pClient;
  BYTE* buffer = GetWorkingSettings(t, client);
  if (client == nullptr || buffer == nullptr) return;
  if (HasEndSessionHook(t, client)) {
    // The comparison has to come before the copy, which would make the two blocks equal. With an
    // end-session hook, unchanged settings skip the copy, the accepted mark and the end of the
    // session; without one, the block is copied and the sheet marked accepted in either case.
    if (WorkingDiffersFromClient(s)) {
      std::memcpy(buffer, WorkingBlock(s), s->cbSettings);
      SetSheetAccepted(t, client, 1);
      EndUiSession(t, client, buffer, 0);
      if (IsDocumentSheet(t, client) && HasComPropSheet(t, client))
        CallComPropSheet(t, client, GetComPropSheetHandle(t, client), CPSFUNC_SET_RESULT, 0, 1);
    }
    return;
  }
  std::memcpy(buffer, WorkingBlock(s), s->cbSettings);
  SetSheetAccepted(t, client, 1);
}

// ---------------------------------------------------------------- the page body

// The Help button of a common dialog the page opened: the help context the dialog left.
INT_PTR CommonDialogHelp(SheetState* s, HWND page) {
  const DWORD context = CommonDialogHelpContext();
  return context != 0 ? INT_PTR(ShowHelp(s, page, HELP_CONTEXT, context)) : 0;
}

// Runs with the sheet state already locked by the caller. PageDialogProc filters messages with
// PageBodyTakes, so a new case here also needs an entry there, unless it is dispatched separately
// as WM_INITDIALOG and WM_DESTROY are.
INT_PTR PageBody(HWND page, UINT msg, WPARAM wParam, LPARAM lParam, SheetState* s, const PageDescriptor* d) {
  if (msg == ModuleState().uHelpMessage) return CommonDialogHelp(s, page);
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
      if ((psp->dwFlags & PSP_USETITLE) != 0 && psp->pszTitle != nullptr && !IS_INTRESOURCE(psp->pszTitle))
        SetWindowTextW(page, psp->pszTitle);
      SetPropW(page, kPageDescriptorProp, const_cast<PageDescriptor*>(d));
      AddToCounter(s, d->lOpenCounter, 1);
      if ((d->dwFlags & kPageFlagReleaseCapture) != 0) ReleaseCapture();
      if (const RtlLayout* rtl = RtlLayoutOf(page)) PrepareRtlPage(rtl, page);
      CreateTemplateControls(page, TemplateIdOf(*d), s->hResourceModule, 0, s, d);
      if (d->lEventId > 0)
        SendPageEvent(page, s, d->dwTemplateId, d->lEventId, kEventInitialised, 0, reinterpret_cast<LONG_PTR>(d));
      InitPageItems(page, s, d, FALSE);
      LegacyLookNotify(page, WM_INITDIALOG, 0);
      // Clears the changed mark that filling the controls may have set. It is posted, so it is
      // handled from the message queue and not in the middle of this initialisation.
      PostMessageW(GetParent(page), kPsmUnchanged, reinterpret_cast<WPARAM>(page), 0);
      return TRUE;
    }
    case WM_DESTROY:
      HideTooltip(s);
      LegacyLookNotify(page, WM_DESTROY, 0);
      DestroyPageItems(page, s, d, 0);
      return 0;
    case WM_NOTIFY: {
      const LRESULT r = HandlePageNotify(page, s, d, reinterpret_cast<NMHDR*>(lParam));
      return r;
    }
    case WM_COMMAND:
      HideTooltip(s);
      HandlePageCommand(page, s, d, LOWORD(wParam), HIWORD(wParam), 0);
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      HideTooltip(s);
      // Scroll messages name the control by its window in lParam, so its id is looked up. The
      // scroll code travels as the notification code and the thumb position as extra; SHORT keeps
      // the sign, so 0xFFFF arrives as -1.
      HandlePageCommand(page, s, d, DWORD(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))), LOWORD(wParam),
                        SHORT(HIWORD(wParam)));
      return 0;
    case WM_DRAWITEM: {
      auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (const ItemRecord* item = ItemAccepting(page, s, d, DWORD(wParam)))
        return OnDrawItem(page, item, s, DWORD(wParam), draw);
      return 0;
    }
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (const ItemRecord* item = ItemAccepting(page, s, d, DWORD(wParam)))
        return OnMeasureItem(page, item, s, DWORD(wParam), measure);
      return 0;
    }
    case WM_SYSCOMMAND:
      HideTooltip(s);
      return 1;
    case WM_HELP:
      if (!ModuleState().fNewShell) return ShowItemHelp(s, page, d);
      if (const auto* info = reinterpret_cast<const HELPINFO*>(lParam))
        ShowHelp(s, static_cast<HWND>(info->hItemHandle), HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(d->pHelpIds));
      return TRUE;
    case WM_CONTEXTMENU:
      if (!ModuleState().fNewShell) return ShowItemHelp(s, page, d);
      ShowHelp(s, reinterpret_cast<HWND>(wParam), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(d->pHelpIds));
      return TRUE;
    case WM_KEYDOWN:  // old shell only: F1 asks for the item's help
      if (wParam == VK_F1) ShowItemHelp(s, page, d);
      return 0;
    default:
      break;
  }
  if (IsCtlColor(msg)) {
    // The brush goes back as the dialog procedure's own result, as colour messages need, and not
    // through DWLP_MSGRESULT. With no accepting item the result is 0 and the default colours stay.
    const DWORD id = DWORD(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
    if (const ItemRecord* item = ItemAccepting(page, s, d, id))
      return reinterpret_cast<INT_PTR>(OnCtlColor(page, item, s, reinterpret_cast<HDC>(wParam), msg));
  }
  return 0;
}

// PageDialogProc asks this before it locks the state, so messages without a use in PageBody cost
// no lock. WM_CTLCOLORSCROLLBAR passes here but finds no handler there and ends with 0.
bool PageBodyTakes(UINT msg) {
  switch (msg) {
    case WM_DRAWITEM: case WM_MEASUREITEM: case WM_NOTIFY: case WM_HELP: case WM_CONTEXTMENU: case WM_COMMAND:
    case WM_SYSCOMMAND: case WM_HSCROLL: case WM_VSCROLL: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
      return true;
    case WM_KEYDOWN:
      return !ModuleState().fNewShell;
    default:
      // The test for 0 keeps WM_NULL from being taken for the help message while uHelpMessage is
      // 0.
      return msg != 0 && msg == ModuleState().uHelpMessage;
  }
}

// ---------------------------------------------------------------- conditional dialogs

void PushSavedContext(HWND dialog, SheetState* s, const PageDescriptor* d) {
  // Header and settings snapshot share one allocation, and the contexts form a stack through
  // pNext, which lets a dialog open another dialog.
  auto* c = static_cast<SavedContext*>(PrivateAlloc(sizeof(SavedContext) + s->cbSettings));
  if (c != nullptr) {
    c->dwSignature = kSavedContextSignature;
    c->cbHeader = sizeof(SavedContext);
    c->pPreviousDialog = s->pCurrentDialog;
    c->hwndPreviousPage = s->hwndCurrentPage;
    c->hwndPreviousFrame = s->hwndFrame;
    c->pNext = static_cast<SavedContext*>(s->pSavedContexts);
    std::memcpy(SavedBlock(c), WorkingBlock(s), s->cbSettings);
    s->pSavedContexts = c;
  }
  s->pCurrentDialog = d;
  s->hwndCurrentPage = dialog;
  // The dialog stands in as the frame while it is open, so message boxes and the About box are
  // given its window and not that of the sheet behind it.
  s->hwndFrame = dialog;
}

SavedContext* TopContext(SheetState* s) { return static_cast<SavedContext*>(s->pSavedContexts); }

// Items are destroyed while the state still points at this dialog; only then are the previous
// dialog, page and frame put back. The code goes on to DestroyPageItems, 1 for OK and 2 for
// Cancel.
void EndConditionalDialog(HWND dialog, SheetState* s, LONG code) {
  HideTooltip(s);
  DestroyPageItems(dialog, s, DescriptorOf(dialog), code);
  ReleaseSheetKeyboardHook(s);
  if (SavedContext* c = TopContext(s)) {
    s->pCurrentDialog = c->pPreviousDialog;
    s->hwndCurrentPage = c->hwndPreviousPage;
    s->hwndFrame = c->hwndPreviousFrame;
    s->pSavedContexts = c->pNext;
    PrivateFree(c);
  } else {
    s->pCurrentDialog = nullptr;
  }
  RemovePropW(dialog, kSheetStateProp);
}

void EndDialogCommand(HWND dialog, SheetState* s, int code) {
  if (code == IDOK) {
    // Here 1 means go ahead, and it is also what comes back when messages are off or none applies.
    // Any other answer leaves the dialog open with its edits intact.
    const int answer = CheckMessageList(s, GetMessageListC(s->pServices, s->pClient), 0, 1, 1);
    if (answer != 1) return;
    EndConditionalDialog(dialog, s, 1);
    EndDialog(dialog, 1);
    return;
  }
  // The snapshot is copied back before EndConditionalDialog, which frees it.
  if (SavedContext* c = TopContext(s)) std::memcpy(WorkingBlock(s), SavedBlock(c), s->cbSettings);
  EndConditionalDialog(dialog, s, 2);
  EndDialog(dialog, 0);
}

}  // namespace

// ---------------------------------------------------------------- sheet state

HGLOBAL GetSheetState(HWND hwndFrame, const PageInstance* pi) {
  // A null pi makes this a pure lookup. With a page instance, the first call for a frame builds
  // the state and later calls return the same handle, so the modules, the font and the read-only
  // flag come from the first page.
  if (HGLOBAL h = static_cast<HGLOBAL>(GetPropW(hwndFrame, kSheetStateProp))) return h;
  if (pi == nullptr) return nullptr;
  const UiServiceTable* t = pi->pServices;
  UiSession* client = pi->pClient;
  const DWORD cb = GetSettingsBufferSize(t, client);
  if (cb == 0) return nullptr;
  HGLOBAL h = NewSheetState(t, client, cb, pi->pSettings);
  if (h == nullptr) return nullptr;
  TrackHandle(kTrackGlobal, h);
  SetPropW(hwndFrame, kSheetStateProp, h);
  SheetLock s(h);
  s->hIconModule = pi->hIconModule;
  s->hResourceModule = pi->hResourceModule;
  s->pPageInstance = const_cast<PageInstance*>(pi);
  s->hwndFrame = hwndFrame;
  TakeDialogFont(s.get(), pi);
  s->hwndTooltip = CreateTooltipWindow(h, hwndFrame);
  if (IsReadOnlySheet(t, client)) s->dwFlags |= kSheetReadOnly;
  s->hMenuBrush = CreateSolidBrush(ModuleState().fLegacyLook ? RGB(192, 192, 192) : GetSysColor(COLOR_MENU));
  // Raises the update nesting that DestroySheetState lowers again when the client has both an
  // end-session hook and a common property sheet.
  ChangeUpdateNesting(t, client, TRUE);
  SetSheetAccepted(t, client, 0);
  return h;
}

void DestroySheetState(HWND hwndFrame, HGLOBAL hState) {
  {
    // The lock lives in an inner scope so that it is released before FreeSheetState gets the
    // handle.
    SheetLock s(hState);
    if (!s) return;
    const Services* t = s->pServices;
    UiSession* client = s->pClient;
    if (client != nullptr && HasEndSessionHook(t, client) && HasComPropSheet(t, client)) {
      ChangeUpdateNesting(t, client, FALSE);
      // The session is ended only when lowering the nesting leaves no update running; pClient is
      // cleared with it, because the session is over.
      if (!IsUpdating(t, client)) {
        EndUiSession(t, client, GetWorkingSettings(t, client), 1);
        s->pClient = nullptr;
      }
    }
    if (s->hwndTooltip != nullptr) DestroyWindow(s->hwndTooltip);
    if (s->hMenuBrush != nullptr) DeleteObject(s->hMenuBrush);
    if (s->hReadOnlyBits != nullptr) GlobalFree(s->hReadOnlyBits);
    s->hwndTooltip = nullptr;
    s->hMenuBrush = nullptr;
    s->hReadOnlyBits = nullptr;
    while (SavedContext* c = TopContext(s.get())) {
      s->pSavedContexts = c->pNext;
      PrivateFree(c);
    }
  }
  UntrackHandle(kTrackGlobal, hState, FALSE);
  RemovePropW(hwndFrame, kSheetStateProp);
  FreeSheetState(hState);
}

BOOL SetReadOnlyBit(SheetState* s, DWORD ctrlId) {
  // The bit field grows in whole steps. Control id 3000 lies in byte 375, and 375 / 256 + 1 gives
  // two steps or 512 bytes; id 2047 lies in byte 255 and still fits into 256.
  const DWORD need = (ctrlId / 8 / kReadOnlyStepBytes + 1) * kReadOnlyStepBytes;
  if (s->hReadOnlyBits == nullptr) {
    s->hReadOnlyBits = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, need);
    if (s->hReadOnlyBits == nullptr) return FALSE;
    s->cbReadOnlyBits = need;
  } else if (need > s->cbReadOnlyBits) {
    // GMEM_ZEROINIT clears just the added bytes, so bits set earlier survive and the new ids start
    // as not read-only. On failure the old block is still valid and stays in the state.
    HGLOBAL grown = GlobalReAlloc(s->hReadOnlyBits, need, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (grown == nullptr) return FALSE;
    s->hReadOnlyBits = grown;
    s->cbReadOnlyBits = need;
  }
  auto* bits = static_cast<BYTE*>(GlobalLock(s->hReadOnlyBits));
  if (bits == nullptr) return FALSE;
  bits[ctrlId / 8] |= BYTE(1u << (ctrlId % 8));
  GlobalUnlock(s->hReadOnlyBits);
  return TRUE;
}

// ---------------------------------------------------------------- page items

void InitPageItems(HWND page, SheetState* s, const PageDescriptor* d, BOOL fRefreshOnly) {
  // A full pass builds the group table first and initialises each item; a refresh keeps the table
  // and touches just the items that NeedsUpdate picks. The read-only pass follows in both cases.
  if (!fRefreshOnly) CreateGroupTable(page, s);
  const std::vector<const ItemRecord*> items = PageItemsWithGroups(s, page, d);
  for (const ItemRecord* item : items) {
    if (!fRefreshOnly) InitItem(page, item, s, TRUE);
    else if (NeedsUpdate(item, s)) InitItem(page, item, s, FALSE);
  }
  if ((s->dwFlags & kSheetReadOnly) == 0) return;
  // This is a separate pass, so that no InitItem call above comes after a control has been made
  // read-only. Tree, tab, About and Help controls are left out because they serve to look around,
  // not to change a setting.
  for (const ItemRecord* item : items) {
    if (item->dwTypeId == kOptionTreeItemType || item->dwTypeId == kTabItemType) continue;
    if (item->dwControlId == kAboutButtonId || item->dwControlId == kHelpButtonId) continue;
    if (item->lEventId > 0 &&
        SendControlEvent(page, s, item->dwControlId, 0, item->lEventId, kEventKeepEditable, item, 0) != 0)
      continue;
    MakeReadOnly(page, item, s);
    SetReadOnlyBit(s, item->dwControlId);
  }
}

void DestroyPageItems(HWND page, SheetState* s, const PageDescriptor* d, LONG code) {
  if (d == nullptr) return;
  ForEachItem(page, s, d, DestroyItem);
  DestroyGroupTable(page, s);
  AddToCounter(s, d->lOpenCounter, -1);
  if (d->lEventId > 0)
    SendPageEvent(page, s, d->dwTemplateId, d->lEventId, kEventDestroyed, code, reinterpret_cast<LONG_PTR>(d));
  // A closing dialog leaves the help window alone, because the page that opened it stays open.
  if (!IsDialog(d)) ShowHelp(s, page, HELP_QUIT, 0);
}

BOOL RestoreDefaults(HWND page, SheetState* s, const PageDescriptor* d) {
  const Services* t = s->pServices;
  UiSession* client = s->pClient;
  const std::vector<const ItemRecord*> items = PageItemsWithGroups(s, page, d);
  bool changed = false;
  // A true answer from the first ResetItem call leads to CopyItemDefault for a resettable item
  // with a location, and to the second ResetItem call when that copy does not apply or fails.
  // After a false answer, an item with an event id counts as changed without a second call.
  auto resetAll = [&](const BYTE* buffer) {
    for (const ItemRecord* item : items) {
      if (ResetItem(page, item, s, TRUE, buffer)) {
        const bool copied = item->lLocation != kNoLocation && item->fResettable && CopyItemDefault(s, buffer, item);
        if (copied) changed = true;
        else if (ResetItem(page, item, s, FALSE, buffer)) changed = true;
      } else if (item->lEventId > 0) {
        changed = true;
      } else if (ResetItem(page, item, s, FALSE, buffer)) {
        changed = true;
      }
    }
  };
  if (HasRestoreDefaults(t, client)) {
    // The service gets a scratch copy and not the working block itself; the item resets that
    // follow carry its results over. Its list of locations ends with 0: items at 12 and 40 give
    // 12, 40, 0, with anything AppendHtmlResetLocations adds placed before the end.
    auto* buffer = static_cast<BYTE*>(PrivateAlloc(s->cbSettings));
    if (buffer != nullptr) {
      std::memcpy(buffer, WorkingBlock(s), s->cbSettings);
      std::vector<DWORD> locations;
      for (const ItemRecord* item : items) {
        if (item->fResettable && item->lLocation != kNoLocation) locations.push_back(DWORD(item->lLocation));
        AppendHtmlResetLocations(item, &locations);
      }
      locations.push_back(0);
      RestoreDefaultSettings(t, client, buffer, locations.data());
      resetAll(buffer);
      PrivateFree(buffer);
    }
  } else if (GetDefaultSettingsBuffer(t, client) != nullptr && !items.empty()) {
    resetAll(nullptr);
  }
  // Restoring defaults that equal the client's settings must not enable the Apply button, hence
  // the comparison as well as the changed flag.
  if (changed && !GetExtraFilterFlag(t, client) && WorkingDiffersFromClient(s))
    SendMessageW(GetParent(page), kPsmChanged, reinterpret_cast<WPARAM>(page), 0);
  return changed;
}

// ---------------------------------------------------------------- messages

int CheckMessageList(SheetState* s, const SheetMessageList* list, UINT extraType, int answerWhenOff,
                     int answerWhenNone) {
  HWND frame = s->hwndFrame;
  if (!MessagesOn(frame)) return answerWhenOff;
  if (list == nullptr || list->pEntries == nullptr) return answerWhenNone;
  // The first entry whose condition holds is shown and its answer returned, so the order of the
  // list is a priority. An entry without a condition is skipped. Answers are message box codes, 1
  // for OK and 2 for Cancel, and the callers' two default answers use the same numbers.
  for (DWORD i = 0; i < list->dwCount; ++i) {
    const SheetMessage& m = list->pEntries[i];
    if (m.pCondition == nullptr ||
        !EvaluateCondition(s->pServices, s->pClient, m.pCondition, WorkingBlock(s), CommittedBlock(s)))
      continue;
    WCHAR* caption = GetSheetStringBuf(s, s->hResourceModule, m.dwCaptionId, 0);
    std::vector<WCHAR> captionCopy;
    // The caption is copied so that it does not depend on its buffer surviving the next
    // GetSheetStringBuf call.
    if (caption != nullptr) captionCopy.assign(caption, caption + lstrlenW(caption) + 1);
    WCHAR* text = GetSheetStringBuf(s, s->hResourceModule, m.dwTextId, kMessageTextChars);
    return SheetMessageBoxCore(frame, text != nullptr ? text : u"", captionCopy.empty() ? u"" : captionCopy.data(),
                       m.uType | extraType);
  }
  return answerWhenNone;
}

int WINAPI CheckChangeMessages(SheetState* s, HWND) {
  return CheckMessageList(s, GetMessageListA(s->pServices, s->pClient), MB_OKCANCEL, 1, 1);
}

LRESULT HandlePageNotify(HWND page, SheetState* s, const PageDescriptor* d, NMHDR* header) {
  if (header == nullptr) return 0;
  if (IsDialog(d)) return HandleItemNotify(header, s, page, d);
  HWND frame = GetParent(page);
  switch (header->code) {
    case PSN_SETACTIVE:
      s->pCurrentPage = d;
      s->hwndCurrentPage = page;
      HideTooltip(s);
      UpdatePageItems(s, page, d);
      return 1;
    case PSN_KILLACTIVE: {
      HideTooltip(s);
      ForEachItem(page, s, s->pCurrentPage != nullptr ? s->pCurrentPage : d, OnKillActive);
      // Here 1 means stay: the result TRUE refuses to leave the page. The default 2 lets it go
      // when nothing is shown.
      const int answer = CheckMessageList(s, GetMessageListB(s->pServices, s->pClient), 0, 2, 2);
      if (answer == 1) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
      } else {
        s->hwndCurrentPage = nullptr;
        SetWindowLongPtrW(page, DWLP_MSGRESULT, FALSE);
      }
      return TRUE;
    }
    case PSN_APPLY: {
      HideTooltip(s);
      // No settings are written before this check. Answer 1 refuses, and
      // PSNRET_INVALID_NOCHANGEPAGE keeps the sheet open on this page; the default 2 goes on to
      // apply.
      const int answer = CheckMessageList(s, GetMessageListC(s->pServices, s->pClient), 0, 2, 2);
      if (answer == 1) {
        s->hwndCurrentPage = page;
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
        return TRUE;
      }
      // ApplyItem runs for the items before ApplyToClient copies the block, so what it writes to
      // the working block still reaches the client.
      ForEachItem(page, s, d, ApplyItem);
      ApplyToClient(s);
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
      if (!ModuleState().fNewShell && !GetExtraFilterFlag(s->pServices, s->pClient))
        SendMessageW(frame, kPsmCancelToClose, 0, 0);
      CommitWorking(s);
      SendMessageW(frame, kPsmUnchanged, reinterpret_cast<WPARAM>(page), 0);
      return TRUE;
    }
    case PSN_RESET:
    case PSN_QUERYCANCEL:
      HideTooltip(s);
      return 1;
    case PSN_HELP:
      HideTooltip(s);
      ShowHelp(s, ModuleState().fNewShell ? header->hwndFrom : page, HELP_CONTEXT, ULONG_PTR(d->lHelpContext));
      return 0;
    default:
      return HandleItemNotify(header, s, page, d);
  }
}

int HandlePageCommand(HWND page, SheetState* s, const PageDescriptor* d, DWORD ctrlId, DWORD code, LONG extra) {
  const bool dialog = IsDialog(d);
  // Presses the sheet's own button on behalf of a button on the page, and only on the new shell
  // with a single-page table; otherwise the command has no effect.
  auto pressOnPage = [&](WPARAM button) {
    const PageTable* table = GetPageTable(s->pServices, s->pClient);
    if (ModuleState().fNewShell && table != nullptr && table->fSinglePage)
      SendMessageW(GetParent(page), kPsmPressButton, button, 0);
  };
  switch (ctrlId) {
    case IDOK:
    case IDCANCEL:
      if (dialog) {
        // With an event id, the receiver can veto OK or Cancel by answering 0, and the dialog
        // stays open.
        if (d->lEventId > 0 &&
            SendPageEvent(page, s, d->dwTemplateId, d->lEventId, kEventMayAct, LONG_PTR(ctrlId), 0) == 0)
          return 0;
        EndDialogCommand(page, s, int(ctrlId));
      } else {
        pressOnPage(ctrlId == IDOK ? PSBTN_OK : PSBTN_CANCEL);
      }
      return 0;
    case kApplyButtonId:
      if (dialog) {
        const int answer = CheckMessageList(s, GetMessageListC(s->pServices, s->pClient), 0, 1, 2);
        // Overwrites the snapshot, so a later Cancel goes back to this point and not to the state
        // at opening.
        if (answer == 1)
          if (SavedContext* c = TopContext(s)) std::memcpy(SavedBlock(c), WorkingBlock(s), s->cbSettings);
      } else {
        pressOnPage(PSBTN_APPLYNOW);
      }
      return 0;
    case kDefaultsButtonId: {
      if (RestoreDefaults(page, s, d)) ReloadPageItems(s, page, d);
      // The reload can disable or hide the focused control, which would leave the keyboard without
      // a target.
      HWND focus = GetFocus();
      if (focus == nullptr || !IsWindowEnabled(focus) || !IsWindowVisible(focus))
        if (HWND button = GetDlgItem(page, int(kDefaultsButtonId))) SetFocus(button);
      return 0;
    }
    case kHelpButtonId:
      ShowItemHelp(s, page, d);
      return 0;
    case kAboutButtonId:
      ShowAboutBox(s, s->hwndFrame);
      return 0;
    default:
      return HandleItemCommand(s, page, ctrlId, code, extra, d);
  }
}

// ---------------------------------------------------------------- procedures

INT_PTR CALLBACK PageDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND frame = GetParent(hwnd);
  if (msg == WM_INITDIALOG) {
    const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    const auto* pi = psp != nullptr ? reinterpret_cast<const PageInstance*>(psp->lParam) : nullptr;
    if (pi == nullptr || pi->pDescriptor == nullptr) return 0;
    AttachSheetInfo(frame, pi);
    HGLOBAL h = GetSheetState(frame, pi);
    SheetLock s(h);
    if (!s) return 0;
    // Matched by the decrement in WM_DESTROY, which leads to the shared state being freed at 0.
    ++s->cPages;
    return PageBody(hwnd, msg, wParam, lParam, s.get(), pi->pDescriptor);
  }
  if (msg == WM_DESTROY) {
    DetachSheetInfo(frame);
    HGLOBAL h = static_cast<HGLOBAL>(GetPropW(frame, kSheetStateProp));
    bool last = false;
    {
      SheetLock s(h);
      if (!s) return 0;
      if (const PageDescriptor* d = DescriptorOf(hwnd)) PageBody(hwnd, msg, wParam, lParam, s.get(), d);
      last = --s->cPages <= 0;
    }
    RemovePropW(hwnd, kPageDescriptorProp);
    // The state is freed outside the lock's scope, and only after PageBody has taken down the
    // items of this last page.
    if (last) DestroySheetState(frame, h);
    return 0;
  }
  if (msg == kRefreshTabsMessage) {
    SheetLock s(frame);
    if (s && DescriptorOf(hwnd) != nullptr) InvalidateUnderTabs(hwnd, s.get(), DescriptorOf(hwnd));
    return 0;
  }
  if (msg == WM_SYSCOLORCHANGE) {
    LegacyLookColoursChanged(hwnd);
    return 0;
  }
  if (!PageBodyTakes(msg)) return 0;
  SheetLock s(frame);
  const PageDescriptor* d = DescriptorOf(hwnd);
  if (!s || d == nullptr) return 0;
  return PageBody(hwnd, msg, wParam, lParam, s.get(), d);
}

INT_PTR CALLBACK ConditionalDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    const auto* cd = reinterpret_cast<const ConditionalDialog*>(lParam);
    HWND owner = GetWindow(hwnd, GW_OWNER);
    // The dialog borrows the state of the sheet that opened it, found through its owner or,
    // failing that, its parent. The property set below lets later messages reach the state
    // directly from the dialog.
    HGLOBAL h = FindSheetState(owner != nullptr ? owner : GetParent(hwnd));
    SheetLock s(h);
    if (!s || cd == nullptr) return FALSE;
    SetPropW(hwnd, kSheetStateProp, h);
    const PageDescriptor* d = &cd->descriptor;
    SetPropW(hwnd, kPageDescriptorProp, const_cast<PageDescriptor*>(d));
    AcquireSheetKeyboardHook(s.get(), reinterpret_cast<HMODULE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)));
    // The snapshot is taken before controls and items are initialised, so Cancel also takes back
    // what their set-up writes to the working block.
    PushSavedContext(hwnd, s.get(), d);
    AddToCounter(s.get(), d->lOpenCounter, 1);
    ResolveHashText(hwnd, s.get());
    if (HWND help = GetDlgItem(hwnd, int(kHelpButtonId))) ResolveHashText(help, s.get());
    if (const RtlLayout* rtl = RtlLayoutOf(hwnd)) PrepareRtlDialog(rtl, hwnd);
    CreateTemplateControls(hwnd, TemplateIdOf(*d), s->hResourceModule, 0, s.get(), d);
    if (d->lEventId > 0)
      SendPageEvent(hwnd, s.get(), d->dwTemplateId, d->lEventId, kEventInitialised, 0, reinterpret_cast<LONG_PTR>(d));
    InitPageItems(hwnd, s.get(), d, FALSE);
    // A page gets this call on PSN_SETACTIVE, which a dialog does not receive.
    UpdatePageItems(s.get(), hwnd, d);
    LegacyLookNotify(hwnd, WM_INITDIALOG, 0);
    return TRUE;
  }
  if (msg == WM_CLOSE) {
    // The close box takes the same way as the Cancel button, including the event that may veto it
    // and the return to the snapshot.
    PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
  const bool help = msg != 0 && msg == ModuleState().uHelpMessage;
  if (msg != WM_COMMAND && msg != WM_VSCROLL && !help) return FALSE;
  SheetLock s(static_cast<HGLOBAL>(GetPropW(hwnd, kSheetStateProp)));
  const PageDescriptor* d = DescriptorOf(hwnd);
  if (!s || d == nullptr) return FALSE;
  if (help) return CommonDialogHelp(s.get(), hwnd);
  HideTooltip(s.get());
  if (msg == WM_COMMAND)
    HandlePageCommand(hwnd, s.get(), d, LOWORD(wParam), HIWORD(wParam), 0);
  else
    HandlePageCommand(hwnd, s.get(), d, DWORD(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))), LOWORD(wParam),
                      SHORT(HIWORD(wParam)));
  return TRUE;
}

// ---------------------------------------------------------------- slots

LONG_PTR WINAPI GetPageControls(HWND hwndPage, LONG_PTR* pairs) {
  const PageDescriptor* d = DescriptorOf(hwndPage);
  if (d == nullptr || d->pItems == nullptr) return 0;
  // A null pairs just asks for the count. Otherwise the caller provides two slots per item, so 3
  // items fill 6; they hold the event id and the control's window, null where the page has no such
  // control.
  if (pairs != nullptr)
    for (DWORD i = 0; i < d->dwItemCount; ++i) {
      pairs[2 * i] = d->pItems[i].lEventId;
      pairs[2 * i + 1] = reinterpret_cast<LONG_PTR>(GetDlgItem(hwndPage, int(d->pItems[i].dwControlId)));
    }
  return LONG_PTR(d->dwItemCount);
}

LONG_PTR WINAPI IsPopupEnabled(const UiServiceTable* services, LPCWSTR printerName) {
  // Yields 4 or 0, so callers have to test for nonzero and not for 1.
  return GetPrinterIntValue(services, printerName, u"Popup", 7) & 4;
}

}  // namespace uicore
