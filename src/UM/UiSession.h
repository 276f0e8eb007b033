// The state of one document- or printer-properties session, as the UI core and the
// add-ons reach it through the service table. The property-sheet session builds
// and ends it; the service table only reads and sets its fields.
//
// In-memory record shared with the UI core: one zeroed GlobalAlloc block holding this
// header, then the four settings copies (stored, working, built-in defaults, stored
// with the caller's DEVMODE laid over), each as large as the instance's settings buffer.
#pragma once

#include <windows.h>

inline constexpr DWORD kUiSessionMagic = 278;
inline constexpr DWORD kUiSessionHeaderSize = 2314;  // the system's packed header
inline constexpr int kSessionNameChars = 260;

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

  // Built and read by the session itself.
  DWORD dwMagic;        // kUiSessionMagic once the session is set up for a sheet
  DWORD dwHeaderSize;   // kUiSessionHeaderSize
  LPARAM lParam;        // the second argument of the property-sheet export
  HMODULE hOwnModule;   // the UI DLL
  HMODULE hResourceModule;
  DWORD dwDriverVersion;
  BYTE* pCopies[4];     // stored, working, built-in defaults, stored with the caller's DEVMODE
  BYTE* pCurrent;       // the copy read and written back (normally the working one)
  DEVMODEW* pdmOut;     // where the chosen settings go, or NULL
  DWORD cbOut;          // its size as the caller gave it (0: the model's DEVMODE size)
  const DEVMODEW* pdmIn;
  WORD wMode;           // the caller's DM_ flags; kModeStoreWithPrinter keeps them with the printer
  BOOL fLenient;        // another driver's DEVMODE lends its public fields
  BOOL fValid;          // the settings were assembled
  HANDLE hOwnedPrinter;          // opened by name for this session; closed with it
  BYTE* pOwnedPrinterSettings;   // the printer-properties buffer; freed with the session
  WCHAR szPrinterName[kSessionNameChars];
  WCHAR szSheetCaption[kSessionNameChars];
  WCHAR szAboutCaption[kSessionNameChars];
  DWORD dwStoreError;  // why the settings could not be kept with the printer, once that failed
};

// The session's mode bit that stores the chosen settings with the printer.
inline constexpr WORD kModeStoreWithPrinter = 0x40;
