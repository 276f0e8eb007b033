// The core's condition-script machine.
#include "ExpressionMachine.h"
#include "SettingAccessors.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "PsPdev.h"
#include "mdlib/DriverInstance.h"

namespace {

// One buffer the machine may read or write, with its size.
struct Buffer {
  BYTE* data;
  size_t size;

  bool Holds(INT64 offset, size_t width) const {
    return data != nullptr && offset >= 0 && static_cast<uint64_t>(offset) + width <= size;
  }
  INT32 Load(INT64 offset, size_t width) const {
    if (!Holds(offset, width)) return 0;
    const BYTE* p = data + offset;
    switch (width) {
      case 1: return p[0];
      case 2: return static_cast<INT32>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8));
      default: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<INT32>(v);
      }
    }
  }
  void Store(INT64 offset, size_t width, INT32 value) const {
    if (!Holds(offset, width)) return;
    BYTE* p = data + offset;
    const uint32_t v = static_cast<uint32_t>(value);
    if (width == 1) {
      p[0] = static_cast<BYTE>(v);
    } else if (width == 2) {
      p[0] = static_cast<BYTE>(v);
      p[1] = static_cast<BYTE>(v >> 8);
    } else {
      std::memcpy(p, &v, sizeof v);
    }
  }
  INT32 StrLen(INT64 offset) const {
    if (!Holds(offset, 1)) return 0;
    size_t n = 0;
    while (offset + n < size && data[offset + n] != 0) ++n;
    return static_cast<INT32>(n);
  }
};

class Stack {
 public:
  void Push(INT32 v) {
    if (count_ < kCoreScriptStackSize) cells_[count_++] = v;
  }
  INT32 Pop() { return count_ > 0 ? cells_[--count_] : 0; }

 private:
  int count_ = 0;
  INT32 cells_[kCoreScriptStackSize];
};

bool IsLiteral(INT32 t) { return (static_cast<uint32_t>(t) & 0xC000u) == 0; }

INT32 Divide(INT32 l, INT32 r) {
  if (r == 0 || (l == INT_MIN && r == -1)) return 0;
  return l / r;
}
INT32 Remainder(INT32 l, INT32 r) {
  if (r == 0 || (l == INT_MIN && r == -1)) return 0;
  return l % r;
}
INT32 Wrap(uint32_t v) { return static_cast<INT32>(v); }

}  // namespace

INT32 EvaluateScriptBounded(DriverInstance* instance, const ConditionScript* script, size_t cTokens, BYTE* bufferA,
                            BYTE* bufferB, INT32 parameter) {
  if (script == nullptr) return 1;
  const size_t settingsSize = instance ? instance->dwSettingsSize : 0;
  const Buffer a{bufferA, settingsSize};
  const Buffer b{bufferB, settingsSize};
  const Buffer defaults{instance ? instance->pDefaultSettings : nullptr, settingsSize};
  bool selectA = true;
  Stack stack;

  size_t pos = 0;
  // The operand of an opcode: the next token, or nothing when the script ends there.
  auto operand = [&](INT32* out) {
    if (pos >= cTokens) return false;
    *out = script[pos++];
    return true;
  };

  while (pos < cTokens) {
    const INT32 t = script[pos++];
    if (IsLiteral(t)) {
      stack.Push(t);
      continue;
    }
    if (t < -42 || t > -1) {
      // A setting location: through the selector and the block offsets.
      const INT64 offset = SettingLocationOffset(instance, static_cast<uint32_t>(t));
      stack.Push((selectA ? a : b).Load(offset, 4));
      continue;
    }
    INT32 off = 0;
    switch (static_cast<CoreOp>(t)) {
      case CoreOp::OpPushZero: stack.Push(0); break;
      case CoreOp::OpPushLiteral:
        if (!operand(&off)) return 0;
        stack.Push(off);
        break;
      case CoreOp::OpLoadDefault32:
        if (!operand(&off)) return 0;
        stack.Pop();
        stack.Push(defaults.Load(off, 4));
        break;
      case CoreOp::OpLoadDefault16:
        if (!operand(&off)) return 0;
        stack.Push(defaults.Load(off, 2));
        break;
      case CoreOp::OpLoadDefault8:
        if (!operand(&off)) return 0;
        stack.Push(defaults.Load(off, 1));
        break;
      case CoreOp::OpStoreA32:
      case CoreOp::OpStoreA16:
      case CoreOp::OpStoreA8: {
        if (!operand(&off)) return 0;
        const size_t width = t == +CoreOp::OpStoreA32 ? 4 : t == +CoreOp::OpStoreA16 ? 2 : 1;
        a.Store(off, width, stack.Pop());
        break;
      }
      case CoreOp::OpStrLenB:
        if (!operand(&off)) return 0;
        stack.Push(b.StrLen(off));
        break;
      case CoreOp::OpStrLenA:
        if (!operand(&off)) return 0;
        stack.Push(a.StrLen(off));
        break;
      case CoreOp::OpPushParameter: stack.Push(parameter); break;
      case CoreOp::OpLoadA32:
      case CoreOp::OpLoadA16:
      case CoreOp::OpLoadA8:
      case CoreOp::OpLoadB32:
      case CoreOp::OpLoadB16:
      case CoreOp::OpLoadB8: {
        if (!operand(&off)) return 0;
        const bool fromA = t <= +CoreOp::OpLoadA32 + 2 && t >= +CoreOp::OpLoadA32;
        const INT32 k = fromA ? t - +CoreOp::OpLoadA32 : t - +CoreOp::OpLoadB32;  // 0: 32, 1: 16, 2: 8 bits
        const size_t width = k == 0 ? 4 : k == 1 ? 2 : 1;
        stack.Push((fromA ? a : b).Load(off, width));
        break;
      }
      case CoreOp::OpSelectA: selectA = true; break;
      case CoreOp::OpSelectB: selectA = false; break;
      case CoreOp::OpEnd: return stack.Pop();
      case CoreOp::OpNot: stack.Push(stack.Pop() == 0 ? 1 : 0); break;
      case CoreOp::OpMod:
      case CoreOp::OpDiv:
      case CoreOp::OpMul:
      case CoreOp::OpSub:
      case CoreOp::OpAdd:
      case CoreOp::OpXor:
      case CoreOp::OpOr:
      case CoreOp::OpAnd:
      case CoreOp::OpLessEqual:
      case CoreOp::OpGreaterEqual:
      case CoreOp::OpLess:
      case CoreOp::OpGreater:
      case CoreOp::OpLogicalOr:
      case CoreOp::OpLogicalAnd:
      case CoreOp::OpNotEqual:
      case CoreOp::OpEqual: {
        const INT32 r = stack.Pop();
        const INT32 l = stack.Pop();
        const uint32_t ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
        INT32 v = 0;
        switch (static_cast<CoreOp>(t)) {
          case CoreOp::OpMod: v = Remainder(l, r); break;
          case CoreOp::OpDiv: v = Divide(l, r); break;
          case CoreOp::OpMul: v = Wrap(ul * ur); break;
          case CoreOp::OpSub: v = Wrap(ul - ur); break;
          case CoreOp::OpAdd: v = Wrap(ul + ur); break;
          case CoreOp::OpXor: v = Wrap(ul ^ ur); break;
          case CoreOp::OpOr: v = Wrap(ul | ur); break;
          case CoreOp::OpAnd: v = Wrap(ul & ur); break;
          case CoreOp::OpLessEqual: v = l <= r; break;
          case CoreOp::OpGreaterEqual: v = l >= r; break;
          case CoreOp::OpLess: v = l < r; break;
          case CoreOp::OpGreater: v = l > r; break;
          case CoreOp::OpLogicalOr: v = (l != 0 || r != 0); break;
          case CoreOp::OpLogicalAnd: v = (l != 0 && r != 0); break;
          case CoreOp::OpNotEqual: v = l != r; break;
          case CoreOp::OpEqual: v = l == r; break;
          default: break;
        }
        stack.Push(v);
        break;
      }
      default:
        return 0;  // -37, -27, -23, -22, -13: not opcodes of this machine
    }
  }
  return 0;  // no end token within reach
}

INT32 WINAPI CoreEvaluateScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA,
                                BYTE* bufferB, INT32 parameter) {
  return EvaluateScriptBounded(instance, script, kMaxScriptTokens, bufferA, bufferB, parameter);
}

INT32 EvaluatePdevScript(PsPdev* pdev, const ConditionScript* script, BYTE* bufferA) {
  if (pdev == nullptr) return CoreEvaluateScript(nullptr, script, bufferA, nullptr, 0);
  return CoreEvaluateScript(pdev->pInstance, script, bufferA, PdevPrevSettings(pdev),
                            static_cast<INT32>(pdev->iSheet));
}
