// A UI DLL for the hook's tests that exports a start and an end entry but no
// SPLWritePrinter: the hook must not use it (its start refuses every job, so a
// hook that called it would fail the job).
#include <qz/exports.h>

#include "SplFuncTable.h"

extern "C" {
HANDLE WINAPI SPLStartDoc(HANDLE, DWORD, const SplFuncTable*) { return nullptr; }
BOOL WINAPI SPLEndDoc(HANDLE) { return TRUE; }
}

QZ_BEGIN_EXPORTS
  QZ_EXPORT("SPLStartDoc", SPLStartDoc),
  QZ_EXPORT("SPLEndDoc", SPLEndDoc),
QZ_END_EXPORTS
