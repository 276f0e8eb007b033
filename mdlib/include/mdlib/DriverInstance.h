// The per-model driver instance: the modules the model's module table names, their
// function tables, the sizes and offsets of the settings blocks (add-on blocks
// included), a default settings buffer and the numbered callback slots through which
// every other module reaches the model.
//
// In-memory record shared between our own modules: one zero-filled GlobalAlloc block
// holding the header below, then cAddOns AddOnModuleRecords, then the default
// settings buffer (dwSettingsSize bytes). Fields keep the system's names and order;
// pointers and handles have their native size, so dwHeaderSize carries the system's
// header size (244) rather than sizeof.
#pragma once

#include <windows.h>

#include <cstddef>

#include "mdlib/AddOn.h"
#include "mdlib/ConditionScript.h"
#include "mdlib/ModelData.h"
#include "mdlib/Settings.h"
#include "mdlib/UiServices.h"

struct DriverInstance;
struct DriverInstanceHost;  // the side that built the instance (DriverInstanceBuilder.h)
struct ControlEvent;
struct PsFuncTable;        // the PostScript core's 62-entry table
struct JfFuncTable;        // the job-finishing recorder's table
namespace journal {
struct JfFinishingDescriptor;
}
using JfModelDescriptor = journal::JfFinishingDescriptor;  // the recorder's model data

inline constexpr DWORD kDriverInstanceSignature = 106;
inline constexpr DWORD kDriverInstanceHeaderSize = 244;  // 61 words
inline constexpr DWORD kAddOnRecordSignature = 104;
inline constexpr DWORD kAddOnRecordSize = 40;
inline constexpr WCHAR kGraphicsDllName[] = u"QZ2PS3K.DLL";

// Operating-system codes of dwOsVersion.
enum OsVersionCode : DWORD {
  OSV_NT4 = 0x400,
  OSV_Win2000 = 0x500,
  OSV_WinXP = 0x501,
  OSV_Server2003 = 0x502,
  OSV_Vista = 0x600,
};

// The header words that hold callbacks, by number.
enum DriverInstanceSlot : int {
  DIS_GetModelItem = 28,
  DIS_RefillDefaultSettings = 32,
  DIS_MergeDevmode = 33,
  DIS_UpdatePrivateDevmode = 34,
  DIS_UpdatePublicDevmode = 35,
  DIS_GetSettingLocation = 36,
  DIS_HandleControlEvent = 37,
  DIS_UiOpenHook = 41,
  DIS_UiCloseHook = 42,
  DIS_MapPublicOrientation = 43,
  DIS_MapPublicPaperSize = 44,
  DIS_MapPublicPaperSource = 45,
  DIS_MapPublicCopies = 46,
  DIS_MapPublicDuplex = 47,
  DIS_ActionHook = 48,
  DIS_BitmapHook = 49,
  DIS_OptionHook = 50,
  DIS_ScriptOverride = 51,
  DIS_JobQueryHook = 54,
  DIS_EventHook = 55,
  DIS_WritePrinterSettingsData = 56,
  DIS_ReadPrinterSettingsData = 57,
  DIS_AddPrinterDataFile = 58,
  DIS_AddDataFile = 59,
  DIS_OnSettingsLoaded = 60,
};

// ---------------------------------------------------------------- slot types
// A settings buffer is a plain byte block: the document block (the DEVMODE with the
// add-on document blocks), then the printer block at dwOffsetPS and the session
// block at dwOffsetSS.
typedef void* (WINAPI* PFN_GetModelItem)(const ModelDescriptor* descriptor, DWORD itemId);
// Slot 32: refills the buffer with the defaults for the printer whose handle the
// session block holds.
typedef void (WINAPI* PFN_RefillDefaultSettings)(DriverInstance* instance, BYTE* settings, DWORD reserved);
// Slot 33: merges an outside DEVMODE into the settings. cbInput is the size of the
// buffer the DEVMODE arrived in; nothing beyond it is read.
typedef void (WINAPI* PFN_MergeDevmode)(DriverInstance* instance, BYTE* settings, const DEVMODEW* input,
                                        DWORD cbInput);
// Slots 34, 35 and 43 to 47 (44 answers the new iPaperSize, the others 0).
typedef void (WINAPI* PFN_UpdateDevmode)(DriverInstance* instance, BYTE* settings);
typedef INT32 (WINAPI* PFN_MapPublicField)(DriverInstance* instance, BYTE* settings);
typedef SettingLocation (WINAPI* PFN_GetSettingLocation)(int32_t settingId);
// Slot 37: (context, event record, instance, working settings block).
typedef LONG (WINAPI* PFN_HandleControlEvent)(void* context, ControlEvent* event, DriverInstance* instance,
                                              BYTE* settings);
// Slots 41 and 42: property-sheet open and close hooks.
typedef LONG (WINAPI* PFN_UiOpenHook)(DriverInstance* instance, void* session, BYTE* settings);
typedef void (WINAPI* PFN_UiCloseHook)(DriverInstance* instance, void* session, BYTE* settings, BOOL fEnd);
// Slot 48: (instance, PDEV, settings, a, b, sheet count).
typedef LONG (WINAPI* PFN_ActionHook)(DriverInstance* instance, void* pdev, BYTE* settings, LONG a, LONG b,
                                      LONG sheetCount);
// Slot 49: the blit arguments; nonzero: the hook drew the bitmap.
typedef LONG (WINAPI* PFN_BitmapHook)(DriverInstance* instance, void* pdev, void* psoDst, void* psoSrc, void* psoMask,
                                      void* pco, void* pxlo, void* pca, void* prclDst, void* prclSrc, void* pptl,
                                      ULONG iMode);
// Slot 50: (instance, query code, settings, value).
typedef LONG (WINAPI* PFN_OptionHook)(DriverInstance* instance, LONG query, BYTE* settings, LONG value);
// Slot 51 has the five arguments of the UI DLL's EvaluateScript (PFN_EvaluateScript).
// Slot 54: UI (instance, 0, job data, hdc, reason, data); graphics (instance, PDEV,
// DEVMODE, reserved, kind, answer). Both fit this shape.
typedef LONG (WINAPI* PFN_JobQueryHook)(DriverInstance* instance, void* context, void* data, void* reserved,
                                        LONG kind, void* answer);
// Slot 55: (instance, PDEV or settings, 0, event id, frame, 0); 1 = handled.
typedef LONG (WINAPI* PFN_EventHook)(DriverInstance* instance, void* context, DWORD reserved, LONG eventId,
                                     void* frame, DWORD reserved2);
// Slot 56: stores the printer block (with the add-on printer blocks).
typedef BOOL (WINAPI* PFN_WritePrinterSettingsData)(HANDLE hPrinter, const BYTE* data, DWORD size);
// Slot 57: *pcbStored receives the stored size; with a buffer, the stored block is
// copied only when its size equals cbBuffer (the caller's capacity).
typedef BOOL (WINAPI* PFN_ReadPrinterSettingsData)(HANDLE hPrinter, DWORD* pcbStored, BYTE* buffer,
                                                   DWORD cbBuffer);
typedef BOOL (WINAPI* PFN_AddPrinterDataFile)(HANDLE hPrinter, LPCWSTR path, DWORD reserved);
typedef BOOL (WINAPI* PFN_AddDataFile)(BYTE* settings, LPCWSTR fileName);
typedef void (WINAPI* PFN_OnSettingsLoaded)(DriverInstance* instance, BYTE* settings);

// ---------------------------------------------------------------- the records
// One per add-on, right after the header.
struct AddOnModuleRecord {
  DWORD dwSignature;              // 104
  DWORD cbSize;                   // 40
  HMODULE hModule;                // NULL when the file did not load
  DWORD dwReserved;               // 0
  AddOnFuncTable* pFuncTable;     // the add-on's GetFuncTable result, or NULL
  DWORD dwOffsetDS;               // document block, from the buffer start (0: none)
  DWORD dwOffsetPS;               // printer block, from the buffer start
  DWORD dwOffsetSS;               // session block, from the buffer start
  INT32 iRoleStringId;            // from the module-table entry
  const ConditionScript* pGate;   // from the module-table entry
};

struct DriverInstance {
  DWORD dwSignature;                     // 0: 106
  DWORD dwHeaderSize;                    // 1: 244
  DWORD dwOsVersion;                     // 2: OsVersionCode
  HMODULE hInterfaceCore;                // 3: UI: the UI core (entry 3)
  HMODULE hCore;                         // 4: graphics: the PostScript core, first load
  HMODULE hCoreForTable;                 // 5: graphics: second load, handed to GetFuncTable
  HMODULE hSpareModule;                  // 6: never set; released like the others
  DWORD dwReserved7;                     // 7
  HMODULE hRecorder;                     // 8: graphics: the recorder (entry 8)
  HMODULE hLanguage;                     // 9: the language module (entry 1)
  HMODULE hFontResource;                 // 10: QZ2PS3X (entry 2)
  HMODULE hOptionalCore;                 // 11: the optional core (entry 30)
  LONG cReferences;                      // 12: graphics: PDEVs using the instance
  HMODULE hOwnModule;                    // 13: the DLL's own module
  DWORD cAddOns;                         // 14
  INT32 iModel;                          // 15: index in the model table
  DWORD iPrinterClass;                   // 16: MI_PrinterClass
  DWORD dwOffsetSS;                      // 17: session block, add-on blocks included
  DWORD dwSettingsSize;                  // 18: whole buffer, add-on blocks included
  DWORD dwOffsetPS;                      // 19: printer block = DEVMODE with add-on document blocks
  const ModelDescriptor* pDescriptor;    // 20
  const WCHAR* pszModelName;             // 21
  WCHAR* pszGraphicsDll;                 // 22: "QZ2PS3K.DLL", a writable buffer
  BYTE* pDefaultSettings;                // 23: inside this block
  UiFuncTable* pUiFuncTable;             // 24: UI: the UI core's table
  PsFuncTable* pCoreTable;               // 25: graphics: the core's table
  FARPROC pCoreSlot61;                   // 26: graphics: copy of core slot 61
  DWORD dwReserved27;                    // 27
  PFN_GetModelItem pfnGetModelItem;      // 28
  JfFuncTable* pRecorderTable;           // 29: graphics
  UiServiceTable* pUiServiceTable;       // 30: UI; graphics 0
  void* pOptionalCoreTable;              // 31
  PFN_RefillDefaultSettings pfnRefillDefaultSettings;  // 32: UI only
  PFN_MergeDevmode pfnMergeDevmode;                    // 33
  PFN_UpdateDevmode pfnUpdatePrivateDevmode;           // 34
  PFN_UpdateDevmode pfnUpdatePublicDevmode;            // 35
  PFN_GetSettingLocation pfnGetSettingLocation;        // 36
  PFN_HandleControlEvent pfnHandleControlEvent;        // 37: UI only
  DWORD dwReserved38;                                  // 38
  DWORD dwReserved39;                                  // 39
  DWORD dwReserved40;                                  // 40
  PFN_UiOpenHook pfnUiOpenHook;                        // 41
  PFN_UiCloseHook pfnUiCloseHook;                      // 42
  PFN_MapPublicField pfnMapPublicOrientation;          // 43
  PFN_MapPublicField pfnMapPublicPaperSize;            // 44
  PFN_MapPublicField pfnMapPublicPaperSource;          // 45
  PFN_MapPublicField pfnMapPublicCopies;               // 46
  PFN_MapPublicField pfnMapPublicDuplex;               // 47
  PFN_ActionHook pfnActionHook;                        // 48: graphics only
  PFN_BitmapHook pfnBitmapHook;                        // 49: graphics only
  PFN_OptionHook pfnOptionHook;                        // 50: none installed
  PFN_EvaluateScript pfnScriptOverride;                // 51: none installed
  DWORD dwInstanceFlag;                                // 52: MI_InstanceFlag
  const JfModelDescriptor* pJfModelDescriptor;         // 53: graphics
  PFN_JobQueryHook pfnJobQueryHook;                    // 54
  PFN_EventHook pfnEventHook;                          // 55
  PFN_WritePrinterSettingsData pfnWritePrinterSettingsData;  // 56
  PFN_ReadPrinterSettingsData pfnReadPrinterSettingsData;    // 57
  PFN_AddPrinterDataFile pfnAddPrinterDataFile;        // 58: UI only
  PFN_AddDataFile pfnAddDataFile;                      // 59: UI only
  PFN_OnSettingsLoaded pfnOnSettingsLoaded;            // 60
  // Beyond the system's words: the side that built the instance (NULL for an
  // instance filled by hand, which behaves as the UI side's).
  const DriverInstanceHost* pHost;
};
static_assert(sizeof(DriverInstance) % alignof(AddOnModuleRecord) == 0);
static_assert(offsetof(DriverInstance, pHost) + sizeof(void*) == sizeof(DriverInstance));

// The add-on records that follow the header.
inline AddOnModuleRecord* GetAddOnRecords(DriverInstance* instance) {
  return reinterpret_cast<AddOnModuleRecord*>(instance + 1);
}
inline const AddOnModuleRecord* GetAddOnRecords(const DriverInstance* instance) {
  return reinterpret_cast<const AddOnModuleRecord*>(instance + 1);
}
// Bytes of the header and n add-on records; the default settings follow them.
constexpr size_t DriverInstanceRecordsSize(size_t addOnCount) {
  return sizeof(DriverInstance) + addOnCount * sizeof(AddOnModuleRecord);
}
