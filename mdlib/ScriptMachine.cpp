// The condition-script machine shared by the rendering core and the printer UI DLL.
#include "mdlib/ScriptMachine.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "mdlib/DriverInstance.h"

namespace {

// One buffer the machine may read or write, with its size.
struct Buffer {
  // May be null, or have size 0 when there is no instance. Loads then give 0 and stores do
  // nothing.
  BYTE* data;
  size_t size;

  // The sign is tested before the cast, since a negative offset would turn into a huge unsigned
  // one. With size 10, offset 8 holds a width of 2 but not of 4.
  bool Holds(INT64 offset, size_t width) const {
    return data != nullptr && offset >= 0 && static_cast<uint64_t>(offset) + width <= size;
  }
  INT32 Load(INT64 offset, size_t width) const {
    if (!Holds(offset, width)) return 0;
    const BYTE* p = data + offset;
    switch (width) {
      case 1: return p[0];
      // Narrow loads are zero-extended: bytes 34 12 (hex) give 0x1234, and a byte of FF gives 255,
      // not -1.
      case 2: return static_cast<INT32>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8));
      default: {
        uint32_t v;
        // Copied rather than dereferenced, because script offsets need not be aligned.
        std::memcpy(&v, p, sizeof v);
        return static_cast<INT32>(v);
      }
    }
  }
  void Store(INT64 offset, size_t width, INT32 value) const {
    if (!Holds(offset, width)) return;
    BYTE* p = data + offset;
    // Narrow stores keep only the low bits, so 0x12345 stored with width 2 becomes 0x2345.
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
  // Counts bytes up to the terminator or the end of the buffer, whichever comes first.
  INT32 StrLen(INT64 offset) const {
    if (!Holds(offset, 1)) return 0;
    size_t n = 0;
    while (offset + n < size && data[offset + n] != 0) ++n;
    return static_cast<INT32>(n);
  }
  // UTF-16 units before the terminator, within the buffer.
  INT32 WStrLen(INT64 offset) const {
    size_t n = 0;
    while (Holds(offset + 2 * static_cast<INT64>(n), 2) && Load(offset + 2 * static_cast<INT64>(n), 2) != 0) ++n;
    return static_cast<INT32>(n);
  }
};

// A push onto a full stack is dropped and a pop from an empty one gives 0, so an unbalanced script
// yields a wrong value at worst and never leaves the array.
class Stack {
 public:
  void Push(INT32 v) {
    if (count_ < kScriptStackSize) cells_[count_++] = v;
  }
  INT32 Pop() { return count_ > 0 ? cells_[--count_] : 0; }

 private:
  int count_ = 0;
  INT32 cells_[kScriptStackSize];
};

// Plain numbers have bits 14 and 15 clear, as in 0 to 0x3FFF. Small negative opcodes have both
// set, so the two kinds cannot overlap.
bool IsLiteral(INT32 t) { return (static_cast<uint32_t>(t) & 0xC000u) == 0; }
bool IsOpcode(INT32 t) { return t >= -42 && t <= -1; }

INT32 Divide(INT32 l, INT32 r) {
  // Both cases are undefined in C++ and can trap in the processor, so a script gets 0 instead.
  if (r == 0 || (l == INT_MIN && r == -1)) return 0;
  return l / r;
}
INT32 Remainder(INT32 l, INT32 r) {
  if (r == 0 || (l == INT_MIN && r == -1)) return 0;
  return l % r;
}
// Arithmetic is done unsigned so that overflow wraps: INT_MAX plus 1 becomes INT_MIN instead of
// being undefined.
INT32 Wrap(uint32_t v) { return static_cast<INT32>(v); }

}  // namespace

INT32 RunConditionScript(ScriptDialect dialect, DriverInstance* instance, const ConditionScript* script,
                         size_t cTokens, BYTE* bufferA, BYTE* bufferB, INT32 parameter) {
  // No script means no condition, which holds. A script that is cut short or malformed gives 0
  // instead.
  if (script == nullptr) return 1;
  const bool ui = dialect == SD_Ui;
  // One size bounds all three buffers, so A and B must each be at least this long when not null.
  const size_t settingsSize = instance ? instance->dwSettingsSize : 0;
  const Buffer a{bufferA, settingsSize};
  const Buffer b{bufferB, settingsSize};
  const Buffer defaults{instance ? instance->pDefaultSettings : nullptr, settingsSize};
  const DWORD offsetPS = instance ? instance->dwOffsetPS : 0;
  const DWORD offsetSS = instance ? instance->dwOffsetSS : 0;
  bool selectA = true;
  Stack stack;

  // The byte offset of a setting location in the current buffer.
  auto locate = [&](INT32 token) -> INT64 {
    const uint32_t loc = static_cast<uint32_t>(token);
    // The low 14 bits are the offset and the next two choose the base. With offsetPS 0x100, token
    // 0x4010 gives 0x110, while 0x8010 stays at 0x10.
    INT64 offset = loc & 0x3FFF;
    switch ((loc >> 14) & 3) {
      case 1: offset += offsetPS; break;
      case 3: offset += offsetSS; break;
      default: break;
    }
    return offset;
  };
  size_t pos = 0;
  // The operand of an opcode: the next token, or nothing when the script ends there.
  auto operand = [&](INT32* out) {
    if (pos >= cTokens) return false;
    *out = script[pos++];
    return true;
  };

  // There are no jumps and pos only grows, so a run takes at most cTokens steps.
  while (pos < cTokens) {
    const INT32 t = script[pos++];
    if (IsLiteral(t)) {
      stack.Push(t);
      continue;
    }
    // What is neither a literal nor an opcode is a setting location, read as 32 bits from the
    // selected buffer.
    if (!IsOpcode(t)) {
      stack.Push((selectA ? a : b).Load(locate(t), 4));
      continue;
    }
    INT32 off = 0;
    switch (static_cast<ScriptOp>(t)) {
      case OpHostFlag: stack.Push(ui ? 1 : 0); break;
      case OpLiteral:
        // Carries values that a plain token cannot, such as -5 or 0x4000, which would be taken for
        // an opcode or a location.
        if (!operand(&off)) return 0;
        stack.Push(off);
        break;
      case OpParam: stack.Push(parameter); break;
      // The choice lasts until the next switch. It affects location tokens, OpWStrLen and OpStore;
      // the core's load and store opcodes name their buffer themselves.
      case OpUseA: selectA = true; break;
      case OpUseB: selectA = false; break;
      case OpEnd: return stack.Pop();
      case OpNot: stack.Push(stack.Pop() == 0 ? 1 : 0); break;

      // The UI side's location operands.
      case OpWStrLen:
        // An opcode of the other dialect ends the script with 0, as does a missing operand.
        if (!ui || !operand(&off)) return 0;
        stack.Push((selectA ? a : b).WStrLen(locate(off)));
        break;
      case OpStore:
        if (!ui || !operand(&off)) return 0;
        (selectA ? a : b).Store(locate(off), 4, stack.Pop());
        break;

      // The core's plain-offset operands.
      case OpLoadDefault32:
        if (ui || !operand(&off)) return 0;
        // Unlike the narrower default loads, this one replaces the top cell, so the stack depth
        // stays the same.
        stack.Pop();
        stack.Push(defaults.Load(off, 4));
        break;
      case OpLoadDefault16:
        if (ui || !operand(&off)) return 0;
        stack.Push(defaults.Load(off, 2));
        break;
      case OpLoadDefault8:
        if (ui || !operand(&off)) return 0;
        stack.Push(defaults.Load(off, 1));
        break;
      case OpStoreA32:
      case OpStoreA16:
      case OpStoreA8: {
        if (ui || !operand(&off)) return 0;
        const size_t width = t == OpStoreA32 ? 4 : t == OpStoreA16 ? 2 : 1;
        // The core's stores write to A even after OpUseB, and they consume the value stored.
        a.Store(off, width, stack.Pop());
        break;
      }
      case OpStrLenB:
        if (ui || !operand(&off)) return 0;
        stack.Push(b.StrLen(off));
        break;
      case OpStrLenA:
        if (ui || !operand(&off)) return 0;
        stack.Push(a.StrLen(off));
        break;
      case OpLoadA32:
      case OpLoadA16:
      case OpLoadA8:
      case OpLoadB32:
      case OpLoadB16:
      case OpLoadB8: {
        if (ui || !operand(&off)) return 0;
        // Relies on the 32, 16 and 8 bit opcodes being numbered consecutively in that order for
        // each buffer. OpLoadA32 + 1 gives k = 1 and thus a width of 2.
        const bool fromA = t <= OpLoadA32 + 2 && t >= OpLoadA32;
        const INT32 k = fromA ? t - OpLoadA32 : t - OpLoadB32;  // 0: 32, 1: 16, 2: 8 bits
        const size_t width = k == 0 ? 4 : k == 1 ? 2 : 1;
        stack.Push((fromA ? a : b).Load(off, width));
        break;
      }

      case OpMod:
      case OpDiv:
      case OpMul:
      case OpSub:
      case OpAdd:
      case OpBitXor:
      case OpBitOr:
      case OpBitAnd:
      case OpLe:
      case OpGe:
      case OpLt:
      case OpGt:
      case OpOr:
      case OpAnd:
      case OpNe:
      case OpEq: {
        // The right operand was pushed last and comes off first: 7, 2, OpSub computes 7 - 2 = 5.
        const INT32 r = stack.Pop();
        const INT32 l = stack.Pop();
        const uint32_t ul = static_cast<uint32_t>(l), ur = static_cast<uint32_t>(r);
        INT32 v = 0;
        switch (static_cast<ScriptOp>(t)) {
          case OpMod: v = Remainder(l, r); break;
          case OpDiv: v = Divide(l, r); break;
          case OpMul: v = Wrap(ul * ur); break;
          case OpSub: v = Wrap(ul - ur); break;
          case OpAdd: v = Wrap(ul + ur); break;
          case OpBitXor: v = Wrap(ul ^ ur); break;
          case OpBitOr: v = Wrap(ul | ur); break;
          case OpBitAnd: v = Wrap(ul & ur); break;
          case OpLe: v = l <= r; break;
          case OpGe: v = l >= r; break;
          case OpLt: v = l < r; break;
          case OpGt: v = l > r; break;
          // Both operands have already been evaluated, so there is no short circuit. Like the
          // comparisons, this yields exactly 1 or 0.
          case OpOr: v = (l != 0 || r != 0); break;
          case OpAnd: v = (l != 0 && r != 0); break;
          case OpNe: v = l != r; break;
          case OpEq: v = l == r; break;
          default: break;
        }
        stack.Push(v);
        break;
      }
      default:
        return 0;  // -37, -27, -23: no opcode
    }
  }
  return 0;  // no end token within reach
}
