// The sheet state and the page runtime: every page the builder makes and every
// conditional dialog runs the procedures here. One SheetState per sheet lives on the
// sheet's frame window with the committed and the working copy of the settings; the
// procedures drive the page's items through their control types: initialisation,
// updates, commands, notifications, apply, defaults and destruction.
#pragma once

#include <windows.h>

#include "SheetBuilder.h"
#include "SheetState.h"
#include "mdlib/SheetTables.h"

namespace uicore {

// A conditional dialog's restore point, one per open dialog (private heap): the working
// block as it was when the dialog opened follows the header.
struct SavedContext {
  DWORD dwSignature;  // kSavedContextSignature
  DWORD cbHeader;     // sizeof(SavedContext)
  const PageDescriptor* pPreviousDialog;
  HWND hwndPreviousPage;
  HWND hwndPreviousFrame;
  SavedContext* pNext;
};
inline constexpr DWORD kSavedContextSignature = 256;
inline BYTE* SavedBlock(SavedContext* c) { return reinterpret_cast<BYTE*>(c) + c->cbHeader; }

inline constexpr UINT kRefreshTabsMessage = WM_USER + 1;  // 1025
inline constexpr DWORD kAboutButtonId = 302;
inline constexpr DWORD kHelpButtonId = 306;
inline constexpr DWORD kDefaultsButtonId = 300;
inline constexpr DWORD kApplyButtonId = 304;
inline constexpr DWORD kTabItemType = 36;
inline constexpr DWORD kOptionTreeItemType = 35;
inline constexpr DWORD kPageFlagReleaseCapture = 0x20;

INT_PTR CALLBACK PageDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ConditionalDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The "QZ_UI_PS" handle of the frame; made (and hung on the frame) from the page instance
// when the frame has none. NULL without one, or when the settings size is 0 or the
// state cannot be allocated.
HGLOBAL GetSheetState(HWND hwndFrame, const PageInstance* instance);
// The last page is gone: the client's session may end, and everything the state owns goes.
void DestroySheetState(HWND hwndFrame, HGLOBAL hState);

// Slot 11: for every item of the page's "QZ_UI_TB" descriptor the pair {event id, control
// window} (pairs may be NULL); the item count, 0 without a descriptor.
LONG_PTR WINAPI GetPageControls(HWND hwndPage, LONG_PTR* pairs);
// Slot 21: bit 2 of the printer's "Popup" value (default 7).
LONG_PTR WINAPI IsPopupEnabled(const UiServiceTable* services, LPCWSTR printerName);
// Slot 12: with the legacy look, applies it at WM_INITDIALOG and releases a child window's at
// WM_DESTROY; 0 always (LegacyLook.cpp).
LONG_PTR WINAPI LegacyLookNotify(HWND hwnd, LONG_PTR code, LONG_PTR ignored);

void InitPageItems(HWND page, SheetState* state, const PageDescriptor* descriptor, BOOL fRefreshOnly);
void DestroyPageItems(HWND page, SheetState* state, const PageDescriptor* descriptor, LONG code);
// TRUE when some item's value changed.
BOOL RestoreDefaults(HWND page, SheetState* state, const PageDescriptor* descriptor);
LRESULT HandlePageNotify(HWND page, SheetState* state, const PageDescriptor* descriptor, NMHDR* header);
int HandlePageCommand(HWND page, SheetState* state, const PageDescriptor* descriptor, DWORD ctrlId, DWORD code,
                      LONG extra);
// Marks a control read-only in the sheet's bitmap (grown in steps of 256 bytes).
BOOL SetReadOnlyBit(SheetState* state, DWORD ctrlId);

// The answer of a message list: the first entry whose condition holds is shown in a
// message box owned by the frame; `answerWhenOff` when the sheet's messages are turned
// off (or the sheet has no frame record), `answerWhenNone` when no entry holds.
int CheckMessageList(SheetState* state, const SheetMessageList* list, UINT extraType, int answerWhenOff,
                     int answerWhenNone);
// Message list A after a change (OK/Cancel): the button chosen, 1 when none is shown.
int WINAPI CheckChangeMessages(SheetState* state, HWND hwndPage);

}  // namespace uicore
