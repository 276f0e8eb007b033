// A UI core for instance tests: GetUIFuncTable hands out a table of 56 slots.
#include <qz/exports.h>

#include "mdlib/UiServices.h"

static UiFuncTable g_table;
static LONG g_calls = 0;
extern "C" UiFuncTable* WINAPI GetUIFuncTable() {
  ++g_calls;
  return &g_table;
}
extern "C" LONG FakeUiCoreCalls() { return g_calls; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("GetUIFuncTable", GetUIFuncTable),
  QZ_EXPORT("FakeUiCoreCalls", FakeUiCoreCalls),
QZ_END_EXPORTS
