// The output path below the writer: the filter chain with its device node, encoder
// nodes and the compressed section; the spool record stream; the spool plug-in
// bridge with test hooks and the real spool hook; WritePrinter failures.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "PdevTestSupport.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SpoolPlugin.h"
#include "SpoolStream.h"

using coretest::Captured;
using coretest::PdevTest;

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Each run of 26 holds all the letters, and the next run is shifted by one: index 0 is 'a', 1 is
  // 'h', 26 is 'b'. The text repeats after 676 bytes, which does not divide 4096, so a lost or
  // swapped slice shows.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// The 12 bytes in front of a record. The length covers the payload and not the header itself.
std::string Header(DWORD command, DWORD length) {
  const SpoolRecordHeader h{command, length, kSpoolRecordMagic};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Writes straight into the settings block at the place the id resolves to. The output code reads
// settings when a section begins, so this has to come before that call.
void SetSetting(PsPdev* pdev, int32_t id, INT32 value) {
  const DWORD at = ResolveSettingOffset(GetSettingLocation(id), kPrinterBlockOffset, kSessionBlockOffset);
  std::memcpy(pdev->pSettings + at, &value, 4);
}

// The bytes a spool stream sends, with a test hook standing in as the sink.
class HookedTest : public PdevTest {
 protected:
  PsPdev* EnableWithHook(const char16_t* name) {
    // The hook name must be in place before Enable, because the choice of record mode is made
    // there.
    SetHookName(name);
    state_ = HookState(name);
    PsPdev* pdev = Enable();
    if (pdev == nullptr) return nullptr;
    EXPECT_EQ(pdev->output.spool.fRecordMode, 1u) << "a named hook and the model's record-mode script";
    // Loads the hook and starts its document, so on return the hook has already noted one start
    // call. A failure is reported but the PDEV is still returned; null means that Enable failed.
    EXPECT_TRUE(StartJobOutput(pdev, 7));
    return pdev;
  }
  // What the hook saw, and the switches that make it misbehave. Its calls string gets a letter per
  // entry: S for document start, P and E for page start and end, D for document end, C for close.
  TestHookState* state_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- the chain
TEST_F(PdevTest, DeviceNodeBuffersAndSendsIn4096ByteSlices) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  qz::ShortenNextPrinterWrites(0, 0);
  // Right after Enable the head of the chain is the device node, so its state can be read from
  // there. With an encoder pushed, the head would be a different node.
  auto* st = static_cast<DeviceFilterState*>(pdev->output.pFilterChain->pState);
  const std::string a = Pattern(4096);
  ASSERT_TRUE(WriteOutputChain(pdev, reinterpret_cast<const BYTE*>(a.data()), 4096));
  EXPECT_EQ(st->cbCount, 4096u) << "exactly a buffer stays held";
  // The full buffer is sent when the next byte finds no room, which leaves that one byte held.
  ASSERT_TRUE(WriteOutputChain(pdev, reinterpret_cast<const BYTE*>("!"), 1));
  EXPECT_EQ(st->cbCount, 1u);
  // 100 held, 10000 more: 4096 (the 100 and 3996), 4096 straight, 1908 kept.
  const std::string b = Pattern(99), c = Pattern(10000);
  ASSERT_TRUE(WriteOutputChain(pdev, reinterpret_cast<const BYTE*>(b.data()), 99));
  ASSERT_TRUE(WriteOutputChain(pdev, reinterpret_cast<const BYTE*>(c.data()), 10000));
  // The byte already held and the 99 make 100. With the 10000 that is 10100, less two slices of
  // 4096, so 1908 remain.
  EXPECT_EQ(st->cbCount, 1908u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st->abBuffer), 1908), c.substr(10000 - 1908));
  // Without a flush the last 1908 bytes would still be in the node and missing at the port.
  ASSERT_TRUE(FlushOutputChannel(pdev));
  EXPECT_EQ(st->cbCount, 0u);
  EXPECT_EQ(PortBytes(), a + "!" + b + c) << "without record mode the spooler gets exactly the bytes";
}

TEST_F(PdevTest, PushOfAnUnknownKindChangesNothing) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  OutputFilter* head = pdev->output.pFilterChain;
  // The whole word has to match a kind. 256 and 0x1001 would pass for 0 and 1 if the upper byte
  // were ignored.
  for (WORD kind : {WORD(3), WORD(256), WORD(0x1000 | 1), WORD(0xFFFF)}) {
    OutputFilter* previous = nullptr;
    EXPECT_FALSE(PushOutputFilter(pdev, kind, nullptr, &previous)) << kind;
    // The old head is handed back even when the push is refused, so a caller can pop back to it
    // without checking first.
    EXPECT_EQ(previous, head);
    EXPECT_EQ(pdev->output.pFilterChain, head);
  }
  // A pass-through node needs its target; a DCT node its parameters.
  OutputFilter* previous = nullptr;
  EXPECT_FALSE(PushOutputFilter(pdev, FILTER_PASSTHROUGH, nullptr, &previous));
  EXPECT_FALSE(PushOutputFilter(pdev, FILTER_DCT, nullptr, &previous));
  // Out of memory: refused, chain unchanged, nothing left allocated.
  DrvHeapStats before, after;
  DrvHeapGetStats(&before);
  // A push makes two allocations, the node and its state. Failing the second is the harder case,
  // because the node already allocated has to be released again.
  for (int n = 0; n < 2; ++n) {
    DrvHeapFailAllocationAfter(n);
    EXPECT_FALSE(PushOutputFilter(pdev, FILTER_ASCII85, nullptr, &previous)) << n;
    // Turns the forced failure off again; left on, it could hit an unrelated allocation.
    DrvHeapFailAllocationAfter(-1);
    EXPECT_EQ(pdev->output.pFilterChain, head);
  }
  DrvHeapGetStats(&after);
  EXPECT_EQ(after.cLiveBlocks, before.cLiveBlocks);
  PopOutputFilters(pdev, pdev->output.pFilterChain);  // popping to the head does nothing
  EXPECT_EQ(pdev->output.pFilterChain, head);
}

TEST_F(PdevTest, EncoderNodesStackAndCloseWithTheirEndMarkers) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  OutputFilter *base = nullptr, *ignored = nullptr;
  // Nodes are pushed from the output end upwards. Hex goes first and so lies below Flate: text is
  // compressed, then written as hex digits, which is the order the decoding below undoes.
  ASSERT_TRUE(PushOutputFilter(pdev, FILTER_ASCIIHEX, nullptr, &base));
  ASSERT_TRUE(PushOutputFilter(pdev, FILTER_FLATE, nullptr, &ignored));
  const std::string text = Pattern(20000);
  ASSERT_TRUE(WriteOutputChain(pdev, reinterpret_cast<const BYTE*>(text.data()), 20000));
  // Closing runs from the top down. Flate has to finish first, since its last bytes still pass
  // through the hex node, which adds its '>' after them.
  PopOutputFilters(pdev, base);
  EXPECT_EQ(pdev->output.pFilterChain, base);
  // Hex of a zlib stream, ended by '>'.
  std::string hex = out.text();
  ASSERT_FALSE(hex.empty());
  EXPECT_EQ(hex.back(), '>');
  std::string packed;
  // Skips anything that is not a hex digit, such as line breaks, and takes digits in pairs. The
  // inner step and the loop's own step together move past both digits, and the bound leaves out
  // the closing '>'.
  for (size_t i = 0; i + 1 < hex.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) continue;
    packed += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ++i;
  }
  // Larger than the 20000 bytes expected, so surplus output would show as a wrong length. On
  // return n holds the true size.
  std::string plain(30000, '\0');
  uLongf n = plain.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                       packed.size()),
            Z_OK);
  plain.resize(n);
  EXPECT_EQ(plain, text);
}

TEST_F(PdevTest, CompressedSectionDecodeLinesAndProtocols) {
  struct Case {
    // fLZW picks the compression: 0 none, 1 LZW, 2 Flate. Protocol 1 adds ASCII85 around it, 0
    // sends the compressed bytes as they are, and 2 opens no section.
    INT32 lzw, protocol;
    const char* opening;
    int pushed;
  } cases[] = {
      {2, 1, "\ncurrentfile /ASCII85Decode filter /FlateDecode filter cvx exec\n", 2},
      {1, 0, "\ncurrentfile /LZWDecode filter cvx exec\n", 1},
      {2, 2, "", 0},  // TBCP: nothing
      {0, 1, "", 0},  // no compression
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fLZW " << c.lzw << " protocol " << c.protocol);
    PsPdev* pdev = Enable();
    ASSERT_NE(pdev, nullptr);
    {
    // The capture lives in a block of its own so that it ends before Disable takes the PDEV away.
    Captured out(pdev);
    OutputFilter* head = pdev->output.pFilterChain;
    SetSetting(pdev, SID_fLZW, c.lzw);
    SetSetting(pdev, SID_fOutputProtocol, c.protocol);
    // Leaves out the data comments of a structured job, so the opening text is the decoding line
    // alone.
    SetSetting(pdev, SID_fDSC, 0);
    pdev->output.fCompressedSectionSwitch = 1;
    BeginCompressedSection(pdev);
    // The decoding line has to arrive in plain text, ahead of the encoded data, because the
    // interpreter needs it to read what follows.
    EXPECT_EQ(out.text(), c.opening);
    int depth = 0;
    // Counts the nodes above the old head: 2 for ASCII85 with Flate, 1 for LZW alone, 0 when no
    // section was opened.
    for (OutputFilter* f = pdev->output.pFilterChain; f != head; f = f->next) ++depth;
    EXPECT_EQ(depth, c.pushed);
    BeginCompressedSection(pdev);  // a second one while open does nothing
    int again = 0;
    for (OutputFilter* f = pdev->output.pFilterChain; f != head; f = f->next) ++again;
    EXPECT_EQ(again, depth);
    PsWriteString(pdev, "0 0 moveto\n", kDataKindDriver);
    // Pops back to the old head, which makes the encoders write what they still hold and their end
    // markers. It must also be harmless when nothing was opened.
    EndCompressedSection(pdev);
    EXPECT_EQ(pdev->output.pFilterChain, head);
    EXPECT_EQ(pdev->output.fFilterSection, 0u);
    if (c.pushed == 0) {
      EXPECT_EQ(out.text(), "0 0 moveto\n");
    }
    if (c.protocol == 1 && c.pushed) {
      // The ASCII85 end marker followed by a line break, so the next PostScript line starts
      // cleanly.
      EXPECT_EQ(out.text().substr(out.text().size() - 3), "~>\n");
    }
    }
    Disable(pdev);
  }
}

// A structured job declares its compressed sections: the decoding line and the data
// go behind a "%%BeginData:" line whose count ends at "%%EndData".
TEST_F(PdevTest, ACompressedSectionOfAStructuredJobIsCountedData) {
  struct Case {
    INT32 lzw, protocol;
    const char* decode;
    const char* type;
  } cases[] = {
      {1, 0, "currentfile /LZWDecode filter cvx exec\n", "Binary"},
      {2, 1, "currentfile /ASCII85Decode filter /FlateDecode filter cvx exec\n", "ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decode);
    PsPdev* pdev = Enable();
    ASSERT_NE(pdev, nullptr);
    {
      Captured out(pdev);
      OutputFilter* head = pdev->output.pFilterChain;
      SetSetting(pdev, SID_fLZW, c.lzw);
      SetSetting(pdev, SID_fOutputProtocol, c.protocol);
      SetSetting(pdev, SID_fDSC, 1);
      pdev->output.fCompressedSectionSwitch = 1;
      BeginCompressedSection(pdev);
      // 200 lines of 31 bytes make 6200 bytes. The count stands in front of the data, so the
      // section has to be collected and measured before any of it can be written.
      for (int i = 0; i < 200; ++i) PsWriteString(pdev, "0 0 moveto 10 10 lineto stroke\n", kDataKindDriver);
      EndCompressedSection(pdev);
      EXPECT_EQ(pdev->output.pFilterChain, head);
      // The collector is gone once the section has ended; left in place, it would take in the
      // output that follows.
      EXPECT_EQ(pdev->dsc.pCountedData, nullptr);
      const std::string text = out.text();
      const std::string line = std::string("\n%%BeginData: ");
      ASSERT_EQ(text.compare(0, line.size(), line), 0) << text.substr(0, 80);
      unsigned long long n = 0;
      char type[16] = {};
      ASSERT_EQ(std::sscanf(text.c_str() + line.size(), "%llu %15s Bytes", &n, type), 2);
      EXPECT_STREQ(type, c.type);
      // The search starts at 1 to pass over the line break that opens the text. The data begins
      // right after the line with the count.
      const size_t data = text.find('\n', 1) + 1;
      EXPECT_EQ(text.compare(data, std::strlen(c.decode), c.decode), 0);
      // The count takes in the decoding line as well as the encoded bytes, so exactly n bytes on,
      // the end comment must begin.
      EXPECT_EQ(text.substr(data + n), "%%EndData\n");
    }
    Disable(pdev);
  }
}

TEST_F(PdevTest, AFailedPushWritesNoDecodeText) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  OutputFilter* head = pdev->output.pFilterChain;
  SetSetting(pdev, SID_fLZW, 1);
  SetSetting(pdev, SID_fOutputProtocol, 1);
  SetSetting(pdev, SID_fDSC, 0);  // the encoder nodes alone, no data collector below them
  pdev->output.fCompressedSectionSwitch = 1;
  for (int n = 0; n < 4; ++n) {
    DrvHeapFailAllocationAfter(n);  // the ASCII85 node, its state, the LZW node, its state
    BeginCompressedSection(pdev);
    DrvHeapFailAllocationAfter(-1);
    // The line may be written only when both nodes are in place. Otherwise the interpreter would
    // try to decode plain text.
    EXPECT_EQ(out.text(), "") << n;
    // When the LZW node fails, at 2 and 3, the ASCII85 node is already on the chain and has to be
    // taken off again.
    EXPECT_EQ(pdev->output.pFilterChain, head) << n;
    // The section counts as not open, which also lets the next round of the loop try again.
    EXPECT_EQ(pdev->output.fFilterSection, 0u) << n;
  }
}

// ---------------------------------------------------------------- the spool stream
TEST_F(HookedTest, RecordsThroughAHookIncludingOneLargerThanTheBuffer) {
  PsPdev* pdev = EnableWithHook(u"QzTestSpoolHook.DLL");
  ASSERT_NE(pdev, nullptr);
  ASSERT_NE(state_, nullptr);
  EXPECT_EQ(state_->calls, "S");
  // A redirect name of 10 characters: {19, 22} and 22 bytes.
  ASSERT_TRUE(SetRedirectName(pdev, u"0123456789", 64));
  // The sent mark is cleared so that the first call writes the record; the second then finds it
  // set and writes nothing more.
  pdev->output.fRedirectSent = 0;
  ASSERT_TRUE(SendRedirectOnce(pdev));
  EXPECT_TRUE(SendRedirectOnce(pdev));  // once per job
  ASSERT_TRUE(PsWrite(pdev, "small", 5, kDataKindDriver));
  const std::string big = Pattern(40000);
  ASSERT_TRUE(PsWrite(pdev, big.data(), 40000, kDataKindDriver));
  ASSERT_TRUE(FlushOutputChannel(pdev));
  // 22 bytes are ten characters of two bytes plus the terminating zero, which belongs to the
  // payload.
  const std::string name(reinterpret_cast<const char*>(u"0123456789"), 22);
  // The device node passes the 40005 bytes on: 4096 through the buffer, then slices
  // of 4096 straight, each its own data record or appended to the current one.
  const std::string& got = state_->bytes;
  ASSERT_GE(got.size(), 36u + 22);
  // The stream's buffer starts out with a data record. If a named record comes before any data,
  // that one stays in front with length 0, and a reader of the stream has to accept it.
  EXPECT_EQ(got.substr(0, 12), Header(SPLCMD_DATA, 0));
  EXPECT_EQ(got.substr(12, 12), Header(SPLCMD_REDIRECT_OUTPUT, 22));
  EXPECT_EQ(got.substr(24, 22), name);
  // Parse the rest: data records whose payloads make up the written bytes.
  std::string data;
  // Past the two headers of 12 bytes and the name of 22.
  size_t pos = 46;
  while (pos < got.size()) {
    // The bounds are asserted before the reads, so a damaged length stops the test and does not
    // run past the string.
    ASSERT_LE(pos + 12, got.size());
    SpoolRecordHeader h;
    std::memcpy(&h, got.data() + pos, 12);
    ASSERT_EQ(h.magic, kSpoolRecordMagic);
    ASSERT_EQ(h.command, static_cast<DWORD>(SPLCMD_DATA));
    ASSERT_LE(pos + 12 + h.length, got.size());
    data.append(got, pos + 12, h.length);
    pos += 12 + h.length;
  }
  EXPECT_EQ(data, "small" + big);

  // A data write larger than the buffer goes straight to the hook behind its own
  // header, after what the buffer held.
  state_->bytes.clear();
  // These three bytes are merely buffered. They must come out before the large write that bypasses
  // the buffer, or the job's order would change.
  ASSERT_EQ(WriteSpoolData(pdev, 3, reinterpret_cast<const BYTE*>("abc")), 3u);
  ASSERT_EQ(WriteSpoolData(pdev, 40000, reinterpret_cast<const BYTE*>(big.data())), 40000u);
  EXPECT_EQ(state_->bytes, Header(SPLCMD_DATA, 3) + "abc" + Header(SPLCMD_DATA, 40000) + big);

  // A named record whose payload cannot fit the buffer is refused, never copied
  // past its end; the stream goes on.
  state_->bytes.clear();
  const std::string huge(kSpoolBufferCapacity, 'n');
  // The buffer must also hold headers, so a payload as large as the whole capacity cannot fit. The
  // limit is kSpoolMaxNamedPayload, which the next write meets exactly.
  EXPECT_EQ(WriteSpoolRecord(pdev, SPLCMD_PLAY_NAMED_FILE, kSpoolBufferCapacity, huge.data()), 0u);
  const std::string fits(kSpoolMaxNamedPayload, 'f');
  EXPECT_EQ(WriteSpoolRecord(pdev, SPLCMD_COPY_NAMED_FILE, kSpoolMaxNamedPayload, fits.data()), kSpoolMaxNamedPayload);
  EXPECT_EQ(WriteSpoolRecord(pdev, 25, 9, nullptr), 0u);  // header only
  ASSERT_TRUE(FlushSpoolBuffer(pdev));
  EXPECT_EQ(state_->bytes, Header(SPLCMD_DATA, 0) + Header(SPLCMD_COPY_NAMED_FILE, kSpoolMaxNamedPayload) + fits +
                               Header(25, 9));

  // FALSE ends the document normally, which the hook notes as D. Its close comes later, when the
  // PDEV is disabled.
  EndSpoolPlugin(pdev->output.pSpoolPlugin, FALSE);
  EXPECT_EQ(state_->calls.back(), 'D');
  Disable(pdev);
  EXPECT_EQ(state_->calls.back(), 'C');
}

TEST_F(HookedTest, AShortHookWriteIsContinued) {
  PsPdev* pdev = EnableWithHook(u"QzTestSpoolHook.DLL");
  ASSERT_TRUE(pdev && state_);
  // The hook accepts five bytes and reports that. The sender has to go on from the sixth: starting
  // over would repeat "01234", and stopping would lose the rest.
  state_->shortWrite = 5;
  ASSERT_TRUE(SendToSpooler(pdev, reinterpret_cast<const BYTE*>("0123456789abc"), 13));
  EXPECT_EQ(state_->bytes, "0123456789abc");  // continued until complete
}

TEST_F(HookedTest, AFailingHookWriteFailsTheJob) {
  PsPdev* pdev = EnableWithHook(u"QzTestSpoolHook.DLL");
  ASSERT_TRUE(pdev && state_);
  state_->failWrites = 1;
  // SendToSpooler skips the device node's buffer, so the failure shows in this call and not at a
  // later flush.
  EXPECT_FALSE(SendToSpooler(pdev, reinterpret_cast<const BYTE*>("x"), 1));
  EXPECT_TRUE(IsJobAborted(pdev)) << "a failed write fails the job";
  EXPECT_EQ(PsWrite(pdev, "more", 4, kDataKindDriver), 0);
}

TEST_F(HookedTest, HookFailuresFailTheJobStart) {
  // A hook without DrvSplWritePrinter, a missing file, a NULL job, a path too long.
  SetHookName(u"QzTestSpoolHookNoWrite.DLL");
  PsPdev* a = Enable();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(StartJobOutput(a, 1));
  EXPECT_TRUE(IsJobAborted(a));
  // The module was tried but never became usable, because an entry it must have is absent.
  EXPECT_EQ(a->output.pSpoolPlugin->state, static_cast<DWORD>(SPS_LoadTried));

  SetHookName(u"QzNoSuchHook.DLL");
  PsPdev* b = Enable();
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(StartJobOutput(b, 1));
  // Nothing goes around the named hook to WritePrinter.
  b->dwJobFlags &= ~kJobFlagAborted;
  EXPECT_FALSE(SendToSpooler(b, reinterpret_cast<const BYTE*>("x"), 1));

  SetHookName(u"QzTestSpoolHook.DLL");
  state_ = HookState(u"QzTestSpoolHook.DLL");
  state_->startDocNull = 1;
  PsPdev* c = Enable();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(StartJobOutput(c, 1));
  // Loading and binding went well here; it is the document start that returned NULL, so the state
  // stays at bound and does not advance.
  EXPECT_EQ(c->output.pSpoolPlugin->state, static_cast<DWORD>(SPS_Bound));

  const std::u16string longName = std::u16string(250, u'h') + u".DLL";
  SpoolPlugin* p = CreateSpoolPlugin();
  ASSERT_NE(p, nullptr);
  const std::u16string dir = std::u16string(u"C:\\") + std::u16string(20, u'd') + u"\\";
  // The directory has 24 characters and the name 254, together 278, which is beyond the 260 of
  // MAX_PATH. The null module below shows that nothing was loaded under a shortened path.
  EXPECT_FALSE(StartSpoolPlugin(p, dir.c_str(), longName.c_str(), printer_, 1));
  EXPECT_EQ(p->hModule, nullptr);
  // This plug-in was created by the test and belongs to no PDEV, so Disable will not release it.
  DestroySpoolPlugin(p);
  EXPECT_FALSE(StartSpoolPlugin(nullptr, dir.c_str(), u"x", printer_, 1));
}

TEST_F(HookedTest, AbortWithoutAbortEntryAndCloseAtDestroy) {
  PsPdev* pdev = EnableWithHook(u"QzTestSpoolHookNoAbort.DLL");
  ASSERT_TRUE(pdev && state_);
  // TRUE asks for an abort. The hook lacks that entry, and the normal end must not be called in
  // its place, as it would pass the broken job off as complete.
  EndSpoolPlugin(pdev->output.pSpoolPlugin, TRUE);
  EXPECT_EQ(state_->calls, "S") << "no end call for a hook without DrvSplAbort";
  // A second job reuses the loaded hook and closes the ended one first.
  ASSERT_TRUE(StartJobOutput(pdev, 8));
  // The C between the two starts closes the aborted job, whose handle would otherwise be lost when
  // the second start replaces it.
  EXPECT_EQ(state_->calls, "SCS");
  EXPECT_TRUE(SpoolPluginStartPage(pdev->output.pSpoolPlugin));
  EXPECT_TRUE(SpoolPluginEndPage(pdev->output.pSpoolPlugin));
  Disable(pdev);
  // No D appears because this job was never ended through EndSpoolPlugin; Disable just closes it.
  EXPECT_EQ(state_->calls, "SCSPEC");
}

TEST_F(PdevTest, WithoutAHookNameThePdevPrintsThroughWritePrinter) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  ASSERT_TRUE(StartJobOutput(pdev, 3));
  EXPECT_EQ(pdev->output.pSpoolPlugin->state, static_cast<DWORD>(SPS_NoHook));
  // Records other than data are dropped without record mode.
  EXPECT_EQ(WriteSpoolRecord(pdev, SPLCMD_OPEN_FILE, 0, nullptr), 0u);
  // Set up before the flush, since that is where WritePrinter is reached. PsWrite puts the five
  // bytes in the device node's buffer.
  qz::ShortenNextPrinterWrites(3, 2);
  ASSERT_TRUE(PsWrite(pdev, "%!PS\n", 5, kDataKindDriver));
  ASSERT_TRUE(FlushOutputChannel(pdev));
  EXPECT_EQ(PortBytes(), "%!PS\n") << "a short WritePrinter is continued";
}

TEST_F(PdevTest, AFailingWritePrinterAbortsTheJob) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  // Succeeds because four bytes are just buffered. The printer's error surfaces at the flush, so a
  // successful PsWrite does not mean the data has arrived.
  ASSERT_TRUE(PsWrite(pdev, "page", 4, kDataKindDriver));
  qz::FailNextPrinterWrites(1, ERROR_DISK_FULL);
  EXPECT_FALSE(FlushOutputChannel(pdev));
  EXPECT_TRUE(IsJobAborted(pdev));
  EXPECT_EQ(PsWrite(pdev, "more", 4, kDataKindDriver), 0);
  // A failure without an error code is a failure too.
  PsPdev* other = Enable();
  ASSERT_NE(other, nullptr);
  // Failure has to be judged by what WritePrinter returns. Going by the last error alone, a code
  // of ERROR_SUCCESS would look like a good write.
  qz::FailNextPrinterWrites(1, ERROR_SUCCESS);
  EXPECT_FALSE(SendToSpooler(other, reinterpret_cast<const BYTE*>("x"), 1));
  EXPECT_TRUE(IsJobAborted(other));
}

TEST_F(PdevTest, RedirectNamesAreBareFileNames) {
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  // A name must not lead out of its directory: dot names, both slashes and a drive colon are
  // refused, as are an empty name, wildcards and control characters.
  for (const char16_t* bad : {u"", u".", u"..", u"..\\up.prn", u"dir/x.prn", u"C:x.prn", u"a\\b", u"x*.prn",
                              u"tab\t.prn"}) {
    SetLastError(0);
    EXPECT_FALSE(SetRedirectName(pdev, bad, 300)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad)).size();
    EXPECT_EQ(pdev->output.pwszRedirectName, nullptr);
  }
  const std::u16string tooLong(261, u'a');
  EXPECT_FALSE(SetRedirectName(pdev, tooLong.c_str(), 300));
  // Dots inside a name are allowed; it is names made up of dots that are refused.
  EXPECT_TRUE(SetRedirectName(pdev, u"job..1.prn", 300));
  // 260 characters is the longest name accepted, one fewer than the refused name above.
  EXPECT_TRUE(SetRedirectName(pdev, std::u16string(260, u'b').c_str(), 300));
  EXPECT_TRUE(SetRedirectName(pdev, u"abcdef", 3));  // bounded by the input's size
  // The size is counted in characters, so 3 keeps "abc", and the name set before it is replaced.
  EXPECT_EQ(std::u16string(pdev->output.pwszRedirectName), u"abc");
}

TEST_F(HookedTest, TheRealSpoolHookTurnsRecordsIntoTheJob) {
  // The driver's own hook in place of a recording one, so the result is read at the printer's port
  // and not from a hook state.
  SetHookName(u"QZ2PS3S.DLL", false);
  PsPdev* pdev = Enable();
  ASSERT_NE(pdev, nullptr);
  ASSERT_EQ(pdev->output.spool.fRecordMode, 1u);
  ASSERT_TRUE(StartJobOutput(pdev, 11)) << GetLastError();
  const std::string big = Pattern(50000);
  ASSERT_TRUE(PsWrite(pdev, "%!PS-Adobe-3.0\n", 15, kDataKindDriver));
  ASSERT_TRUE(PsWrite(pdev, big.data(), 50000, kDataKindDriver));
  ASSERT_TRUE(FlushOutputChannel(pdev));
  // The document is ended before the PDEV is disabled, and the port is read after both, when the
  // hook has passed everything on.
  EndSpoolPlugin(pdev->output.pSpoolPlugin, FALSE);
  Disable(pdev);
  EXPECT_EQ(PortBytes(), "%!PS-Adobe-3.0\n" + big) << "the hook writes the data, never a header";
}
