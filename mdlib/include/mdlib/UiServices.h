// What the settings library takes from the user-interface side: the UI core's function
// table and the printer UI DLL's services.
#pragma once

#include <windows.h>

#include "mdlib/ConditionScript.h"

struct DriverInstance;
struct ControlEvent;

// The UI core's 56 entry points, returned by its GetUIFuncTable export. The printer UI
// DLL writes its own callbacks over slots 0 to 8; the library touches no other slot.
inline constexpr int kUiFuncTableSlots = 56;
inline constexpr int kUiFuncTableOverrideSlots = 9;
struct UiFuncTable {
  FARPROC pfn[kUiFuncTableSlots];
};
typedef UiFuncTable* (WINAPI* PFN_GetUIFuncTable)(void);

// The printer UI DLL's 119 services for the UI core and the add-ons.
inline constexpr int kUiServiceTableSlots = 119;
struct UiServiceTable {
  FARPROC pfn[kUiServiceTableSlots];
};
inline constexpr int kUiServiceEvaluateScript = 1;

// Service slot 1: evaluates a script on buffer A (and B); a NULL script holds.
typedef LONG (WINAPI* PFN_EvaluateScript)(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                          BYTE* bufferB, LONG param);

// The UI DLL's functions the library calls on the UI side.
typedef INT32 (*PFN_EvaluateScriptViaHost)(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                           BYTE* bufferB, LONG param);
typedef UiServiceTable* (*PFN_GetUiServiceTable)(void);
typedef BOOL (*PFN_OverrideUiFuncTableSlots)(DriverInstance* instance);
typedef int (*PFN_HandleMacroControlEvent)(void* context, ControlEvent* event, DriverInstance* instance,
                                           BYTE* settings, BOOL* pfTaken);
typedef int (*PFN_HandleJobControlEvent)(void* context, ControlEvent* event, DriverInstance* instance,
                                         BYTE* settings);
typedef LONG (*PFN_DefaultJobPromptHook)(DriverInstance* instance, LONG zero, void* jobData, HDC hdc, LONG reason,
                                         void* data);
typedef HGLOBAL (*PFN_GetMacroCreateName)(const WCHAR* printerName);
