// The core's condition scripts: the shared machine in the core's dialect.
#include "ExpressionMachine.h"
#include "SettingAccessors.h"

#include "PsPdev.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ScriptMachine.h"

// Each entry fills in missing arguments and calls the next: the PDEV form supplies instance,
// buffer B and parameter, the table entry the token limit, and this one the dialect.
INT32 EvaluateScriptBounded(DriverInstance* instance, const ConditionScript* script, size_t cTokens, BYTE* bufferA,
                            BYTE* bufferB, INT32 parameter) {
  return RunConditionScript(SD_Core, instance, script, cTokens, bufferA, bufferB, parameter);
}

INT32 WINAPI CoreEvaluateScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                BYTE* bufferB, INT32 parameter) {
  // The caller passes no length, so the fixed limit is what stops a script that lacks an end
  // token.
  return EvaluateScriptBounded(instance, script, kMaxScriptTokens, bufferA, bufferB, parameter);
}

INT32 EvaluatePdevScript(PsPdev* pdev, const ConditionScript* script, BYTE* bufferA) {
  // Without a PDEV the script still runs, but loads from buffer B push 0 and the parameter is 0.
  if (pdev == nullptr) return CoreEvaluateScript(nullptr, script, bufferA, nullptr, 0);
  return CoreEvaluateScript(pdev->pInstance, script, bufferA, PdevPrevSettings(pdev),
                            static_cast<INT32>(pdev->iSheet));
}
