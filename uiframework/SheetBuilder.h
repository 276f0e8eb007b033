// The property-sheet builder: the UI DLL's page table and the add-on pages registered for
// the session become property-sheet pages, handed to the common property sheet that called
// the UI DLL, or shown in a sheet of the core's own. Every page runs the core's page
// procedure with a PageInstance as its parameter.
#pragma once

#include <windows.h>

#include <prsht.h>

#include "ServiceBridge.h"
#include "mdlib/SheetTables.h"

namespace uicore {

// One per built page: the lParam of its PROPSHEETPAGEW.
struct PageInstance {
  const PageDescriptor* pDescriptor;
  HPROPSHEETPAGE hPage;
  DWORD dwPageId;          // 1000 + page number (client), 2000 + page number (add-on)
  BOOL fStart;             // the start condition held when the page was built
  HMODULE hIconModule;
  HMODULE hResourceModule;
  BOOL fClientNumbering;   // an add-on page numbered like the client's
  UiSession* pClient;
  BYTE* pSettings;         // the client's working settings (an add-on's param1)
  BYTE* pDefaults;         // the client's default settings (an add-on's param2)
  DLGPROC pfnDlgProc;      // add-on pages: the core's add-on page procedure
  DLGPROC pfnAddOnProc;    // add-on pages: the add-on's own procedure
  LPFNPSPCALLBACKW pfnPageCallback;  // 0: PageSheetCallback
  const UiServiceTable* pServices;
};

inline constexpr DWORD kClientPageIdBase = 1000;
inline constexpr DWORD kAddOnPageIdBase = 2000;
inline constexpr UINT kHelpFileStringId = 700;
inline constexpr UINT kMaxSheetPages = 100;
inline constexpr int kSheetCaptionChars = 512;

// Slot 10: FALSE without a client context; the client's common property sheet gets the
// pages when it has one, else the core shows its own sheet.
BOOL WINAPI BuildPropertySheet(const UiServiceTable* services, UiSession* client);
// Slot 9: the records of `pages` join the client's add-on list. FALSE when the context or
// the list is NULL or the list cannot be grown.
BOOL WINAPI AddAddOnPages(const UiServiceTable* services, UiSession* client, const AddOnPageList* pages,
                          BOOL fClientNumbering, HMODULE hIconModule, HMODULE hResourceModule,
                          DLGPROC pfnAddOnPageProc, LPFNPSPCALLBACKW pfnPageCallback, LONG_PTR param1,
                          LONG_PTR param2);
// The page filter: the descriptor's kind and filter bits against the sheet, then the
// condition (nonzero) evaluated on the client's settings.
BOOL IsPageIncluded(const UiServiceTable* services, UiSession* client, const PageDescriptor* descriptor,
                    BOOL fClientPage, const ConditionScript* condition);
// The default PROPSHEETPAGE callback: 1 for every message.
UINT CALLBACK PageSheetCallback(HWND hwnd, UINT msg, PROPSHEETPAGEW* ppsp);

// The title a page's template gives: a caption "#n" is string n of the resource module
// (into buffer, `chars` long); NULL for any other caption.
LPCWSTR TitleFromTemplate(HMODULE resourceModule, DWORD templateId, WCHAR* buffer, int chars);

// The dialog procedure of add-on pages (AddOnPages.cpp).
INT_PTR CALLBACK AddOnPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace uicore
