// The core's condition-script machine: int32 tokens evaluated on a 50-value stack,
// with setting locations, plain-offset loads and stores, string lengths and reads of
// the instance's default settings. Slot 29 of the table.
#pragma once

#include <windows.h>

#include <cstddef>

#include "mdlib/ConditionScript.h"
#include "mdlib/ScriptMachine.h"

struct DriverInstance;
struct PsPdev;

// The opcodes of the core's machine. -37, -27, -23, -22 and -13 are not among them.
enum class CoreOp : INT32 {
  OpPushZero = -42,
  OpPushLiteral = -41,
  OpLoadDefault32 = -40,
  OpLoadDefault16 = -39,
  OpLoadDefault8 = -38,
  OpStoreA32 = -36,
  OpStoreA16 = -35,
  OpStoreA8 = -34,
  OpStrLenB = -33,
  OpStrLenA = -32,
  OpPushParameter = -31,
  OpLoadA32 = -30,
  OpLoadA16 = -29,
  OpLoadA8 = -28,
  OpLoadB32 = -26,
  OpLoadB16 = -25,
  OpLoadB8 = -24,
  OpMod = -21,
  OpDiv = -20,
  OpMul = -19,
  OpSub = -18,
  OpAdd = -17,
  OpXor = -16,
  OpOr = -15,
  OpAnd = -14,
  OpSelectA = -12,
  OpSelectB = -11,
  OpEnd = -10,
  OpLessEqual = -9,
  OpGreaterEqual = -8,
  OpLess = -7,
  OpGreater = -6,
  OpNot = -5,
  OpLogicalOr = -4,
  OpLogicalAnd = -3,
  OpNotEqual = -2,
  OpEqual = -1,
};
constexpr INT32 operator+(CoreOp op) { return static_cast<INT32>(op); }

inline constexpr int kCoreScriptStackSize = kScriptStackSize;

// Evaluates a script. NULL script: 1 (an absent condition holds). Buffers A and B are
// settings buffers of the instance's size (dwSettingsSize) or NULL; a load outside a
// buffer (or from a NULL one) pushes 0 and a store outside it does nothing. The
// result is the top of the stack at the end token; an unknown opcode or a run past
// kMaxScriptTokens ends the run with 0.
INT32 WINAPI CoreEvaluateScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                BYTE* bufferB, INT32 parameter);
// The same for a script of at most cTokens tokens.
INT32 EvaluateScriptBounded(DriverInstance* instance, const ConditionScript* script, size_t cTokens, BYTE* bufferA,
                            BYTE* bufferB, INT32 parameter);
// With the PDEV's instance, its previous-settings copy as buffer B and its sheet count
// as the parameter.
INT32 EvaluatePdevScript(PsPdev* pdev, const ConditionScript* script, BYTE* bufferA);
