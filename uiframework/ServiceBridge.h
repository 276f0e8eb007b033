// How the core reaches the printer UI DLL: every page table, settings size, capability and
// condition comes from the client's service table, called with the client context (the
// session) the sheet was built with. One forwarder per service slot the core uses.
//
// Sheet services (slots 48 to 118) take the client context first, except the per-printer
// integers (48, 49). Engine services (slots 0 to 47) take the DriverInstance, which the
// forwarder asks the client context for (slot 65) on every call. An empty table or slot
// answers 0 (or nothing), unless a forwarder says otherwise.
#pragma once

#include <windows.h>

#include "mdlib/ConditionScript.h"
#include "mdlib/SheetTables.h"
#include "mdlib/UiServices.h"

struct DriverInstance;
struct ControlEvent;
struct UiSession;

namespace uicore {

typedef UiServiceTable Services;

// ---------------------------------------------------------------- sheet services
LONG GetPrinterIntValue(const Services* t, LPCWSTR printerName, LPCWSTR valueName, LONG defaultValue);  // 48
BOOL SetPrinterIntValue(const Services* t, LPCWSTR printerName, LPCWSTR valueName, LONG value);         // 49
LONG DeliverControlEvent(const Services* t, UiSession* s, ControlEvent* event);                        // 56
LONG_PTR CallComPropSheet(const Services* t, UiSession* s, HANDLE hComPropSheet, LONG_PTR function, LPARAM lParam1,
                          LPARAM lParam2);  // 57
void EndUiSession(const Services* t, UiSession* s, BYTE* settings, LONG flag);  // 58
const PageTable* GetPageTable(const Services* t, UiSession* s);                // 59
const void* GetExtraItemTable(const Services* t, UiSession* s);                // 60
const SheetMessageList* GetMessageListA(const Services* t, UiSession* s);      // 61
const SheetMessageList* GetMessageListB(const Services* t, UiSession* s);      // 62
const SheetMessageList* GetMessageListC(const Services* t, UiSession* s);      // 63
LONG_PTR GetHtmlControlData(const Services* t, UiSession* s);                  // 64
DriverInstance* GetDriverContext(const Services* t, UiSession* s);             // 65
HMODULE GetResourceModule(const Services* t, UiSession* s);                    // 66
HMODULE GetDriverModule(const Services* t, UiSession* s);                      // 67
const WCHAR* GetPrinterDisplayName(const Services* t, UiSession* s);           // 68
const WCHAR* GetSheetCaption(const Services* t, UiSession* s);                 // 69
const WCHAR* GetAboutCaption(const Services* t, UiSession* s);                 // 70
HWND GetOwnerWindow(const Services* t, UiSession* s);                          // 71
HANDLE GetComPropSheetHandle(const Services* t, UiSession* s);                 // 73
void* GetExtraPageList(const Services* t, UiSession* s);                       // 74
LONG GetExtraPageCount(const Services* t, UiSession* s);                       // 75
DWORD GetDevModeSize(const Services* t, UiSession* s);                         // 76
DWORD GetSSBlockOffset(const Services* t, UiSession* s);                       // 77
DWORD GetSettingsBufferSize(const Services* t, UiSession* s);                  // 78
DWORD GetPSBlockBase(const Services* t, UiSession* s);                         // 79
DWORD GetSSBlockBase(const Services* t, UiSession* s);                         // 80
BYTE* GetWorkingSettings(const Services* t, UiSession* s);                     // 81
BYTE* GetDefaultSettingsBuffer(const Services* t, UiSession* s);               // 82
void SetSheetAccepted(const Services* t, UiSession* s, LONG flag);             // 83
void SetPropSheetLibrary(const Services* t, UiSession* s, HMODULE module);     // 84
void ChangeUpdateNesting(const Services* t, UiSession* s, BOOL enter);         // 85
void SetExtraPageList(const Services* t, UiSession* s, void* list);            // 86
void SetExtraPageCount(const Services* t, UiSession* s, LONG count);           // 87
BOOL HasComPropSheet(const Services* t, UiSession* s);                         // 88
BOOL HasEndSessionHook(const Services* t, UiSession* s);                       // 89
BOOL IsDocumentSheet(const Services* t, UiSession* s);                         // 91
BOOL IsDeviceSheet(const Services* t, UiSession* s);                           // 92
BOOL IsUpdating(const Services* t, UiSession* s);                              // 93
BOOL IsReadOnlySheet(const Services* t, UiSession* s);                         // 94
BOOL GetExtraFilterFlag(const Services* t, UiSession* s);                      // 95
BOOL IsNotDeviceSheet(const Services* t, UiSession* s);                        // 96
BOOL WantsSheetDecoration(const Services* t, UiSession* s);                    // 111
BOOL IsRightToLeft(const Services* t, UiSession* s);                           // 112
LONG GetReportedPageCount(const Services* t, UiSession* s);                    // 113
void SetReportedPageCount(const Services* t, UiSession* s, LONG count);        // 114

// ---------------------------------------------------------------- engine services
LONG EvaluateScript(const Services* t, UiSession* s, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                    LONG param);                                                                   // 1
BOOL QueryOptionHook(const Services* t, UiSession* s, BYTE* working, LONG query, LONG* out);        // 9; 1 without a table
LONG QueryFeatureValue(const Services* t, UiSession* s, BYTE* working, LONG value1, LONG value2);   // 10
// Fills `settings` with the defaults of the locations in `locations`, a list ended by 0.
void RestoreDefaultSettings(const Services* t, UiSession* s, BYTE* settings, const DWORD* locations);  // 11
BOOL HasRestoreDefaults(const Services* t, UiSession* s);                                              // 12
LONG GetAboutModuleCount(const Services* t, UiSession* s);                                             // 13
LONG GetAboutModuleSlot(const Services* t, UiSession* s, LONG index);                                  // 14
LONG GetAboutModuleRoleId(const Services* t, UiSession* s, LONG slot);                                 // 15
const WCHAR* GetAboutModuleFileName(const Services* t, UiSession* s, LONG slot);                       // 16
LONG GetAboutModuleFlag(const Services* t, UiSession* s, LONG slot);                                   // 17
// The paper and layout queries on the working block (slots 18 to 47); 24 and 25 take an index,
// 46 and 47 no block.
inline constexpr int kIsPortrait = 18, kGetMirror = 19, kGetNegative = 20, kGetEdgeToEdge = 21, kGetPaperFlag = 22,
                     kGetPaperUnits = 23, kIsPaperSizeAllowed = 24, kIsOrientationAllowed = 25,
                     kGetSeparatorLines = 26, kGetMinPaperWidth = 27, kGetMinPaperHeight = 28,
                     kGetMaxPaperWidth = 29, kGetMaxPaperHeight = 30, kGetScale = 31, kGetRotation = 32,
                     kGetResolution = 33, kGetMultiImage = 34, kQueryHookPaperCount = 35,
                     kQueryHookPaperTable = 36, kGetTopMargin = 37, kGetLeftMargin = 38, kGetBottomMargin = 39,
                     kGetRightMargin = 40, kGetPaperWidth = 41, kGetPaperHeight = 42, kGetPaperUnitClass = 43,
                     kGetPaperSizeCount = 44, kGetOrientationCount = 45, kGetPaperSizeLocation = 46,
                     kGetOrientationLocation = 47;
LONG QueryLayout(const Services* t, UiSession* s, int slot, BYTE* working);              // slots 18-23, 26-45
LONG QueryLayoutAt(const Services* t, UiSession* s, int slot, BYTE* working, LONG index);  // slots 24, 25
LONG QueryLayoutLocation(const Services* t, UiSession* s, int slot);                    // slots 46, 47

// ---------------------------------------------------------------- evaluation
// A page's condition before the sheet state exists: evaluated on the client's working
// settings (as both buffers). 0 without a table; the condition goes as it is.
LONG EvaluatePageCondition(const Services* t, UiSession* s, const ConditionScript* condition);
// An item's condition on the sheet's working and committed blocks: 0 and -1 hold
// without a call.
BOOL EvaluateCondition(const Services* t, UiSession* s, const ConditionScript* condition, BYTE* working,
                       BYTE* committed);

}  // namespace uicore
