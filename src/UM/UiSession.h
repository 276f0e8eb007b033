// The state of one document- or printer-properties session, as the UI core and the
// add-ons reach it through the service table. The property-sheet session builds
// and ends it; the service table only reads and sets its fields.
#pragma once

#include <windows.h>

struct DriverInstance;
struct ControlEvent;
struct UiSession;

// The session's event sink: (context, event record, session).
typedef LONG(WINAPI* PFN_SessionEventSink)(void* context, ControlEvent* event, UiSession* session);
typedef LONG_PTR(WINAPI* PFN_SessionComPropSheet)(HANDLE hComPropSheet, UINT function, LPARAM a, LPARAM b);
// The session's end hook: (session, a1, fEnd); a 16-bit result.
typedef SHORT(WINAPI* PFN_SessionEndHook)(UiSession* session, LPARAM a1, BOOL fEnd);

struct UiSession {
  DriverInstance* pInstance;
  PFN_SessionEventSink pfnEventSink;
  HANDLE hComPropSheet;
  PFN_SessionComPropSheet pfnComPropSheet;
  PFN_SessionEndHook pfnEndHook;
  HWND hwndOwner;
  HANDLE hPrinter;
  HMODULE hLanguage;
  HMODULE hDriverModule;
  HMODULE hPropSheetLibrary;
  WCHAR* pszPrinterName;
  WCHAR* pszSheetCaption;
  WCHAR* pszAboutCaption;
  void* pExtraPageList;
  LONG cExtraPages;
  DWORD cbDevmode;
  DWORD dwOffsetSS;
  DWORD cbSettings;
  DWORD dwPSBase;
  DWORD dwSSBase;
  BYTE* pWorking;
  BYTE* pDefaults;
  LONG lAccepted;
  LONG lUpdateNesting;
  BOOL fDocumentSheet;
  BOOL fDeviceSheet;
  BOOL fDeviceSheetFilter;  // the device-sheet flag's second copy
  BOOL fReadOnly;
  LONG lExtraFilter;
  LONG lDecoration;
  UINT uCodePage;
  LONG cReportedPages;
};
