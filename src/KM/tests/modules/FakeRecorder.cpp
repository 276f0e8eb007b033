// A small stand-in for the job-finishing recorder: its JfEnablePDEV lets the core
// build the PDEV and points the PDEV at a copy of the core's table with its own
// DrvTextOut, as the recorder does; every call is logged as "rec: <call>".
#include <qz/exports.h>
#include <qz/platform.h>

#include <string>

#include "PsCoreShared.h"
#include "mdlib/DriverInstance.h"

namespace {

void Log(const std::string& line) { OutputDebugStringW(qz::Widen("rec: " + line).c_str()); }

PsFuncTable g_merged;

BOOL WINAPI RecTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  Log("TextOut");
  return TRUE;
}

DHPDEV WINAPI JfEnablePDEV(DriverInstance* inst, DEVMODEW* pdm, LPWSTR a, ULONG b, HSURF* c, ULONG d, ULONG* e,
                           ULONG f, DEVINFO* g, HDEV h, LPWSTR i, HANDLE j) {
  DHPDEV dhpdev = inst->pCoreTable->pfnPsEnablePDEV(inst, pdm, a, b, c, d, e, f, g, h, i, j);
  if (dhpdev == nullptr) return nullptr;
  g_merged = *inst->pCoreTable;
  g_merged.pfnPsTextOut = RecTextOut;
  auto* pdev = reinterpret_cast<PsPdevHead*>(dhpdev);
  pdev->pFuncTable = &g_merged;
  pdev->iPdevMode = 1;
  Log("EnablePDEV");
  return dhpdev;
}
BOOL WINAPI JfResetPDEV(DHPDEV, DHPDEV) {
  Log("ResetPDEV");
  return TRUE;
}
VOID WINAPI JfDisableDriver(VOID) { Log("DisableDriver"); }

void* g_table[62] = {};

void* WINAPI GetFuncTable() {
  g_table[0] = reinterpret_cast<void*>(&JfEnablePDEV);
  g_table[1] = reinterpret_cast<void*>(&JfResetPDEV);
  g_table[30] = reinterpret_cast<void*>(&JfDisableDriver);
  Log("GetFuncTable");
  return g_table;
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("GetFuncTable", GetFuncTable),
QZ_END_EXPORTS
