/*
 * Formats trace lines into a fixed stack buffer, cutting longer text short, and passes them to one
 * process-wide hook or to the debug output.
 */
#include "KitTrace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace zrkt {
namespace {

std::mutex gTraceLock;
TraceHook gTraceHook;

}  // namespace

void SetTraceHook(TraceHook hook) {
  std::lock_guard<std::mutex> lock(gTraceLock);
  gTraceHook = std::move(hook);
}

void Trace(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The hook runs with this non-recursive lock held, so it must not call Trace or SetTraceHook
  // itself.
  std::lock_guard<std::mutex> lock(gTraceLock);
  if (gTraceHook)
    gTraceHook(text);
  else
    OutputDebugStringA(text);
}

}  // namespace zrkt
