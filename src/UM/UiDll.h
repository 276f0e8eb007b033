// The printer UI DLL: its exports, the services it hands the UI core and the add-ons,
// the settings it assembles for a printer and the model queries it answers. Nothing
// here opens a window itself: the property sheets are the UI core's, shown through a
// session of this DLL.
#pragma once

#include <winddiui.h>
#include <windows.h>
#include <winspool.h>

#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/ModelData.h"
#include "mdlib/UiServices.h"

// ---------------------------------------------------------------- memory
// A zeroed block from GlobalAlloc, locked; NULL when there is no memory.
inline BYTE* AllocZeroed(SIZE_T bytes) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
  return h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
}
inline void FreeBlock(void* p) {
  if (p) GlobalFree(GlobalHandle(p));
}

// A printer opened for one call and closed again.
class OpenedPrinter {
 public:
  OpenedPrinter(LPCWSTR name, ACCESS_MASK access) {
    if (name == nullptr) return;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    if (!OpenPrinterW(const_cast<LPWSTR>(name), &h_, access ? &defaults : nullptr)) h_ = nullptr;
  }
  ~OpenedPrinter() {
    if (h_) ClosePrinter(h_);
  }
  OpenedPrinter(const OpenedPrinter&) = delete;
  OpenedPrinter& operator=(const OpenedPrinter&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

// ---------------------------------------------------------------- the DLL
// The module handle kept at process attach (NULL in a program that links the code).
HMODULE GetUiDllModule();
void OnUiDllAttach(HMODULE module);
void OnUiDllDetach();
// The side description of the UI DLL for the instance builder.
DriverInstanceHost MakeUiHost(HMODULE ownModule);
BOOL WINAPI OverrideUiFuncTableSlots(DriverInstance* instance);

// The exports (the Windows printer-driver interface's prototypes).
BOOL WINAPI DevQueryPrintEx(PDEVQUERYPRINT_INFO info);
BOOL WINAPI DrvConvertDevMode(LPWSTR printerName, PDEVMODEW pdmIn, PDEVMODEW pdmOut, PLONG pcbNeeded, DWORD fMode);
DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR deviceName, WORD index, void* output, DEVMODEW* devmode);
LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam);
LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam);
BOOL WINAPI DrvPrinterEvent(LPWSTR printerName, INT event, DWORD flags, LPARAM lParam);
INT WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, INT event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);
BOOL WINAPI DrvUpgradePrinter(DWORD level, LPBYTE info);
BOOL WINAPI DrvDriverEvent(DWORD event, DWORD level, LPBYTE driverInfo, LPARAM lParam);

// The model hooks between some exports and their workers.
BOOL DevQueryPrintHook(DriverInstance* instance, PDEVQUERYPRINT_INFO info);
BOOL PrinterEventHook(DriverInstance* instance, LPCWSTR printerName, INT event, DWORD flags, LPARAM lParam);

// ---------------------------------------------------------------- device contexts
// The instance and printer name found when a device context was created, so that
// its later document events need no printer look-up. Ten entries; safe from any thread.
inline constexpr int kDocumentDcEntries = 10;
// FALSE when every entry is taken or the name cannot be copied.
BOOL RecordDocumentDc(HDC hdc, DriverInstance* instance, LPCWSTR printerName);
// The entry of a device context: its instance, and its name copied into name
// (cchName characters); FALSE when the DC has none.
BOOL FindDocumentDc(HDC hdc, DriverInstance** instance, WCHAR* name, size_t cchName);
void ForgetDocumentDc(HDC hdc);

// ---------------------------------------------------------------- settings
BOOL ReadStoredSettings(DriverInstance* instance, HANDLE hPrinter, BYTE* buffer, const BYTE* base = nullptr);
LONG WINAPI GetPrinterSettings(DriverInstance* instance, HANDLE hPrinter, BYTE* buffer, LPCWSTR printerName,
                               const DEVMODEW* devmode);
// A PRINTER_INFO block of the level (free it with FreeBlock), or NULL.
BYTE* GetPrinterInfoAlloc(HANDLE hPrinter, DWORD level);
BOOL CopyDevmodeIfSameDriver(DriverInstance* instance, HANDLE hPrinter, BYTE* destination, DWORD cbDestination,
                             const BYTE* source, DWORD cbSource);
BOOL IsSameDriverDevmode(const DEVMODEW* a, const DEVMODEW* b);
BOOL IsThisDriverDevmode(const DriverInstance* instance, const DEVMODEW* devmode);
// base: the settings to start from instead of the instance's built-in defaults (the
// administrator's defaults of CDM_DRIVER_DEFAULT), or NULL.
BOOL ConvertDevModeWorker(DriverInstance* instance, LPCWSTR printerName, const DEVMODEW* pdmIn, DEVMODEW* pdmOut,
                          LONG* pcbNeeded, DWORD fMode, const BYTE* base = nullptr);
BOOL LoadDriverDefaultSettings(DriverInstance* instance, LPCWSTR printerName, BYTE* buffer);
BOOL LoadDefaultDocumentSettings(DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName, BYTE* buffer);
BOOL LoadDefaultPrinterSettings(DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName, BYTE* block);

// ---------------------------------------------------------------- scripts
// Service slot 1: the UI dialect of the condition-script machine.
LONG WINAPI EvaluateScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                           LONG param);
INT32 EvaluateScriptViaHost(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                            LONG param);
// The address of a location in a settings buffer of the instance; NULL when the
// 32-bit word there would lie outside the buffer.
BYTE* GetSettingPointer(const DriverInstance* instance, BYTE* buffer, DWORD location);
// The 32-bit word of a setting; 0 for an unknown setting or one outside the buffer.
INT32 ReadSetting(const DriverInstance* instance, BYTE* buffer, int32_t settingId);

// ---------------------------------------------------------------- model queries
const PaperRecord* GetCurrentPaperRecord(DriverInstance* instance, BYTE* settings, PaperRecord* fallback);
INT32 GetPublicOrientation(DriverInstance* instance, BYTE* settings);
INT32 GetModelCopiesLimit(DriverInstance* instance, BYTE* settings);
DWORD DeviceCapabilitiesWorker(DriverInstance* instance, HANDLE hPrinter, WORD index, LPCWSTR deviceName,
                               void* output, const DEVMODEW* devmode);
// Computes what a DC_ index answers for finished settings (the worker's step 4).
DWORD AnswerDeviceCapability(DriverInstance* instance, BYTE* settings, WORD index, void* output);
constexpr DWORD DeviceUnitsToTenthMm(DWORD v, DWORD r) { return r ? (v * 25400u / r + 50u) / 100u : 0; }
constexpr DWORD DeviceUnitsToTenthMmRounded(DWORD v, DWORD r) { return r ? (v * 254u + r / 2u) / r : 0; }

// ---------------------------------------------------------------- property-sheet sessions
struct UiSession;
struct ControlEvent;
// Icon id of the driver's property sheets.
inline constexpr WORD kSheetIconId = 64082;
// The language strings formatted with the printer name: the sheet's and the About box's captions.
inline constexpr UINT kSheetCaptionStringId = 703;
inline constexpr UINT kAboutCaptionStringId = 705;

// Printing preferences and DocumentProperties (info NULL: lParam is the header).
LONG DocumentPropertySheetsWorker(DriverInstance* instance, PPROPSHEETUI_INFO info, LPARAM lParam);
// Printer properties.
LONG DevicePropertySheetsWorker(DriverInstance* instance, PPROPSHEETUI_INFO info, LPARAM lParam);
// Builds a session from the caller's DEVMODE and the printer's stored settings; prompts
// through the UI core with DM_IN_PROMPT. Answers the model's DEVMODE size for fMode 0,
// 1 done, 2 cancelled (or the common sheet's pages await the user without an answer
// yet), -1 settings not assembled, -5 no memory.
SHORT BuildUiSession(DriverInstance* instance, HWND owner, HANDLE hPrinter, LPCWSTR printerName, DEVMODEW* pdmOut,
                     DWORD cbOut, const DEVMODEW* pdmIn, DWORD fMode, BOOL fLenient, HANDLE hComPropSheet,
                     PFNCOMPROPSHEET pfnComPropSheet, LPARAM lParam, BOOL fDeviceSheet, BOOL fReadOnly,
                     LONG lExtraFilter);
void InitUiSession(UiSession* session, DriverInstance* instance, HWND owner, HANDLE hPrinter, HANDLE hComPropSheet,
                   PFNCOMPROPSHEET pfnComPropSheet, LPARAM lParam, BOOL fDeviceSheet, BOOL fReadOnly,
                   LONG lExtraFilter);
// The session's end hook (service slot 58).
SHORT WINAPI CloseUiSession(UiSession* session, LPARAM unused, BOOL fEnd);
// 1 done, 2 cancelled, -1 settings never assembled or not kept with the printer (the
// last error says why), -5 no session.
SHORT FinishUiSession(UiSession* session, BOOL fFree, BOOL fCopyOut);
// The session's event sink (service slot 56 reaches it).
LONG WINAPI ForwardControlEvent(void* context, ControlEvent* event, UiSession* session);
// The session's settings handed out and, for Printer Properties, stored with the
// printer: ERROR_SUCCESS, or the error that kept them from the printer.
DWORD StoreSessionSettings(UiSession* session);
// Stores them as above; false (the last error set, the sheet told it ends cancelled)
// when the printer could not keep them.
bool KeepWithPrinter(UiSession* session);
// Service slot 8: 1, or 0 with the last error when the printer could not keep them.
LONG WINAPI SavePrinterSettings(UiSession* session);
// The code page of the module's first version translation; 0 when it has none.
UINT GetResourceCodePage(HMODULE module);

// ---------------------------------------------------------------- the service table
inline constexpr WCHAR kPrinterDataKeyFormat[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
const UiServiceTable* GetUiServiceTableConst();
UiServiceTable* WINAPI GetUiServiceTable();
LONG WINAPI GetPrinterIntValue(LPCWSTR printerName, LPCWSTR valueName, LONG defaultValue);
BOOL WINAPI SetPrinterIntValue(LPCWSTR printerName, LPCWSTR valueName, LONG value);
