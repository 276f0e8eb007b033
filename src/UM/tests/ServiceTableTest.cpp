// The service table: its slots, the scripts in the UI dialect, the per-printer
// integers, the session accessors and the forwarders to a stand-in UI core table,
// the paper queries and the public-field services.
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <winuser.h>

#include "UiFixture.h"
#include "UiSession.h"
#include "mdlib/ScriptMachine.h"

namespace {

// ---------------------------------------------------------------- scripts
class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.dwOffsetPS = kPrinterBlockOffset;
    inst_.dwOffsetSS = kSessionBlockOffset;
    inst_.dwSettingsSize = kSettingsBufferSize;
    a_.assign(kSettingsBufferSize, 0);
    b_.assign(kSettingsBufferSize, 0);
  }
  LONG Run(std::vector<INT32> script) { return EvaluateScript(&inst_, script.data(), a_.data(), b_.data(), 0); }
  // A location is a block tag ORed with an offset from that block's start: session offset 308
  // (0x134) becomes 0xC134. The offset has to stay below 0x4000, or it would run into the tag
  // bits.
  static INT32 Session(size_t offset) { return static_cast<INT32>(0xC000 | offset); }
  static INT32 Printer(size_t offset) { return static_cast<INT32>(0x4000 | offset); }
  // Offsets count from the start of the whole buffer, so callers add the block offset themselves,
  // unlike with Session and Printer. The range is not checked here.
  void Put(std::vector<BYTE>& buf, size_t offset, INT32 v) { std::memcpy(buf.data() + offset, &v, 4); }
  INT32 Get(std::vector<BYTE>& buf, size_t offset) {
    INT32 v;
    std::memcpy(&v, buf.data() + offset, 4);
    return v;
  }

  DriverInstance inst_{};
  std::vector<BYTE> a_, b_;
};

TEST_F(Scripts, TheExamples) {
  const INT32 job = Session(308);  // iJobFinishType
  // Scripts are postfix: operands push, an operator takes the top two. This one reads job == 0 or
  // (job == 1 and 1 == 1) or (job == 2 and 1 == 0). For 2 the last term is 1 and 0, so the answer
  // is 0: the constant pair switches that option off.
  const std::vector<INT32> gate = {job, 0, OpEq, job, 1, OpEq, 1, 1, OpEq, OpAnd, job, 2, OpEq, 1, 0, OpEq, OpAnd,
                                   OpOr, OpOr, OpEnd};
  for (INT32 v : {0, 1, 2, 3, -1}) {
    Put(a_, kSessionBlockOffset + 308, v);
    EXPECT_EQ(Run(gate), v == 0 || v == 1 ? 1 : 0) << v;
  }
  // The pedestal bins, and an option that is never offered.
  const INT32 pedestal = Printer(1332);
  for (INT32 v : {0, 1, 2}) {
    Put(a_, kPrinterBlockOffset + 1332, v);
    EXPECT_EQ(Run({pedestal, 1, OpNe, OpEnd}), v != 1) << v;
  }
  EXPECT_EQ(Run({1, 0, OpEq, OpEnd}), 0);

  // A changed value since the last evaluation, copied from A into B.
  const INT32 loc = Session(400);
  Put(a_, kSessionBlockOffset + 400, 5);
  Put(b_, kSessionBlockOffset + 400, 3);
  // With 3 in B and 5 in A the stack grows to 3, 5, 5; the store takes the top 5 into B, and 3 !=
  // 5 leaves 1. B then equals A, so the second run gives 0. The old value has to be pushed before
  // the store, or the change would be lost.
  const std::vector<INT32> changed = {OpUseB, loc, OpUseA, loc, loc, OpUseB, OpStore, loc, OpUseA, OpNe, OpEnd};
  EXPECT_EQ(Run(changed), 1);
  EXPECT_EQ(Get(a_, kSessionBlockOffset + 400), 5);
  EXPECT_EQ(Get(b_, kSessionBlockOffset + 400), 5);
  EXPECT_EQ(Run(changed), 0);

  // A bit test.
  const INT32 status = Session(500);
  const std::vector<INT32> bits = {status, 8, OpBitAnd, 8, OpEq, status, 0, OpEq, OpOr, OpEnd};
  for (auto [v, r] : {std::pair{0, 1}, {12, 1}, {4, 0}, {8, 1}}) {
    Put(a_, kSessionBlockOffset + 500, v);
    EXPECT_EQ(Run(bits), r) << v;
  }
  // Two values left: the top one is the answer.
  Put(a_, kSessionBlockOffset + 504, 1);
  Put(a_, kSessionBlockOffset + 508, 1);
  EXPECT_EQ(Run({Session(504), 0, OpEq, Session(508), 1, OpEq, OpEnd}), 1);

  // No script at all means the condition holds, while a script that ends with nothing on the stack
  // gives 0. An operator on an empty stack finds 0 there, which OpNot turns into 1.
  EXPECT_EQ(EvaluateScript(&inst_, nullptr, a_.data(), nullptr, 0), 1);
  EXPECT_EQ(Run({OpEnd}), 0);
  EXPECT_EQ(Run({OpNot, OpEnd}), 1);
  // The cell after OpLiteral is pushed as it stands. Numbers need it when a plain cell would be
  // read otherwise: a negative one as an opcode, one with the 0x4000 or 0xC000 bits as a location.
  EXPECT_EQ(Run({OpLiteral, -5, OpEnd}), -5);
  EXPECT_EQ(Run({OpLiteral, 70000, OpEnd}), 70000);
  EXPECT_EQ(Run({OpHostFlag, OpEnd}), 1);
}

LONG WINAPI Override(DriverInstance*, const ConditionScript*, BYTE*, BYTE*, LONG) { return 42; }

TEST_F(Scripts, OverrideAndFaultsThatEndQuietly) {
  inst_.pfnScriptOverride = Override;
  EXPECT_EQ(Run({1, OpEnd}), 42);
  // The null script is answered before the override is consulted, otherwise this would be 42.
  EXPECT_EQ(EvaluateScript(&inst_, nullptr, a_.data(), nullptr, 0), 1);
  inst_.pfnScriptOverride = nullptr;

  // A fault ends the run with 0 instead of the value already on the stack: the 5 pushed before an
  // unknown opcode does not come back. INT_MIN / -1 counts as a fault because 2147483648 has no
  // signed 32-bit form. Division truncates towards zero, so -7 / 2 is -3 and the remainder is -7 +
  // 6 = -1.
  struct Case {
    const char* what;
    std::vector<INT32> script;
    LONG result;
  } cases[] = {
      {"divide by 0", {7, 0, OpDiv, OpEnd}, 0},
      {"modulo by 0", {7, 0, OpMod, OpEnd}, 0},
      {"most negative / -1", {OpLiteral, INT_MIN, OpLiteral, -1, OpDiv, OpEnd}, 0},
      {"signed division", {OpLiteral, -7, 2, OpDiv, OpEnd}, -3},
      {"remainder sign", {OpLiteral, -7, 2, OpMod, OpEnd}, -1},
      {"core-only opcode", {5, OpLoadA32, 0, OpEnd}, 0},
      {"unassigned opcode", {5, -23, OpEnd}, 0},
      {"location past the buffer", {static_cast<INT32>(0xFFFF), OpEnd}, 0},
      {"wide string length", {OpWStrLen, Session(600), OpEnd}, 3},
      {"store past the buffer is ignored", {9, OpStore, static_cast<INT32>(0xFFFF), 1, OpEnd}, 1},
  };
  const char16_t text[] = u"abc";
  std::memcpy(a_.data() + kSessionBlockOffset + 600, text, sizeof text);
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.result) << c.what;
  // A store to a NULL buffer B is ignored too.
  std::vector<INT32> s = {OpUseB, 9, OpStore, Session(0), 1, OpEnd};
  EXPECT_EQ(EvaluateScript(&inst_, s.data(), a_.data(), nullptr, 0), 1);
  // A bounded run whose operand would lie past its end stops with 0.
  const INT32 cut[] = {5, OpLiteral};
  // Two cells are allowed and OpLiteral is the second, so its operand would be cell 2. The 5 on
  // the stack is not given back.
  EXPECT_EQ(RunConditionScript(SD_Ui, &inst_, cut, 2, a_.data(), nullptr, 0), 0);
  // The core's dialect knows neither store nor string length, and its host flag is 0.
  const INT32 coreFlag[] = {OpHostFlag, OpEnd};
  EXPECT_EQ(RunConditionScript(SD_Core, &inst_, coreFlag, 2, a_.data(), nullptr, 0), 0);
  const INT32 coreStore[] = {1, OpStore, Session(0), 1, OpEnd};
  EXPECT_EQ(RunConditionScript(SD_Core, &inst_, coreStore, 5, a_.data(), nullptr, 0), 0);
}

// ---------------------------------------------------------------- the table
struct Recorded {
  int slot = -1;
  std::vector<LONG_PTR> args;
};
// Each recorder overwrites this with its slot and arguments, so a check has to follow its call
// directly. A call that reaches no recorder leaves the previous record in place.
Recorded g_last;
// One function per slot number: the number is part of the return value, so 133 tells that the call
// ended in slot 33 of the UI core's table.
template <int N>
LONG_PTR WINAPI Record1(LONG_PTR a) {
  g_last = {N, {a}};
  return 100 + N;
}
template <int N>
LONG_PTR WINAPI Record3(LONG_PTR a, LONG_PTR b, LONG_PTR c) {
  g_last = {N, {a, b, c}};
  return 100 + N;
}
template <int N>
LONG_PTR WINAPI Record5(LONG_PTR a, LONG_PTR b, LONG_PTR c, LONG_PTR d, LONG_PTR e) {
  g_last = {N, {a, b, c, d, e}};
  return 100 + N;
}
LONG_PTR WINAPI Record10(LONG_PTR a, LONG_PTR b, LONG_PTR c, LONG_PTR d, LONG_PTR e, LONG_PTR f, LONG_PTR g,
                         LONG_PTR h, LONG_PTR i, LONG_PTR j) {
  g_last = {9, {a, b, c, d, e, f, g, h, i, j}};
  return 109;
}

// The function type is built from the types of the arguments as passed, and the compiler cannot
// compare it with the service behind the slot. Each argument therefore needs the exact type the
// service takes, which is why calls write LONG_PTR(1) or LONG(12) instead of a bare number.
template <typename R, typename... Args>
R CallSlot(int slot, Args... args) {
  return qz::ProcAs<R(WINAPI*)(Args...)>(GetUiServiceTable()->pfn[slot])(args...);
}

TEST(ServiceTable, SlotsForwardToTheUiCoresTable) {
  const UiServiceTable* t = GetUiServiceTable();
  for (int i = 0; i < kUiServiceTableSlots; ++i) EXPECT_NE(t->pfn[i], nullptr) << i;
  EXPECT_EQ(t->pfn[0], qz::ProcOf(&GetPrinterSettings));
  EXPECT_EQ(t->pfn[1], qz::ProcOf(&EvaluateScript));
  EXPECT_EQ(t->pfn[48], qz::ProcOf(&GetPrinterIntValue));
  EXPECT_EQ(t->pfn[49], qz::ProcOf(&SetPrinterIntValue));

  UiFuncTable core{};
  core.pfn[9] = qz::ProcOf(&Record10);
  core.pfn[15] = qz::ProcOf(&Record3<15>);
  core.pfn[33] = qz::ProcOf(&Record1<33>);
  core.pfn[31] = qz::ProcOf(&Record5<31>);
  core.pfn[52] = qz::ProcOf(&Record1<52>);
  DriverInstance inst{};
  inst.pUiFuncTable = &core;
  const auto services = reinterpret_cast<LONG_PTR>(t);

  // Slot 50 passes six arguments on after the table and three zeros.
  EXPECT_EQ((CallSlot<LONG_PTR>(50, &inst, LONG_PTR(1), LONG_PTR(2), LONG_PTR(3), LONG_PTR(4), LONG_PTR(5),
                                LONG_PTR(6), LONG_PTR(7), LONG_PTR(8), LONG_PTR(9))),
            109);
  // Seven, eight and nine do not arrive: the service table's address takes the first place, 1 to 6
  // follow and zeros fill the remaining three.
  EXPECT_EQ(g_last.args, (std::vector<LONG_PTR>{services, 1, 2, 3, 4, 5, 6, 0, 0, 0}));
  // Window first, instance second.
  HWND hwnd = reinterpret_cast<HWND>(ULONG_PTR(0x77));
  // The instance serves to find the core's table and is not passed on, so three arguments arrive.
  // The result 115 is 100 + 15: numbers differ between the tables, and service slot 52 ends in
  // core slot 15.
  EXPECT_EQ((CallSlot<LONG_PTR>(52, hwnd, &inst, LONG_PTR(0x8230), LONG_PTR(1))), 115);
  EXPECT_EQ(g_last.args, (std::vector<LONG_PTR>{0x77, 0x8230, 1}));
  EXPECT_EQ((CallSlot<LONG_PTR>(99, &inst, LONG_PTR(5))), 133);
  EXPECT_EQ(g_last.args, (std::vector<LONG_PTR>{5}));
  EXPECT_EQ((CallSlot<LONG_PTR>(97, &inst, LONG_PTR(1), LONG_PTR(2), LONG_PTR(3), LONG_PTR(4))), 131);
  EXPECT_EQ(g_last.args, (std::vector<LONG_PTR>{services, 1, 2, 3, 4}));
  EXPECT_EQ((CallSlot<LONG_PTR>(115, hwnd, &inst)), 152);
  // An empty slot of the UI core answers 0.
  EXPECT_EQ((CallSlot<LONG_PTR>(100, &inst, LONG_PTR(5))), 0);
}

LONG g_sinkCalls = 0;
LONG WINAPI Sink(void* context, ControlEvent* event, UiSession* session) {
  ++g_sinkCalls;
  return context == session && event != nullptr ? 7 : -1;
}

TEST(ServiceTable, SessionFields) {
  UiSession s{};
  ControlEvent* event = reinterpret_cast<ControlEvent*>(&s);
  EXPECT_EQ((CallSlot<LONG>(56, &s, static_cast<void*>(&s), event)), 0);
  EXPECT_EQ(g_sinkCalls, 0);
  s.pfnEventSink = Sink;
  EXPECT_EQ((CallSlot<LONG>(56, &s, static_cast<void*>(&s), event)), 7);
  EXPECT_EQ(g_sinkCalls, 1);

  // Update nesting stops at 0.
  CallSlot<void>(85, &s, FALSE);
  CallSlot<void>(85, &s, FALSE);
  // Without the floor the count would stand at -2 and the two TRUE calls below would bring it to
  // 0, so slot 93 would answer 0 instead of 1.
  EXPECT_EQ(s.lUpdateNesting, 0);
  EXPECT_EQ(CallSlot<LONG>(93, &s), 0);
  CallSlot<void>(85, &s, TRUE);
  CallSlot<void>(85, &s, TRUE);
  EXPECT_EQ(CallSlot<LONG>(93, &s), 1);
  CallSlot<void>(85, &s, FALSE);
  CallSlot<void>(85, &s, FALSE);
  EXPECT_EQ(CallSlot<LONG>(93, &s), 0);

  for (auto [cp, rtl] : {std::pair{1252u, 0}, {1255u, 1}, {1256u, 1}, {932u, 0}}) {
    s.uCodePage = cp;
    EXPECT_EQ(CallSlot<LONG>(112, &s), rtl) << cp;
  }
  EXPECT_EQ(CallSlot<LONG>(96, &s), 1);
  s.fDeviceSheetFilter = TRUE;
  EXPECT_EQ(CallSlot<LONG>(96, &s), 0);
  CallSlot<void>(114, &s, LONG(12));
  EXPECT_EQ(CallSlot<LONG>(113, &s), 12);
  EXPECT_EQ((CallSlot<LONG>(58, &s, LPARAM(0), TRUE)), 0);
  EXPECT_EQ(CallSlot<LONG>(89, &s), 0);
}

// ---------------------------------------------------------------- printer integers
using PrinterIntegers = qz::test::MachineTest;

TEST_F(PrinterIntegers, SignedRoundTripAndOldTexts) {
  EXPECT_EQ(GetPrinterIntValue(u"P1", u"Popup", 17), 17);
  for (LONG v : {0L, 123L, -5L, 2147483647L, -2147483647L - 1}) {
    ASSERT_TRUE(SetPrinterIntValue(u"P1", u"Popup", v));
    EXPECT_EQ(GetPrinterIntValue(u"P1", u"Popup", 17), v);
  }
  // A connection's name: its backslashes become commas in the key.
  ASSERT_TRUE(SetPrinterIntValue(u"\\\\server\\share", u"Popup", 9));
  EXPECT_EQ(GetPrinterIntValue(u"\\\\server\\share", u"Popup", 0), 9);
  HKEY key = nullptr;
  // Left as they are, the backslashes would be taken as key separators and split the printer's
  // name over several keys; \\server\share is looked for under ,,server,share.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"System\\CurrentControlSet\\control\\Print\\Printers\\,,server,share\\PrinterDriverData", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);

  // Stored text is read leniently: leading zeros drop, a letter between digits is passed over
  // (12a3 gives 123), a space ends the number (7 8 gives 7), too large a number stops at
  // 2147483647, and text without a digit gives the default 3.
  struct Text {
    const char16_t* stored;
    LONG read;
  } texts[] = {{u"0042", 42}, {u"12a3", 123}, {u"-0042", -42}, {u"99999999999", 2147483647}, {u"7 8", 7}, {u"x", 3}};
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            u"System\\CurrentControlSet\\control\\Print\\Printers\\P2\\PrinterDriverData", 0, nullptr,
                            0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  for (const Text& t : texts) {
    const std::u16string s = t.stored;
    RegSetValueExW(k, u"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                   static_cast<DWORD>((s.size() + 1) * 2));
    EXPECT_EQ(GetPrinterIntValue(u"P2", u"V", 3), t.read) << qz::Narrow(s);
  }
  RegCloseKey(k);
}

// ---------------------------------------------------------------- paper and features
using Queries = InstalledPrinter;

typedef LONG(WINAPI* SettingsQuery)(DriverInstance*, BYTE*);
LONG Ask(int slot, DriverInstance* i, std::vector<BYTE>& s) {
  return qz::ProcAs<SettingsQuery>(GetUiServiceTable()->pfn[slot])(i, s.data());
}

TEST_F(Queries, PaperGeometry) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> s = Settings(inst);
  DocumentSettingsBlock* dm = DocumentBlock(s.data());
  struct Row {
    INT32 paper, orientation;
    // Lengths are in units of 1/300 inch: Letter's 8.5 by 11 inches give 2550 by 3300. Landscape
    // swaps width and height. Paper -1 and paper 23 both give zero lengths but differ in unit
    // class, 1 against 0.
    LONG top, left, bottom, right, width, height, unitClass, flag;
  } rows[] = {
      {0, 0, 50, 50, 50, 50, 2550, 3300, 2, 0},      // Letter portrait
      {0, 1, 50, 50, 50, 50, 3300, 2550, 2, 0},      // Letter landscape
      {1, 0, 75, 72, 57, 75, 2481, 3507, 1, 0},      // A4
      {22, 0, 53, 50, 53, 50, 1181, 1748, 1, 1},     // Postcard
      {-1, 0, 0, 0, 0, 0, 0, 0, 1, 0},               // no paper
      {23, 0, 0, 0, 0, 0, 0, 0, 0, 0},               // past the table
  };
  for (const Row& r : rows) {
    dm->iPaperSize = r.paper;
    dm->iOrientation = r.orientation;
    const LONG got[] = {Ask(37, inst, s), Ask(38, inst, s), Ask(39, inst, s), Ask(40, inst, s),
                        Ask(41, inst, s), Ask(42, inst, s), Ask(43, inst, s), Ask(22, inst, s)};
    const LONG want[] = {r.top, r.left, r.bottom, r.right, r.width, r.height, r.unitClass, r.flag};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], want[k]) << "paper " << r.paper << " value " << k;
  }
  EXPECT_EQ(Ask(27, inst, s), 900);
  EXPECT_EQ(Ask(30, inst, s), 4500);
  EXPECT_EQ(Ask(33, inst, s), 300);
  EXPECT_EQ(Ask(44, inst, s), 23);
  EXPECT_EQ(Ask(45, inst, s), 2);
  EXPECT_EQ(Ask(35, inst, s), -1);
  // The rotation is the 16-bit field alone.
  dm->wRotation = 90;
  // A read wider than 16 bits would take the padding in and give something other than 90.
  dm->pad638[0] = dm->pad638[1] = 0xFF;
  EXPECT_EQ(Ask(32, inst, s), 90);
  auto allowed = qz::ProcAs<BOOL(WINAPI*)(DriverInstance*, BYTE*, LONG)>(GetUiServiceTable()->pfn[24]);
  EXPECT_EQ(allowed(inst, s.data(), 5), 1);
  EXPECT_EQ(allowed(inst, s.data(), 23), 0);
  auto selector = qz::ProcAs<void*(WINAPI*)(DriverInstance*, LONG)>(GetUiServiceTable()->pfn[2]);
  EXPECT_EQ(selector(inst, 5), nullptr);
  EXPECT_EQ(selector(inst, 0), inst->pDescriptor->pJobStartCommands);
}

TEST_F(Queries, PublicFieldServices) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  std::vector<BYTE> s = Settings(inst);
  auto* dm = reinterpret_cast<DEVMODEW*>(s.data());
  const UiServiceTable* t = GetUiServiceTable();

  auto duplex = qz::ProcAs<BOOL(WINAPI*)(DriverInstance*, DEVMODEW*, LONG*)>(t->pfn[3]);
  // An index becomes the DEVMODE value one above it, 1 to 2 and 2 to 3; an index out of range, 7
  // or -1, falls back to 1, which is DMDUP_SIMPLEX.
  for (auto [index, value] : {std::pair{1L, 2}, {2L, 3}, {7L, 1}, {-1L, 1}}) {
    LONG i = index;
    EXPECT_EQ(duplex(inst, dm, &i), 1);
    EXPECT_EQ(dm->dmDuplex, value) << index;
  }
  // A field that dmFields does not announce is not written: with the bit set, index 1 would have
  // stored 2.
  dm->dmFields &= ~DM_DUPLEX;
  LONG one = 1;
  dm->dmDuplex = 1;
  EXPECT_EQ(duplex(inst, dm, &one), 0);
  EXPECT_EQ(dm->dmDuplex, 1);

  auto copies = qz::ProcAs<BOOL(WINAPI*)(DriverInstance*, DEVMODEW*, LONG*, LONG*)>(t->pfn[4]);
  for (auto [request, stored] : {std::pair{12000L, 9999}, {0L, 1}, {-3L, 1}, {5L, 5}}) {
    LONG r = request, out = 0;
    EXPECT_EQ(copies(inst, dm, &r, &out), 1);
    EXPECT_EQ(dm->dmCopies, stored) << request;
    EXPECT_EQ(out, stored);
  }

  auto list = qz::ProcAs<BOOL(WINAPI*)(DriverInstance*, DEVMODEW*, LONG*, BYTE*)>(t->pfn[5]);
  PrinterBlock(inst, s.data())->szPedestal = 1;
  // The block is laid out as all ids, then all names: three DWORDs take 12 bytes, then three names
  // of 48 bytes, which is 24 characters each. There is room for exactly the capacity given.
  std::vector<BYTE> bins(3 * 4 + 3 * 48, 0);
  LONG capacity = 3;
  EXPECT_EQ(list(inst, dm, &capacity, bins.data()), 1);
  DWORD ids[3];
  std::memcpy(ids, bins.data(), sizeof ids);
  EXPECT_EQ(std::vector<DWORD>(ids, ids + 3), (std::vector<DWORD>{7, 1, 2}));
  const auto* names = reinterpret_cast<const char16_t*>(bins.data() + 12);
  EXPECT_EQ(std::u16string(names), u"Auto Select");
  EXPECT_EQ(std::u16string(names + 24), u"Upper Drawer");
  EXPECT_EQ(std::u16string(names + 48), u"Lower Drawer");
  capacity = 0;
  EXPECT_EQ(list(inst, dm, &capacity, bins.data()), 0);

  auto source = qz::ProcAs<BOOL(WINAPI*)(DriverInstance*, DEVMODEW*, DWORD*, LONG*)>(t->pfn[6]);
  dm->dmFields |= DM_DEFAULTSOURCE;
  dm->dmDefaultSource = 7;
  // A top-level window of another program hears a changed source with the printer's
  // name; a child window is not told.
  static std::vector<std::pair<HWND, std::u16string>> heard;
  // The list is static because a window procedure must be a plain function, and a lambda turns
  // into one only when it captures nothing. Static also means it outlives the test, hence the
  // clear.
  heard.clear();
  WNDCLASSW wc{};
  wc.lpszClassName = u"DevmodeListener";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DEVMODECHANGE) heard.emplace_back(h, reinterpret_cast<const WCHAR*>(l));
    return DefWindowProcW(h, m, w, l);
  };
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND top = CreateWindowExW(0, wc.lpszClassName, u"Listener", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
  HWND child = CreateWindowExW(0, wc.lpszClassName, u"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(child, nullptr);
  DWORD request = 0x8001;
  LONG report[2] = {};
  EXPECT_EQ(source(inst, dm, &request, report), 0);
  EXPECT_EQ(dm->dmDefaultSource, 1);
  EXPECT_TRUE(heard.empty()) << "bit 15 keeps the change quiet";
  request = 2;
  EXPECT_EQ(source(inst, dm, &request, nullptr), 0);
  EXPECT_EQ(dm->dmDefaultSource, 2);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, top);
  EXPECT_EQ(heard[0].second, std::u16string(dm->dmDeviceName));
  EXPECT_FALSE(heard[0].second.empty());
  DestroyWindow(top);
  UnregisterClassW(wc.lpszClassName, nullptr);
  request = 2;
  // 1 means the source was already in force. A change and a refusal both answer 0, so the DEVMODE
  // has to be looked at to tell them apart.
  EXPECT_EQ(source(inst, dm, &request, nullptr), 1);
  // A bin that is not offered (the inserter never is; pedestals need szPedestal != 1).
  for (DWORD bad : {260u, 257u, 999u}) {
    // 257 is refused because szPedestal was set to 1 for the bin list above.
    request = bad;
    EXPECT_EQ(source(inst, dm, &request, nullptr), 0);
    EXPECT_EQ(dm->dmDefaultSource, 2) << bad;
  }
  EXPECT_EQ(report[1], 5);

  auto orientation = qz::ProcAs<LONG(WINAPI*)(DriverInstance*, DEVMODEW*, LONG*)>(t->pfn[7]);
  dm->dmOrientation = 1;
  EXPECT_EQ(orientation(inst, dm, nullptr), 1);
  LONG want = 2;
  // DEVMODE counts orientation from 1 and the private iOrientation from 0, so a request of 2 has
  // to set both, to 2 and 1. A null request reads without changing; 5 is refused with -1 and
  // leaves 2 in place.
  EXPECT_EQ(orientation(inst, dm, &want), 2);
  EXPECT_EQ(DocumentBlock(s.data())->iOrientation, 1);
  want = 5;
  EXPECT_EQ(orientation(inst, dm, &want), -1);
  EXPECT_EQ(dm->dmOrientation, 2);
  dm->dmOrientation = 0;
  EXPECT_EQ(orientation(inst, dm, nullptr), -1);

  auto feature = qz::ProcAs<LONG(WINAPI*)(DriverInstance*, BYTE*, LONG, LONG)>(t->pfn[10]);
  EXPECT_EQ(feature(inst, s.data(), 1001, 33), 33);
}

TEST_F(Queries, AboutModules) {
  DriverInstance* inst = Instance();
  ASSERT_NE(inst, nullptr);
  auto count = qz::ProcAs<LONG(WINAPI*)(DriverInstance*)>(GetUiServiceTable()->pfn[13]);
  auto slot = qz::ProcAs<LONG(WINAPI*)(DriverInstance*, LONG)>(GetUiServiceTable()->pfn[14]);
  // Positions run from 0 to n - 1; n itself gives -1. The check for a count above 0 keeps the loop
  // below from passing without a turn.
  const LONG n = count(inst);
  ASSERT_GT(n, 0);
  EXPECT_EQ(slot(inst, n), -1);
  for (LONG p = 0; p < n; ++p) EXPECT_NE(slot(inst, p), MS_PropertySheet);
}

}  // namespace
