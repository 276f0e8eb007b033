// A spool hook for the core's tests: it keeps every call and every byte in a state
// record that the test reads through the export "TestHookState", and can be told
// to fail or shorten writes. Built in three forms: complete, without DrvSplAbort,
// and without DrvSplWritePrinter.
#include <qz/exports.h>

#include <string>

#include "SpoolRecord.h"

struct TestHookState {
  std::string calls;       // one letter per call: S start, P page, W write, E end page, D end doc, A abort, C close
  std::string bytes;       // everything written
  int startDocNull = 0;    // DrvSplStartDoc answers NULL
  int failWrites = 0;      // this many writes fail
  DWORD shortWrite = 0;    // a write takes at most this many bytes (0: all)
  int jobs = 0;
};

namespace {
TestHookState g_state;
int g_job;
}  // namespace

extern "C" {

TestHookState* TestHookStateExport() { return &g_state; }

HANDLE WINAPI DrvSplStartDoc(HANDLE, DWORD) {
  g_state.calls += 'S';
  if (g_state.startDocNull) return nullptr;
  ++g_state.jobs;
  return &g_job;
}
BOOL WINAPI DrvSplStartPage(HANDLE) {
  g_state.calls += 'P';
  return TRUE;
}
BOOL WINAPI DrvSplWritePrinter(HANDLE, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  g_state.calls += 'W';
  if (pcWritten) *pcWritten = 0;
  if (g_state.failWrites > 0) {
    --g_state.failWrites;
    return FALSE;
  }
  DWORD n = cbBuf;
  if (g_state.shortWrite != 0 && n > g_state.shortWrite) n = g_state.shortWrite;
  g_state.bytes.append(static_cast<const char*>(pBuf), n);
  if (pcWritten) *pcWritten = n;
  return TRUE;
}
BOOL WINAPI DrvSplEndPage(HANDLE) {
  g_state.calls += 'E';
  return TRUE;
}
BOOL WINAPI DrvSplEndDoc(HANDLE) {
  g_state.calls += 'D';
  return TRUE;
}
BOOL WINAPI DrvSplAbort(HANDLE) {
  g_state.calls += 'A';
  return TRUE;
}
BOOL WINAPI DrvSplClose(HANDLE) {
  g_state.calls += 'C';
  return TRUE;
}

}  // extern "C"

QZ_BEGIN_EXPORTS
  QZ_EXPORT("TestHookState", TestHookStateExport),
  QZ_EXPORT("DrvSplStartDoc", DrvSplStartDoc),
  QZ_EXPORT("DrvSplStartPage", DrvSplStartPage),
#ifndef QZ_HOOK_NO_WRITE
  QZ_EXPORT("DrvSplWritePrinter", DrvSplWritePrinter),
#endif
  QZ_EXPORT("DrvSplEndPage", DrvSplEndPage),
  QZ_EXPORT("DrvSplEndDoc", DrvSplEndDoc),
#ifndef QZ_HOOK_NO_ABORT
  QZ_EXPORT("DrvSplAbort", DrvSplAbort),
#endif
  QZ_EXPORT("DrvSplClose", DrvSplClose),
QZ_END_EXPORTS
