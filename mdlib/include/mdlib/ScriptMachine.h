// The one machine that runs condition scripts. The rendering core and the printer
// UI DLL run the same token language and differ only in a few opcodes: the UI side
// knows the wide-string length and the location store, the core the plain-offset
// loads and stores, the string lengths and the default-settings reads, and the host
// flag tells the two apart.
#pragma once

#include <windows.h>

#include <cstddef>

#include "mdlib/ConditionScript.h"

struct DriverInstance;

enum ScriptDialect : int {
  SD_Core = 0,  // the rendering core: host flag 0
  SD_Ui = 1,    // the printer UI DLL: host flag 1
};

// A run ends after this many tokens even without its end token (result 0).
inline constexpr size_t kMaxScriptTokens = 4096;

// Runs a script of at most cTokens tokens. NULL script: 1. Buffers A and B are
// settings buffers of the instance's size (dwSettingsSize) or NULL; a read outside a
// buffer (or from a NULL one) gives 0 and a store outside it does nothing. Division
// by 0 and the most negative value divided by -1 give 0. The result is the top of
// the stack at the end token; an opcode the dialect does not know, an operand
// missing at the end of the script or a run past cTokens ends the run with 0.
INT32 RunConditionScript(ScriptDialect dialect, DriverInstance* instance, const ConditionScript* script,
                         size_t cTokens, BYTE* bufferA, BYTE* bufferB, INT32 parameter);
