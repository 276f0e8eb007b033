// Condition scripts: the int32 token language of the model's rules.
#pragma once

#include <windows.h>

// A script is a stream of int32 tokens ended by OpEnd. A token whose bits 14-15 are
// clear is a literal; -42 .. -1 are opcodes; any other value is a SettingLocation
// whose 32-bit value is read from the settings buffer. A NULL script always holds.
typedef INT32 ConditionScript;

enum ScriptOp : INT32 {
  OpEq = -1,
  OpNe = -2,
  OpAnd = -3,
  OpOr = -4,
  OpNot = -5,
  OpGt = -6,
  OpLt = -7,
  OpGe = -8,
  OpLe = -9,
  OpEnd = -10,
  OpUseB = -11,
  OpUseA = -12,
  OpWStrLen = -13,
  OpBitAnd = -14,
  OpBitOr = -15,
  OpBitXor = -16,
  OpAdd = -17,
  OpSub = -18,
  OpMul = -19,
  OpDiv = -20,
  OpMod = -21,
  OpStore = -22,
  OpLoadB8 = -24,
  OpLoadB16 = -25,
  OpLoadB32 = -26,
  OpLoadA8 = -28,
  OpLoadA16 = -29,
  OpLoadA32 = -30,
  OpParam = -31,
  OpStrLenA = -32,
  OpStrLenB = -33,
  OpStoreA8 = -34,
  OpStoreA16 = -35,
  OpStoreA32 = -36,
  OpLoadDefault8 = -38,
  OpLoadDefault16 = -39,
  OpLoadDefault32 = -40,
  OpLiteral = -41,
  OpHostFlag = -42,
};

inline constexpr INT32 kScriptStackSize = 50;

// The script that always holds: {1, OpEnd}.
extern const ConditionScript g_AlwaysTrueScript[2];
