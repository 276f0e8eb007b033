// Building, caching and destroying driver instances. The printer UI DLL and the
// graphics DLL share the builder; each describes its own side in a
// DriverInstanceHost: where its modules live and the steps and callbacks that only
// that side has.
#pragma once

#include <windows.h>

#include <vector>

#include "mdlib/DriverInstance.h"
#include "mdlib/UiServices.h"

enum DriverSide : int {
  DS_Ui = 0,
  DS_Graphics = 1,
};

struct DriverInstanceHost {
  DriverSide side;
  // The DLL's own module: the driver modules are loaded from its folder.
  HMODULE hOwnModule;

  // UI side: the printer UI DLL's services. Without them the UI core cannot be
  // bound and no UI-side instance is built (E_POINTER, E_FAIL).
  PFN_GetUiServiceTable pfnGetUiServiceTable;
  PFN_OverrideUiFuncTableSlots pfnOverrideUiFuncTableSlots;
  PFN_HandleControlEvent pfnHandleControlEvent;  // slot 37
  PFN_JobQueryHook pfnJobQueryHook;              // slot 54 (NULL: answers 0)

  // Graphics side: loading the core and the recorder and installing the host
  // services they call back. Without it no graphics-side instance is built
  // (0x80070006, the core cannot be had).
  HRESULT (*pfnLoadGraphicsModules)(DriverInstance* instance);
  void (*pfnInstallGraphicsSlots)(DriverInstance* instance);
  // The side's script evaluator when the instance has no UI service table
  // (graphics: the core's evaluator).
  PFN_EvaluateScript pfnEvaluateScript;
  // Frees the engine-loaded core handle (hCoreForTable); NULL: FreeLibrary.
  void (*pfnFreeEngineModule)(HMODULE module);
  // The printer's stored document and printer blocks for FillSettingsForPrinter;
  // NULL or FALSE: the instance defaults stay.
  BOOL (*pfnReadStoredSettings)(DriverInstance* instance, LPCWSTR printerName, BYTE* settings);

  // The location of the setting behind a property-sheet item of the model (the
  // item records are the UI core's format); NULL or 0: no such item.
  SettingLocation (*pfnFindItemLocation)(const DriverInstance* instance, DWORD itemId);
  // What the side bound for an instance beside its modules (UI: the halftone library),
  // released as the instance goes, before its modules; NULL: nothing.
  void (*pfnInstanceGoing)(const DriverInstance* instance);
};

// Chooses the side description that GetDriverInstance, CreateDriverInstance and
// the other calls without a host argument use (each DLL sets its own once).
void SetDriverInstanceHost(const DriverInstanceHost* host);
const DriverInstanceHost* GetDriverInstanceHost();

// The cached instance of the printer's model, built on first use; NULL when the
// model cannot be told or the instance cannot be built. cbDevmode is the size of
// the buffer the DEVMODE arrived in (0: assume dmSize + dmDriverExtra).
DriverInstance* GetDriverInstance(LPCWSTR printerName, const DEVMODEW* devmode, HANDLE hPrinter,
                                  DWORD cbDevmode = 0);
// source: the printer name or the DEVMODE that named the model (not NULL).
DriverInstance* CreateDriverInstance(int modelIndex, const void* source, BOOL fCache, HANDLE hPrinter);
// The same for an explicit side; *phr receives the builder's HRESULT.
DriverInstance* CreateDriverInstanceEx(const DriverInstanceHost* host, int modelIndex, const void* source,
                                       BOOL fCache, HANDLE hPrinter, HRESULT* phr);
DriverInstance* CreateDriverInstanceForDriver(LPCWSTR driverName);
BOOL IsSupportedDriverName(LPCWSTR driverName);
void ReleaseDriverInstance(DriverInstance* instance);
void ReleaseAllDriverInstances();
// The cached instance of a model on the current side, without building it.
DriverInstance* PeekCachedDriverInstance(int modelIndex);
// Reference counts of the graphics side (PDEVs using an instance), under the cache lock.
LONG AddDriverInstanceReference(DriverInstance* instance);
LONG ReleaseDriverInstanceReference(DriverInstance* instance);
DWORD GetFullDevmodeSize(int modelIndex = 0);
HRESULT GetOsVersionCode(DWORD* out);
// Loads a module-table file from the folder of the host's own module.
HMODULE LoadInstanceModule(const DriverInstanceHost* host, LPCWSTR fileName);
// The module files a UI-side driver instance of the model loads from the module table,
// in the order it loads them: the UI core, the second core when the model has one, the
// language and font resources, then the UI member of each add-on (an add-on whose file
// is missing is left out of the instance, not an error). Empty for no such model. A
// program that keeps the UI DLL loaded across several events holds these too, so
// that each event's instance does not load them anew.
std::vector<LPCWSTR> UiInstanceModuleFiles(int modelIndex);
// The model a DEVMODE names (at least 556 bytes of header and private header, a
// valid model index and that model's name); -1 for none.
int FindModelOfDevmode(const DEVMODEW* devmode, DWORD cbDevmode);
