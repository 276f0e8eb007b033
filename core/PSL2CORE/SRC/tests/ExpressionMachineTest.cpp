// The core's condition-script machine: arithmetic, comparisons, loads and stores in
// each block, malformed scripts and the stack's bounds.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "ExpressionMachine.h"

namespace {

using coretest::Doc;
using coretest::Prn;
using coretest::Ses;
using coretest::TestInstance;

// A non-negative token such as 5 pushes itself, but a negative token is an opcode and a token with
// bit 14 or 15 set is a setting location. 20000 is 0x4E20, which has bit 14 set, so it must follow
// kLit, which pushes the next token as it stands.
constexpr INT32 kLit = +CoreOp::OpPushLiteral;
constexpr INT32 kEnd = +CoreOp::OpEnd;

// Both buffers start as zeros, so a nonzero load in a test can only come from a value the test put
// there. Put and Read copy bytes with memcpy because an offset need not be aligned for T. Neither
// checks its range, so off + sizeof(T) must stay within kSettingsBufferSize.
struct Buffers {
  std::vector<BYTE> a = std::vector<BYTE>(kSettingsBufferSize, 0);
  std::vector<BYTE> b = std::vector<BYTE>(kSettingsBufferSize, 0);
  template <typename T>
  static void Put(std::vector<BYTE>& buf, size_t off, T v) {
    std::memcpy(buf.data() + off, &v, sizeof v);
  }
  template <typename T>
  static T Read(const std::vector<BYTE>& buf, size_t off) {
    T v;
    std::memcpy(&v, buf.data() + off, sizeof v);
    return v;
  }
};

// Google Test builds a new fixture for each test, so stores made by one test's scripts are not
// seen by the next. Within one test the buffers persist from one Run to the next, which the store
// tests rely on.
class ExpressionMachine : public ::testing::Test {
 protected:
  INT32 Run(std::vector<INT32> script, INT32 parameter = 0) {
    return CoreEvaluateScript(instance_.get(), script.data(), buffers_.a.data(), buffers_.b.data(), parameter);
  }
  TestInstance instance_;
  Buffers buffers_;
};

// Scripts are postfix: the left operand is pushed first and the result is the value on top at the
// end token. {5, 3, -18} therefore gives 5 - 3 = 2, and an empty stack gives 0.
TEST_F(ExpressionMachine, ArithmeticComparisonsAndLogic) {
  struct Case {
    const char* name;
    // Some rows are chosen to separate similar operators: 2 and 1 give 0 bitwise but would give 1
    // logically. Others show 32-bit wrapping: 65536 x 65536 is 2^32, whose low 32 bits are 0. With
    // one value on the stack, the 9 is popped as the right operand and the missing left one counts
    // as 0, hence -9. An unknown opcode yields 0, not the 5 pushed before it.
    std::vector<INT32> script;
    INT32 expected;
  } cases[] = {
      {"only end", {kEnd}, 0},
      {"sub", {5, 3, -18, kEnd}, 2},
      {"div", {5, 3, -20, kEnd}, 1},
      {"mod", {7, 3, -21, kEnd}, 1},
      {"negative div truncates", {kLit, -7, 2, -20, kEnd}, -3},
      {"negative mod keeps left sign", {kLit, -7, 2, -21, kEnd}, -1},
      {"add", {kLit, 2000000000, kLit, 2000000000, -17, kEnd}, static_cast<INT32>(4000000000u)},
      {"mul keeps low bits", {kLit, 65536, kLit, 65536, -19, kEnd}, 0},
      {"literal with bit 14", {kLit, 20000, kEnd}, 20000},
      {"xor", {6, 3, -16, kEnd}, 5},
      {"or", {6, 3, -15, kEnd}, 7},
      {"bitwise and", {2, 1, -14, kEnd}, 0},
      {"logical and", {2, 3, -3, kEnd}, 1},
      {"logical or 1 0", {1, 0, -4, kEnd}, 1},
      {"logical or 0 1", {0, 1, -4, kEnd}, 1},
      {"logical or 0 0", {0, 0, -4, kEnd}, 0},
      {"not", {0, -5, kEnd}, 1},
      {"not of 5", {5, -5, kEnd}, 0},
      {"equal", {4, 4, -1, kEnd}, 1},
      {"not equal", {4, 5, -2, kEnd}, 1},
      {"greater", {5, 4, -6, kEnd}, 1},
      {"less", {5, 4, -7, kEnd}, 0},
      {"greater or equal", {4, 4, -8, kEnd}, 1},
      {"less or equal signed", {kLit, -1, 0, -9, kEnd}, 1},
      {"push zero", {7, +CoreOp::OpPushZero, kEnd}, 0},
      {"parameter", {+CoreOp::OpPushParameter, kEnd}, 42},
      // Faults the machine must survive.
      {"div by zero", {5, 0, -20, kEnd}, 0},
      {"mod by zero", {5, 0, -21, kEnd}, 0},
      {"INT_MIN / -1", {kLit, INT_MIN, kLit, -1, -20, kEnd}, 0},
      {"INT_MIN % -1", {kLit, INT_MIN, kLit, -1, -21, kEnd}, 0},
      {"underflow pops 0", {-17, -17, kEnd}, 0},
      {"binary op on one value: 0 - 9", {9, -18, kEnd}, -9},
      {"unknown opcode -37", {5, -37, kEnd}, 0},
      {"unknown opcode -27", {5, -27, 0, kEnd}, 0},
      {"unknown opcode -23", {5, -23, kEnd}, 0},
      {"unknown opcode -22", {5, -22, kEnd}, 0},
      {"unknown opcode -13", {5, -13, kEnd}, 0},
  };
  // Every row gets the parameter 42, but only the "parameter" row reads it. The row's name is
  // printed on failure, since the loop gives all rows the same source line.
  for (const Case& c : cases) EXPECT_EQ(Run(c.script, 42), c.expected) << c.name;
}

TEST_F(ExpressionMachine, ANullScriptHolds) {
  // A null script means no condition, so the answer is 1. A script holding only an end token
  // differs: it gives 0.
  EXPECT_EQ(CoreEvaluateScript(instance_.get(), nullptr, nullptr, nullptr, 0), 1);
}

TEST_F(ExpressionMachine, TheStackIsBoundedBothWays) {
  // Fifty-one literals: the last push is dropped, so the fiftieth is on top.
  std::vector<INT32> script;
  // The values are all different, so the result shows which push was lost: 50 means the new value
  // was dropped, while 51 would mean the top cell was overwritten.
  for (INT32 i = 1; i <= 51; ++i) script.push_back(i);
  script.push_back(kEnd);
  EXPECT_EQ(Run(script), 50);
  // Far more pushes than cells, then pops past the bottom.
  script.assign(500, 7);
  // Sixty additions are 11 more than the 49 needed to fold fifty values, so the last 11 each find
  // a single value on the stack.
  for (int i = 0; i < 60; ++i) script.push_back(-17);
  script.push_back(kEnd);
  // 49 additions fold the 50 kept sevens into 350; later ones add the 0 of an empty pop.
  EXPECT_EQ(Run(script), 350);
}

TEST_F(ExpressionMachine, ScriptWithoutEndStopsAtTheTokenLimit) {
  // The end token lands at index kMaxScriptTokens + 63, past the limit. The stack holds ones by
  // then, so a result of 0 shows that reaching the limit discards the top value.
  std::vector<INT32> script(kMaxScriptTokens + 64, 1);  // ones, no end token within reach
  script.back() = kEnd;
  EXPECT_EQ(Run(script), 0);
  // A bounded run stops at its own end as well, even inside an operand.
  const INT32 cut[] = {kLit};
  // The length of 1 covers the opcode but not its operand, so the machine must check the bound
  // before fetching an operand too.
  EXPECT_EQ(EvaluateScriptBounded(instance_.get(), cut, 1, nullptr, nullptr, 0), 0);
  const INT32 noEnd[] = {3, 4};
  // The 4 on top is not returned: without an end token inside the bound, the result is 0.
  EXPECT_EQ(EvaluateScriptBounded(instance_.get(), noEnd, 2, nullptr, nullptr, 0), 0);
}

TEST_F(ExpressionMachine, SettingLocationsReadEachBlockThroughTheSelector) {
  // The top two bits of a 16-bit location choose the block and the low 14 give the offset in it:
  // 0x823C is 0x8000 for the document block plus 0x23C.
  const INT32 copies = GetSettingLocation(SID_iCopies);          // document, 0x823C
  const INT32 memory = GetSettingLocation(SID_iPrinterMemory);   // printer, 0x4008
  const INT32 finish = GetSettingLocation(SID_iJobFinishType);   // session, 0xC134
  // Buffers A and B get different copy counts, 12 and 99, so each result below tells which buffer
  // was read.
  Buffers::Put<INT32>(buffers_.a, Doc(offsetof(DocumentSettingsBlock, iCopies)), 12);
  Buffers::Put<INT32>(buffers_.b, Doc(offsetof(DocumentSettingsBlock, iCopies)), 99);
  Buffers::Put<INT32>(buffers_.a, Prn(offsetof(PrinterSettingsBlock, iPrinterMemory)), 64);
  Buffers::Put<INT32>(buffers_.a, Ses(offsetof(SessionSettingsBlock, iJobFinishType)), 2);
  // A block-0 location counts from the buffer start.
  Buffers::Put<INT32>(buffers_.a, 0x100, 77);

  // 9999 is 0x270F, below bit 14, so it is pushed as a plain number without kLit.
  EXPECT_EQ(Run({copies, 9999, -7, kEnd}), 1);  // iCopies below 9999
  EXPECT_EQ(Run({copies, kEnd}), 12);
  EXPECT_EQ(Run({memory, kEnd}), 64);
  EXPECT_EQ(Run({finish, kEnd}), 2);
  // The selector -11 stays in force for the locations after it until -12 switches back, so it has
  // to come before the location it is meant for.
  EXPECT_EQ(Run({-11, copies, kEnd}), 99);       // buffer B
  EXPECT_EQ(Run({-11, -12, copies, kEnd}), 12);  // back to A
  // The first load pushes 12 from A, the second 99 from B, and "not equal" gives 1.
  EXPECT_EQ(Run({copies, -11, copies, -2, kEnd}), 1);  // changed between the copies
  EXPECT_EQ(Run({0x8000 | 0x100 /* block 2: from the buffer start */, kEnd}), 77);
  // Locations past the end of the buffer read 0: session block offset + 0x3FFC.
  EXPECT_EQ(Run({static_cast<INT32>(0xC000 | 0x3FFC), kEnd}), 0);
  // A NULL buffer reads 0.
  const INT32 script[] = {copies, kEnd};
  EXPECT_EQ(CoreEvaluateScript(instance_.get(), script, nullptr, nullptr, 0), 0);
}

TEST_F(ExpressionMachine, PlainOffsetLoads) {
  // The bytes are stored low byte first: offset 100 holds 0x44 and offset 101 holds 0x33, which is
  // what the narrower loads in the table expect.
  Buffers::Put<uint32_t>(buffers_.a, 100, 0x11223344);
  Buffers::Put<uint32_t>(buffers_.b, 200, 0xA1B2C3D4);
  std::strcpy(reinterpret_cast<char*>(buffers_.a.data() + 300), "hello");
  Buffers::Put<uint32_t>(buffers_.a, kSettingsBufferSize - 4, 0x55);
  std::strcpy(reinterpret_cast<char*>(buffers_.b.data() + 300), "hi");
  const BYTE* defaults = instance_->pDefaultSettings;
  uint32_t def32;
  std::memcpy(&def32, defaults + offsetof(DocumentSettingsBlock, iOffsetSS), 4);
  // The default32 rows expect this value, so the test stops here if the instance's defaults do not
  // hold it.
  ASSERT_EQ(def32, kSessionBlockOffset);
  const INT32 dmSize = offsetof(DocumentSettingsBlock, dmSize);
  const INT32 ss = offsetof(DocumentSettingsBlock, iOffsetSS);

  struct Case {
    const char* name;
    // The token after a load opcode is its offset, even when negative, so the -1 in "B8 negative"
    // is not run as an opcode. A 32-bit load fits last at size - 4; at size - 3 it would need one
    // byte past the end and gives 0.
    std::vector<INT32> script;
    INT32 expected;
  } cases[] = {
      {"A32", {-30, 100, kEnd}, 0x11223344},
      {"A16", {-29, 100, kEnd}, 0x3344},
      {"A8", {-28, 101, kEnd}, 0x33},
      {"B32", {-26, 200, kEnd}, static_cast<INT32>(0xA1B2C3D4)},
      {"B16 zero-extends", {-25, 202, kEnd}, 0xA1B2},
      {"B8", {-24, 203, kEnd}, 0xA1},
      {"strlen A", {-32, 300, kEnd}, 5},
      {"strlen B", {-33, 300, kEnd}, 2},
      {"default32 drops one value", {9, -40, ss, kEnd}, static_cast<INT32>(kSessionBlockOffset)},
      {"default32 on an empty stack", {-40, ss, kEnd}, static_cast<INT32>(kSessionBlockOffset)},
      {"default16 keeps the value below", {9, -39, dmSize, -10}, static_cast<INT32>(sizeof(DEVMODEW))},
      {"default16 then the 9", {9, -39, dmSize, -17, kEnd}, static_cast<INT32>(sizeof(DEVMODEW)) + 9},
      {"default8", {-38, dmSize, kEnd}, static_cast<INT32>(sizeof(DEVMODEW) & 0xFF)},
      // Outside the buffers: loads push 0.
      {"A32 at the last bytes", {-30, static_cast<INT32>(kSettingsBufferSize - 4), kEnd}, 0x55},
      {"A32 past the end", {-30, static_cast<INT32>(kSettingsBufferSize - 3), kEnd}, 0},
      {"B8 negative", {-24, -1, kEnd}, 0},
      {"default past the end", {-38, static_cast<INT32>(kSettingsBufferSize), kEnd}, 0},
      {"strlen outside", {-32, static_cast<INT32>(kSettingsBufferSize), kEnd}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;

  // A string without a terminator is measured up to the buffer's end.
  std::memset(buffers_.a.data() + kSettingsBufferSize - 10, 'x', 10);
  // The ten x bytes fill the buffer to its last byte, so the length is 10 and the scan must not
  // look for a terminator beyond.
  EXPECT_EQ(Run({-32, static_cast<INT32>(kSettingsBufferSize - 10), kEnd}), 10);
}

TEST_F(ExpressionMachine, PlainOffsetStoresGoToBufferAOnly) {
  // Stores go to buffer A only, and nowhere outside it.
  EXPECT_EQ(Run({7, -36, 400, kEnd}), 0);  // the stack is empty at the end
  EXPECT_EQ(Buffers::Read<uint32_t>(buffers_.a, 400), 7u);
  EXPECT_EQ(Run({kLit, 0x12345678, -35, 404, kEnd}), 0);
  // Reading back 32 bits shows that the 16-bit store kept only the low half and left the next two
  // bytes at 0.
  EXPECT_EQ(Buffers::Read<uint32_t>(buffers_.a, 404), 0x5678u);
  EXPECT_EQ(Run({kLit, 0x1FF, -34, 408, kEnd}), 0);
  EXPECT_EQ(Buffers::Read<uint32_t>(buffers_.a, 408), 0xFFu);
  const std::vector<BYTE> before = buffers_.a;
  const std::vector<BYTE> beforeB = buffers_.b;
  // This 32-bit store would overrun by two bytes. The comparison below requires that the two bytes
  // still inside the buffer stay unwritten as well.
  Run({7, -36, static_cast<INT32>(kSettingsBufferSize - 2), kEnd});
  Run({7, -34, -1, kEnd});
  // Adding the store's size to INT_MAX would overflow a signed 32-bit sum, so this offset tests
  // the range check itself.
  Run({7, -35, INT_MAX, kEnd});
  EXPECT_EQ(buffers_.a, before);
  EXPECT_EQ(buffers_.b, beforeB);
  const INT32 store[] = {7, -36, 0, kEnd};
  EXPECT_EQ(CoreEvaluateScript(instance_.get(), store, nullptr, nullptr, 0), 0);  // NULL buffer A
}

TEST_F(ExpressionMachine, WithoutAnInstanceNothingIsRead) {
  std::vector<INT32> script = {-30, 0, kEnd};
  // The 5 makes the result telling: 0 can then only mean that the load was refused for want of an
  // instance.
  buffers_.a[0] = 5;
  EXPECT_EQ(CoreEvaluateScript(nullptr, script.data(), buffers_.a.data(), nullptr, 0), 0);
  // Plain arithmetic needs neither an instance nor buffers, so 3 + 4 still gives 7.
  script = {3, 4, -17, kEnd};
  EXPECT_EQ(CoreEvaluateScript(nullptr, script.data(), nullptr, nullptr, 0), 7);
}

TEST_F(ExpressionMachine, PdevScriptsUseThePreviousCopyAndTheSheetCount) {
  // The function table is fetched before the PDEV exists, and the inner scope destroys the PDEV
  // before ReleaseCoreGlobals runs.
  GetFuncTable(nullptr);
  {
    coretest::TestPdev pdev(instance_.get());
    pdev->iSheet = 3;
    const INT32 copies = GetSettingLocation(SID_iCopies);
    pdev.Set<INT32>(offsetof(DocumentSettingsBlock, iCopies), 2);
    const INT32 script[] = {-31, kEnd};
    EXPECT_EQ(EvaluatePdevScript(pdev.get(), script, pdev.settings()), 3);
    // The previous copy is 0xFF bytes until the first copy into it.
    const INT32 changed[] = {copies, -11, copies, -2, kEnd};
    // For a PDEV script, buffer B is the previous copy: 2 is compared with 0xFFFFFFFF, which reads
    // as -1, so the setting counts as changed.
    EXPECT_EQ(EvaluatePdevScript(pdev.get(), changed, pdev.settings()), 1);
    const INT32 prev[] = {-11, copies, kEnd};
    EXPECT_EQ(EvaluatePdevScript(pdev.get(), prev, pdev.settings()), -1);
  }
  ReleaseCoreGlobals();
}

}  // namespace
