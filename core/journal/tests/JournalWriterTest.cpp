// The journal writer on a real printer of the stand-in spooler, its error latch, the
// object tables, the byte builder, the bitmap-size table and the integer helpers.
#include <gtest/gtest.h>

#include <qz/spooler.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DrvHeap.h"
#include "JournalWriter.h"
#include "TempRoot.h"

namespace journal {
namespace {

using Bytes = std::vector<BYTE>;

// Each test gets a zeroed writer state bound to an open document on a printer registered for it,
// so what the writer sends can be read back as a file from the port. A test drives the writer
// through state_, checks its counters directly, and calls Job() to compare the bytes that really
// arrived. Setup starts the driver heap first, and teardown frees the writer before it counts live
// blocks, so a test that leaks a heap block fails there.
class JournalWriterTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    DrvHeapInit();
    qz::PrinterSetup setup;
    setup.printerName = u"Journal Printer";
    setup.driverName = setup.modelName = u"Test Model PS";
    setup.portName = u"JOURNAL:";
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Journal Printer"), &printer_, &defaults));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"journal"), nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<BYTE*>(&doc)), 0u);
    state_ = std::make_unique<JournalWriterState>();
    std::memset(state_.get(), 0, sizeof(JournalWriterState));
    state_->hPrinter = printer_;
  }
  // The injected failures are reset before the document is ended, so that a test which armed more
  // than it used does not disturb the closing calls.
  void TearDown() override {
    FreeJournalWriter(state_.get());
    qz::FailNextPrinterWrites(0);
    EndDocPrinter(printer_);
    ClosePrinter(printer_);
    DrvHeapStats stats;
    DrvHeapGetStats(&stats);
    EXPECT_EQ(stats.cLiveBlocks, 0u);
    DrvHeapDestroy();
  }
  // What reached the port since the last look: the job is ended (the spooler delivers
  // it then) and a new one started.
  Bytes Job() {
    FlushJournalBuffer(state_.get());
    EndDocPrinter(printer_);
    const std::string s = qz::test::ReadHostFile(qz::PortOutputPath(u"JOURNAL:"));
    // The port's output is read whole each time and seen_ marks where the last look stopped. The
    // min keeps the start iterator in range should the file be shorter than that, and the result
    // is then empty.
    Bytes added(s.begin() + std::min(seen_, s.size()), s.end());
    seen_ = s.size();
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"journal"), nullptr, nullptr};
    StartDocPrinterW(printer_, 1, reinterpret_cast<BYTE*>(&doc));
    return added;
  }
  size_t seen_ = 0;
  HANDLE printer_ = nullptr;
  std::unique_ptr<JournalWriterState> state_;
};

Bytes Pattern(size_t n, BYTE seed) {
  Bytes b(n);
  // The cast wraps at 256: with seed 8, byte 0 is 8, byte 1 is 39 and byte 8 is 0. As 31 is odd,
  // values repeat only after 256 bytes, so lost or moved pieces show up in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = BYTE(i * 31 + seed);
  return b;
}

TEST_F(JournalWriterTest, BufferedAndDirectWritesKeepOrderAndCount) {
  JournalWriterState* s = state_.get();
  // The sizes sit on either side of the limit: 16384 bytes still fit the buffer, 16385 do not.
  const Bytes a = Pattern(16384, 1), b = Pattern(16385, 2), c = Pattern(10, 3);
  ASSERT_EQ(WriteJournalBytes(s, a.data(), DWORD(a.size())), 0u);
  EXPECT_EQ(s->cbFill, 16384u);  // exactly a buffer's worth stays buffered
  EXPECT_EQ(s->cbWritten, 16384u);
  ASSERT_EQ(WriteJournalBytes(s, b.data(), DWORD(b.size())), 0u);
  EXPECT_EQ(s->cbFill, 0u);  // flushed, then written directly
  EXPECT_EQ(s->cbWritten, 16384u + 16385u);
  ASSERT_EQ(WriteJournalOpcode(s, 7), 0u);
  ASSERT_EQ(WriteJournalBytes(s, c.data(), DWORD(c.size())), 0u);
  EXPECT_EQ(WriteJournalBytes(s, nullptr, 5), 0u);
  EXPECT_EQ(WriteJournalBytes(s, c.data(), 0), 0u);
  // The last 11 are one opcode byte and ten of data; the null pointer and the zero length add
  // nothing.
  EXPECT_EQ(s->cbWritten, 16384u + 16385u + 11u);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.push_back(7);
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(Job(), want);
}

TEST_F(JournalWriterTest, ShortWritesAreContinued) {
  JournalWriterState* s = state_.get();
  const Bytes a = Pattern(20000, 4);
  qz::ShortenNextPrinterWrites(5, 1000);
  ASSERT_EQ(WriteJournalBytes(s, a.data(), DWORD(a.size())), 0u);
  EXPECT_EQ(Job(), a);  // nothing lost to the short writes
}

TEST_F(JournalWriterTest, AFailedWriteLatches) {
  JournalWriterState* s = state_.get();
  const Bytes a = Pattern(20000, 4);
  // One failure only is armed, so the refusals further down come from the latch and not from the
  // printer. At 20000 bytes the write exceeds the buffer and meets the failure within the call.
  qz::FailNextPrinterWrites(1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(WriteJournalBytes(s, a.data(), DWORD(a.size())), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  const DWORD counted = s->cbWritten;
  // Every later write is skipped and answers the latched error.
  EXPECT_EQ(WriteJournalBytes(s, a.data(), 10), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(WriteJournalOpcode(s, 5), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  // Flushing answers 0 even with an error latched, so its result alone does not tell that the
  // journal arrived.
  EXPECT_EQ(FlushJournalBuffer(s), 0u);
  EXPECT_EQ(s->cbWritten, counted);
  EXPECT_TRUE(Job().empty());
}

TEST_F(JournalWriterTest, FileModeWithoutAFileLatchesCancelled) {
  JournalWriterState* s = state_.get();
  s->fFileMode = 1;
  const Bytes a = Pattern(20000, 5);
  EXPECT_EQ(WriteJournalBytes(s, a.data(), DWORD(a.size())), DWORD(ERROR_PRINT_CANCELLED));
  EXPECT_TRUE(Job().empty());
}

TEST_F(JournalWriterTest, MemoryModeCollectsWithoutCounting) {
  JournalWriterState* s = state_.get();
  s->fMemoryMode = 1;
  const Bytes a = Pattern(100, 6), b = Pattern(5000, 7);
  ASSERT_EQ(WriteJournalBytes(s, a.data(), 100), 0u);
  ASSERT_EQ(WriteJournalBytes(s, b.data(), 5000), 0u);
  // Bytes kept in memory show in cbMemory alone; cbWritten stays as it was.
  EXPECT_EQ(s->cbWritten, 0u);
  ASSERT_EQ(s->cbMemory, 5100u);
  EXPECT_EQ(0, std::memcmp(s->pMemory, a.data(), 100));
  EXPECT_EQ(0, std::memcmp(s->pMemory + 100, b.data(), 5000));
}

TEST_F(JournalWriterTest, OpcodesOpenAPageOnceTheHeaderIsWritten) {
  struct Owner {
    BOOL header = TRUE, open = FALSE;
    int opened = 0;
  } owner;
  JournalWriterState* s = state_.get();
  s->pOwner = &owner;
  // Captureless lambdas convert to plain function pointers, so all they know of the test comes
  // through pOwner.
  s->pfnHeaderWritten = [](void* o) { return static_cast<Owner*>(o)->header; };
  s->pfnPageOpen = [](void* o) { return static_cast<Owner*>(o)->open; };
  s->pfnOpenPageNode = [](void* o) -> DWORD {
    auto* w = static_cast<Owner*>(o);
    ++w->opened;
    w->open = TRUE;
    return 0;
  };
  ASSERT_EQ(WriteJournalOpcode(s, 3), 0u);  // tail records open nothing
  EXPECT_EQ(owner.opened, 0);
  ASSERT_EQ(WriteJournalOpcode(s, 30), 0u);
  ASSERT_EQ(WriteJournalOpcode(s, 5), 0u);
  // The callback sets open, so of the two opcodes only one opens a page.
  EXPECT_EQ(owner.opened, 1);
}

TEST_F(JournalWriterTest, ObjectTablesCompareOnlyTheNewestClipOfAKey) {
  JournalWriterState* s = state_.get();
  const ClipShape first{100, {0, 0, 10, 10}, 1}, second{200, {0, 0, 20, 20}, 1};
  AddObjectEntry(s, 7, &first, OTK_Clips);
  EXPECT_EQ(LookupObjectValue(s, 7, &first, OTK_Clips), 100u);
  AddObjectEntry(s, 7, &second, OTK_Clips);
  EXPECT_EQ(LookupObjectValue(s, 7, &second, OTK_Clips), 200u);
  EXPECT_EQ(LookupObjectValue(s, 7, &first, OTK_Clips), 0u);  // older entries are not tried

  const DWORD fontId = 1234, code = 4097;
  AddObjectEntry(s, 55, &fontId, OTK_Fonts);
  AddObjectEntry(s, 2, &code, OTK_EscapeAnswers);  // key: the code; value: the answer
  EXPECT_EQ(LookupObjectValue(s, 55, nullptr, OTK_Fonts), 1234u);
  // A key exactly one table length away would share a bucket under a modulo hash, so this checks
  // that the key itself is compared.
  EXPECT_EQ(LookupObjectValue(s, 55 + kObjectTableBuckets, nullptr, OTK_Fonts), 0u);
  // This table is searched by what the added pointer held, 4097, and answers the key argument it
  // was added under, 2.
  EXPECT_EQ(LookupObjectValue(s, 4097, nullptr, OTK_EscapeAnswers), 2u);
  FreeObjectTables(s);
  EXPECT_EQ(LookupObjectValue(s, 55, nullptr, OTK_Fonts), 0u);
}

TEST_F(JournalWriterTest, ByteBuilderGrowsFromItsScratchAreaAndPatchesItsMark) {
  JournalWriterState* s = state_.get();
  JournalByteBuilder b;
  InitByteBuilder(s, &b);
  // Four bytes are held at the front for a length known only once the body is in; patching them
  // later leaves the total at 4 + 4092 = 4096.
  ReserveBuilderBytes(&b, 4, 0);
  const Bytes body = Pattern(4092, 8);
  AppendToBuilder(&b, body.data(), DWORD(body.size()));  // exactly the scratch capacity: grows
  EXPECT_EQ(b.fOwned, 1u);
  EXPECT_EQ(b.cbCapacity, 8192u);
  const DWORD size = 4092;
  PatchBuilderMark(&b, &size, 4);
  EXPECT_EQ(BuilderLength(&b), 4096u);
  EmitByteBuilder(&b, s, TRUE);
  const Bytes job = Job();
  ASSERT_EQ(job.size(), 4096u);
  EXPECT_EQ(0, std::memcmp(job.data(), &size, 4));
  EXPECT_EQ(0, std::memcmp(job.data() + 4, body.data(), body.size()));
}

TEST_F(JournalWriterTest, BitmapSizeTableGrowsBy1024ThenDoubles) {
  JournalWriterState* s = state_.get();
  for (DWORD i = 0; i < 3000; ++i) ASSERT_EQ(AppendBitmapSize(s, i * 3), 0u);
  EXPECT_EQ(BitmapSizeCount(s), 3000u);
  // Capacity goes 1024, 2048, 4096, the first step that holds 3000 entries.
  EXPECT_EQ(s->cBitmapCapacity, 4096u);
  EXPECT_EQ(s->pBitmapSizes[2999], 8997u);
}

TEST(JournalArithmetic, IntegerSqrtRounds) {
  // Roots go to the nearest integer: 2 (1.41) gives 1, 3 (1.73) gives 2. The largest 32-bit value
  // rounds up to 65536, which no longer fits 16 bits.
  const std::pair<ULONGLONG, DWORD> roots[] = {{0, 0}, {2, 1}, {3, 2}, {8, 3}, {13, 4}, {16, 4}, {0xFFFFFFFFull, 65536}};
  for (auto [a, r] : roots) EXPECT_EQ(IntegerSqrt(a), r) << a;
}

TEST(JournalArithmetic, IntegerHypotDoesNotOverflow) {
  EXPECT_EQ(IntegerHypot(3, 4), 5u);
  EXPECT_EQ(IntegerHypot(60000, 80000), 100000u);  // squares beyond 32 bits
  // The magnitude of INT32_MIN has no signed 32-bit form, so the result has to be unsigned.
  EXPECT_EQ(IntegerHypot(INT32_MIN, 0), 2147483648u);
}

}  // namespace
}  // namespace journal
