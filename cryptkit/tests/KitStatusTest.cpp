// The exports of the module ZRKTdll, loaded as its callers load it: the status codes,
// the sessions, stream mode and the trace lines.
#include <gtest/gtest.h>

#include <qz/platform.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IndependentDoc.h"
#include "KitApi.h"
#include "KitTrace.h"
#include "SecureDocStatus.h"
#include "TempRoot.h"

namespace zrkt {
namespace {

using test::Bytes;
using test::KitApi;

// Calls the exports of the loaded module through a KitApi and checks the status, buffers and trace
// lines that come back. The fixture loads the module for each test and ends any sessions, so a
// test starts without them and calls Initialize itself. The first successful encrypt or decrypt of
// a session handles a document with a 64-byte header; later ones handle chunks that open with a
// 32-byte record. Encrypting and decrypting move through these two states separately. The Peer
// functions write and read the same bytes independently, and the last two tests use the linked kit
// without this fixture.
class KitStatus : public qz::test::MachineTest {
 protected:
  // The closing Destroy leaves no session open, the state that EveryCallNeedsTheSessions starts
  // from. The assertions stop the test early, since a null module or an incomplete table would
  // leave nothing to call.
  void SetUp() override {
    module_ = LoadLibraryW(u"ZRKTdll.DLL");
    ASSERT_NE(module_, nullptr);
    kit_ = KitApi::FromModule(module_);
    ASSERT_TRUE(kit_.Complete());
    kit_.Destroy();
  }
  // Runs even when SetUp stopped at an assertion, hence the null check. Destroy has to come before
  // FreeLibrary, because the functions in kit_ live in the module.
  void TearDown() override {
    if (module_) {
      kit_.Destroy();
      FreeLibrary(module_);
    }
  }

  // A key-mode-2 document of the kit and the chunk key the independent side derives.
  Bytes MakeDocument(int algorithm, int keyBits, const char* pass, const Bytes& plain) {
    // Gives a document only while the encrypt session awaits its first call; later in the session
    // the same call would return a stream chunk. Callers therefore run Initialize first.
    auto out = kit_.Encrypt1(2, algorithm, keyBits, pass, plain);
    EXPECT_EQ(out.status, 0);
    return out.Joined();
  }
  // A shorter key is the front part of the 32 derived bytes: 24 bytes for triple DES, 32 for
  // AES-256. The count must not exceed 32.
  static Bytes DocumentKey(const char* pass, uint32_t bytes) {
    Bytes all = test::PeerDeriveKey(test::PassphraseBytes(pass));
    return Bytes(all.begin(), all.begin() + bytes);
  }

  HMODULE module_ = nullptr;
  KitApi kit_;
};

TEST_F(KitStatus, EveryCallNeedsTheSessions) {
  Bytes data(16, 1);
  BYTE* p = nullptr;
  DWORD l = 0, size = 0;
  int n = 0;
  // Sharing p and l between the cipher and the header output does no harm here, as the call is
  // expected to be refused before it hands out a buffer.
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, data.data(), 16, &p, &l, &p, &l), kStatusNoSession);
  EXPECT_EQ(kit_.Decrypt(data.data(), 16, nullptr, &p, &n), kStatusNoSession);
  EXPECT_EQ(kit_.GetBlockSize(data.data(), 16, &size), kStatusNoSession);
  EXPECT_EQ(kit_.IsPassphraseRequired(data.data(), 16, &n), kStatusNoSession);
  EXPECT_EQ(kit_.Initialize(), 0);
  EXPECT_EQ(kit_.Encrypt1(1, 2, 128, nullptr, data).status, 0);
  EXPECT_EQ(kit_.Destroy(), 0);
  // The same call succeeded two lines earlier, so only the ended session can account for the
  // refusal.
  EXPECT_EQ(kit_.Encrypt1(1, 2, 128, nullptr, data).status, kStatusNoSession);
}

TEST_F(KitStatus, EncryptArgumentsAndKeySizes) {
  kit_.Initialize();
  Bytes data(20, 7);
  BYTE *c = nullptr, *h = nullptr;
  DWORD cl = 0, hl = 0;
  const BYTE* d = data.data();
  // Checked in this order.
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), kStatusZeroLength);
  // Each call supplies a little more than the one before, so the status names the first argument
  // still missing. Both length pointers are examined before either buffer pointer.
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, nullptr, 20, nullptr, nullptr, nullptr, nullptr), kStatusNullData);
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, d, 20, nullptr, nullptr, nullptr, nullptr), kStatusNullCipherLength);
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, d, 20, nullptr, &cl, nullptr, nullptr), kStatusNullHeaderLength);
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, d, 20, nullptr, &cl, nullptr, &hl), kStatusNullCipherBuffer);
  EXPECT_EQ(kit_.Encrypt(1, 2, 128, nullptr, d, 20, &c, &cl, nullptr, &hl), kStatusNullHeaderBuffer);
  ASSERT_EQ(kit_.Encrypt(1, 2, 128, nullptr, d, 20, &c, &cl, &h, &hl), 0);
  EXPECT_TRUE(c && h);
  // 20 bytes fill one AES block and part of a second, so the ciphertext is 2 * 16 = 32 bytes. The
  // header is returned in its own buffer and is not counted here.
  EXPECT_EQ(cl, 32u);
  EXPECT_EQ(hl, 64u);

  // Each row is wrong in one respect. 264 bits are 33 bytes, one more than the longest key, and a
  // negative size gets the same status as one too large. 64 and 136 bits are within that limit, so
  // they are refused only when the MAC is to be enciphered with such a key.
  struct {
    int keyMode, algorithm, keyBits;
    const char* pass;
    int status;
  } cases[] = {
      {1, 3, 128, nullptr, kStatusBadAlgorithm},
      {1, 0, 128, nullptr, kStatusBadAlgorithm},
      {0, 2, 128, nullptr, kStatusBadKeyMode},
      {3, 1, 0, nullptr, kStatusBadKeyMode},
      {1, 2, 512, nullptr, kStatusKeyTooLong},
      {1, 2, 264, nullptr, kStatusKeyTooLong},
      {1, 2, -128, nullptr, kStatusKeyTooLong},
      {1, 2, 64, nullptr, kStatusMacEncipher},   // AES has no 64-bit key
      {1, 2, 136, nullptr, kStatusMacEncipher},  // 17 bytes
      {2, 2, 128, nullptr, kStatusNoPassphrase},
  };
  for (const auto& t : cases) {
    // Puts the session back to its first call, where the arguments are examined. In stream state
    // they would be ignored and the rows would prove nothing.
    kit_.Initialize();
    EXPECT_EQ(kit_.Encrypt1(t.keyMode, t.algorithm, t.keyBits, t.pass, data).status, t.status)
        << "mode " << t.keyMode << " algorithm " << t.algorithm << " bits " << t.keyBits;
  }
  // A failed first call leaves the session in first-call state: the next call makes a header.
  auto out = kit_.Encrypt1(1, 2, 256, nullptr, data);
  ASSERT_EQ(out.status, 0);
  // 64 bytes is a document header; had a failed call moved the session on, a 32-byte stream record
  // would be here instead.
  EXPECT_EQ(out.header.size(), 64u);
}

TEST_F(KitStatus, TripleDesAlwaysUses192BitsAndWholeBlocksGetNoFiller) {
  // None of these sizes is a triple DES key size, yet each call succeeds and the header says 192.
  // With AES, 999 would be refused as too long.
  for (int keyBits : {0, 7, 128, 999}) {
    kit_.Initialize();
    auto out = kit_.Encrypt1(1, 1, keyBits, nullptr, Bytes(24, 3));
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.cipher.size(), 24u);  // whole blocks: no filler
    EXPECT_EQ(test::PeerReadHeader(out.Joined()).keyBits, 192u);
  }
  kit_.Initialize();
  auto aes = kit_.Encrypt1(1, 2, 128, nullptr, Bytes(16, 3));
  ASSERT_EQ(aes.status, 0);
  // One full block stays one block. A scheme that adds a whole block of filler to complete input
  // would give 32 here and break the length the header records.
  EXPECT_EQ(aes.cipher.size(), 16u);
  EXPECT_EQ(test::PeerReadHeader(aes.Joined()).paddedLength, 16u);
}

TEST_F(KitStatus, DecryptStatuses) {
  kit_.Initialize();
  Bytes plain = test::RandomTestBytes(100, 5);
  // 100 bytes are padded to 112, so the document is 64 + 112 = 176 bytes long. The length checks
  // below work from that size.
  Bytes doc = MakeDocument(2, 256, "right", plain);
  BYTE* out = nullptr;
  int length = 0;
  EXPECT_EQ(kit_.Decrypt(doc.data(), 0, "right", &out, &length), kStatusZeroLength);
  EXPECT_EQ(kit_.Decrypt(nullptr, DWORD(doc.size()), "right", &out, &length), kStatusNullData);
  EXPECT_EQ(kit_.Decrypt(doc.data(), DWORD(doc.size()), "right", nullptr, &length), kStatusNullArgument);
  EXPECT_EQ(kit_.Decrypt(doc.data(), DWORD(doc.size()), "right", &out, nullptr), kStatusNullArgument);
  // 63 is one byte less than the header, the largest input that must fail before any header can be
  // read.
  EXPECT_EQ(kit_.Decrypt(doc.data(), 63, "right", &out, &length), kStatusHeaderTooShort);

  // One byte more or less than the header's padded length + 64.
  EXPECT_EQ(kit_.Decrypt(doc.data(), DWORD(doc.size() - 1), "right", &out, &length), kStatusBadLength);
  Bytes longer = doc;
  longer.push_back(0);
  EXPECT_EQ(kit_.Decrypt(longer.data(), DWORD(longer.size()), "right", &out, &length), kStatusBadLength);

  // The document has key mode 2, so its key comes from the pass phrase. A null one is reported as
  // a failed derivation, unlike a wrong one, which yields a key and is noticed only by the MAC.
  EXPECT_EQ(kit_.Decrypt(doc.data(), DWORD(doc.size()), nullptr, &out, &length), kStatusPassphraseDerivation);
  auto wrong = kit_.Decrypt1(doc, "wrong");
  EXPECT_EQ(wrong.status, kStatusMacMismatch);
  EXPECT_FALSE(wrong.gotBuffer);  // *outPlain set to NULL

  Bytes damaged = doc;
  // Byte 40 of the payload lies in its third AES block, bytes 32 to 47. The header and all lengths
  // stay valid, so the MAC over the deciphered text is what reveals the change.
  damaged[64 + 40] ^= 1;
  EXPECT_EQ(kit_.Decrypt1(damaged, "right").status, kStatusMacMismatch);
  Bytes foreign = doc;
  // The header is enciphered in 8-byte blocks, so one flipped bit in byte 3 scrambles the whole
  // first block once deciphered.
  foreign[3] ^= 0x10;  // the header no longer deciphers to a valid one
  EXPECT_EQ(kit_.Decrypt1(foreign, "right").status, kStatusHeaderDecipher);

  // None of that left the session: the right pass phrase still reads the document.
  auto right = kit_.Decrypt1(doc, "right");
  ASSERT_EQ(right.status, 0);
  EXPECT_EQ(right.plain, plain);
}

TEST_F(KitStatus, KeyModeOneNeedsNoPassphrase) {
  kit_.Initialize();
  Bytes plain(33, 'z');
  // The pass phrase given here plays no part in key mode 1: the document is read back below with
  // none at all.
  Bytes doc = kit_.Encrypt1(1, 2, 192, "not used", plain).Joined();
  int required = -1;
  ASSERT_EQ(kit_.IsPassphraseRequired(doc.data(), DWORD(doc.size()), &required), 0);
  EXPECT_EQ(required, 0);
  auto got = kit_.Decrypt1(doc, nullptr);
  ASSERT_EQ(got.status, 0);
  EXPECT_EQ(got.plain, plain);
}

TEST_F(KitStatus, BlockSizeAndPassphraseQueries) {
  kit_.Initialize();
  Bytes doc = MakeDocument(2, 128, "pw", Bytes(100, 1));
  DWORD size = 0;
  int required = -1;
  EXPECT_EQ(kit_.GetBlockSize(doc.data(), 0, &size), kStatusZeroLength);
  EXPECT_EQ(kit_.GetBlockSize(nullptr, 64, &size), kStatusNullData);
  EXPECT_EQ(kit_.GetBlockSize(doc.data(), 64, nullptr), kStatusNullArgument);
  // Too short an input still sets size, to the number of bytes the query needs: 64 for a header
  // here, 32 for a record at the end of the test.
  EXPECT_EQ(kit_.GetBlockSize(doc.data(), 10, &size), kStatusInputTooShort);
  EXPECT_EQ(size, 64u);
  ASSERT_EQ(kit_.GetBlockSize(doc.data(), 64, &size), 0);
  // The answer is the padded payload length, 100 rounded up to 112, without the header. The 64
  // header bytes alone are enough to obtain it.
  EXPECT_EQ(size, 112u);
  Bytes garbage(64, 0x77);
  EXPECT_EQ(kit_.GetBlockSize(garbage.data(), 64, &size), kStatusHeaderDecipher);

  EXPECT_EQ(kit_.IsPassphraseRequired(nullptr, 64, &required), kStatusNullArgument);
  EXPECT_EQ(kit_.IsPassphraseRequired(doc.data(), 64, nullptr), kStatusNullArgument);
  EXPECT_EQ(kit_.IsPassphraseRequired(doc.data(), 63, &required), kStatusInputTooShort);
  // Still the value set before the calls: a refused query leaves the caller's variable alone.
  EXPECT_EQ(required, -1);
  // The same garbage gives kStatusHeaderDecipher from GetBlockSize but kStatusHeaderEncipher here.
  // Callers may tell the two apart, so the difference has to be kept.
  EXPECT_EQ(kit_.IsPassphraseRequired(garbage.data(), 64, &required), kStatusHeaderEncipher);
  ASSERT_EQ(kit_.IsPassphraseRequired(doc.data(), 64, &required), 0);
  EXPECT_EQ(required, 1);

  // Neither query moved the session on: the document still reads as a first call.
  ASSERT_EQ(kit_.Decrypt1(doc, "pw").status, 0);
  // In stream state the block size comes from a 32-byte record.
  EXPECT_EQ(kit_.GetBlockSize(doc.data(), 10, &size), kStatusInputTooShort);
  EXPECT_EQ(size, 32u);
}

TEST_F(KitStatus, StreamDecryptTrustsNoLengthFromTheData) {
  const char* pass = "stream";
  for (int algorithm : {1, 2}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    const uint32_t block = algorithm == 1 ? 8 : 16;
    kit_.Initialize();
    Bytes doc = MakeDocument(algorithm, 256, pass, Bytes(10, 1));
    // Reading one document moves the decrypt session into stream state. From here on, each input
    // is taken as a 32-byte record and its payload.
    ASSERT_EQ(kit_.Decrypt1(doc, pass).status, 0);
    // Chunks are enciphered under the key of the document that opened the stream. Triple DES uses
    // 24 bytes of it, although 256 bits were asked for above.
    const Bytes key = DocumentKey(pass, algorithm == 1 ? 24 : 32);

    // 40 bytes need no filler in triple DES, giving a chunk of 32 + 40 = 72 bytes. AES pads them
    // to 48, giving 80.
    Bytes good = test::PeerWriteChunk(algorithm, key, Bytes(40, 9));
    // Losing a full block keeps the payload in whole blocks, so the refusal must come from
    // comparing its size with the record. The next variant loses a single byte and breaks the
    // block size as well.
    Bytes shorter(good.begin(), good.end() - block);
    Bytes notWhole(good.begin(), good.end() - 1);
    // 31 bytes is one short of a complete record, so no length can be read from it yet.
    EXPECT_EQ(kit_.Decrypt1(Bytes(good.begin(), good.begin() + 31), pass).status, kStatusInputTooShort);
    EXPECT_EQ(kit_.Decrypt1(shorter, pass).status, kStatusBadLength);
    EXPECT_EQ(kit_.Decrypt1(notWhole, pass).status, kStatusBadLength);
    Bytes longer = good;
    longer.insert(longer.end(), block, 0);
    EXPECT_EQ(kit_.Decrypt1(longer, pass).status, kStatusBadLength);

    // Records that lie about their lengths, enciphered under the document key.
    auto craft = [&](uint32_t plainLength, uint32_t paddedLength, size_t chunkBytes) {
      // The plain length sits at offset 0 and the padded length at offset 24; the other bytes stay
      // zero. The record is enciphered with the right key, so it deciphers cleanly and only the
      // length checks can object. The payload is plain zeros.
      Bytes record(32, 0);
      std::memcpy(&record[0], &plainLength, 4);
      std::memcpy(&record[24], &paddedLength, 4);
      Bytes out = test::PeerEcb(algorithm, key, record, true);
      out.resize(32 + chunkBytes, 0);
      return out;
    };
    // 0xFFFFFFF0 is a multiple of 16, so the block size does not rule it out. Adding the 32 record
    // bytes in 32 bits would wrap round to 16, less than the 64 bytes supplied, so the comparison
    // must not rest on such a sum.
    EXPECT_EQ(kit_.Decrypt1(craft(0xFFFFFFF0u, 0xFFFFFFF0u, 32), pass).status, kStatusBadLength);
    EXPECT_EQ(kit_.Decrypt1(craft(33, 32, 32), pass).status, kStatusPlainExceedsPadded);
    // Read as a signed number, 0xFFFFFFFF would be -1 and pass for less than 32. The case holds
    // only when the lengths are compared unsigned.
    EXPECT_EQ(kit_.Decrypt1(craft(0xFFFFFFFFu, 32, 32), pass).status, kStatusPlainExceedsPadded);

    Bytes tampered = good;
    // Byte 40 is byte 8 of the payload, past the record, so the lengths still agree and the MAC
    // has to catch it.
    tampered[40] ^= 0x80;
    auto t = kit_.Decrypt1(tampered, pass);
    EXPECT_EQ(t.status, kStatusMacMismatch);
    EXPECT_FALSE(t.gotBuffer);

    // The session is still in stream state and reads the good chunk.
    DWORD size = 0;
    // The query gets the record alone, as a reader would have it before fetching the payload, and
    // it does not use the chunk up.
    ASSERT_EQ(kit_.GetBlockSize(good.data(), 32, &size), 0);
    EXPECT_EQ(size + 32, good.size());
    auto ok = kit_.Decrypt1(good, pass);
    ASSERT_EQ(ok.status, 0);
    EXPECT_EQ(ok.plain, Bytes(40, 9));
  }
}

TEST_F(KitStatus, ForgedHeaderLengthsAreRefused) {
  kit_.Initialize();
  // Headers written independently: an AES payload of 24 bytes is not whole blocks,
  // and a padded length near 2^32 must not wrap around the 64 header bytes.
  Bytes doc = test::PeerWrite(1, 2, 128, 77, "", Bytes(20, 1));  // padded 32
  auto fields = test::PeerReadHeader(doc);
  // Changes only the two lengths, enciphers the header again under the header key and appends the
  // original payload. A forged header thus deciphers without trouble and is judged by its fields.
  auto forge = [&](uint32_t plain, uint32_t padded) {
    test::DocFields f = fields;
    f.plainLength = plain;
    f.paddedLength = padded;
    Bytes forged = test::PeerEcb(1, test::IndependentHeaderKey(), test::PeerHeaderBytes(f), true);
    forged.insert(forged.end(), doc.begin() + 64, doc.end());
    return forged;
  };
  Bytes notWhole = forge(20, 24);
  // Cut to the 24 payload bytes the header claims, so the total length agrees. What remains wrong
  // is that 24 is a multiple of 8 but not of 16.
  notWhole.resize(64 + 24);
  EXPECT_EQ(kit_.Decrypt1(notWhole, nullptr).status, kStatusHeaderDecipher);
  // 0xFFFFFFD0 is a multiple of 16 and passes the header checks, but with 64 added in 32 bits it
  // becomes 16. The document is 64 + 32 = 96 bytes and must be refused for its length.
  EXPECT_EQ(kit_.Decrypt1(forge(20, 0xFFFFFFD0u), nullptr).status, kStatusBadLength);
  EXPECT_EQ(kit_.Decrypt1(forge(33, 32), nullptr).status, kStatusHeaderDecipher);
  // The lengths are the true ones again. Its success shows that forge makes readable documents, so
  // the refusals above come from the lengths alone.
  auto good = kit_.Decrypt1(forge(20, 32), nullptr);
  EXPECT_EQ(good.status, 0);
}

TEST_F(KitStatus, ReadersCallingOrderOverSeveralChunks) {
  kit_.Initialize();
  std::vector<Bytes> chunks = {test::RandomTestBytes(8192, 1), test::RandomTestBytes(8192, 2),
                               test::RandomTestBytes(77, 3)};
  Bytes stream;
  for (const Bytes& c : chunks) {
    // Within one session the first pass writes a document and the other two write chunks, so the
    // stream holds one 64-byte header and then two 32-byte records.
    auto out = kit_.Encrypt1(2, 2, 256, "order", c);
    ASSERT_EQ(out.status, 0);
    Bytes j = out.Joined();
    stream.insert(stream.end(), j.begin(), j.end());
  }
  kit_.Initialize();
  size_t at = 0;
  int required = -1;
  // Asked first and only once, since the answer is in the document header. It leaves the decrypt
  // session at its first call, which the loop depends on.
  ASSERT_EQ(kit_.IsPassphraseRequired(stream.data(), 64, &required), 0);
  EXPECT_EQ(required, 1);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const DWORD head = i == 0 ? 64 : 32;
    DWORD size = 0;
    ASSERT_EQ(kit_.GetBlockSize(stream.data() + at, head, &size), 0);
    // The size from the query tells how far this piece extends; Decrypt wants exactly the head and
    // that payload. The pieces are 64 + 8192, 32 + 8192 and 32 + 80 bytes, as 77 is padded to 80.
    auto got = kit_.Decrypt1(Bytes(stream.begin() + at, stream.begin() + at + head + size), "order");
    ASSERT_EQ(got.status, 0) << "chunk " << i;
    EXPECT_EQ(got.plain, chunks[i]);
    at += head + size;
  }
  EXPECT_EQ(at, stream.size());
}

TEST_F(KitStatus, TracesCarryNoSecretsAndGoToTheDebugOutput) {
  // Drops whatever was written earlier, because the lines are later compared as one complete list.
  qz::ClearDebugLines();
  kit_.Initialize();
  Bytes plain(40, 'S');
  auto first = kit_.Encrypt1(1, 2, 128, nullptr, plain);
  // The second call of the session writes a stream chunk, so the list covers both encrypt modes,
  // and the two decrypts below cover both on the reading side.
  auto second = kit_.Encrypt1(1, 2, 128, nullptr, plain);
  ASSERT_EQ(first.status, 0);
  auto doc = test::PeerRead(first.Joined(), nullptr);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(kit_.Decrypt1(first.Joined(), nullptr).status, 0);
  ASSERT_EQ(kit_.Decrypt1(second.Joined(), nullptr).status, 0);

  std::vector<std::string> lines;
  for (const auto& l : qz::DebugLines()) lines.push_back(qz::Narrow(l));
  // In the order of the four calls: document and chunk written, then document and chunk read. The
  // key length is 128 / 8 = 16, and the 40 plain bytes appear as 48 padded. A trace line added,
  // dropped or moved in the kit must be changed here too.
  const std::vector<std::string> expected = {
      "\nZRKTLIB: MAC:",
      "\nZRKTLIB: Encr Padded MAC:",
      "\nZRKTLIB: Running in Stream Encrypt Mode...\n",
      "\nZRKTLIB: Stream MAC:",
      "ZRKTLIB: Key len=16\n",
      "ZRKTLIB: Decrypting 48 padded bytes...\n",
      "Total Size is :48",
      "ZRKTLIB: decrypted\n",
      "computed mac\n",
      "\nZRKTLIB: MAC of decrypted plaintext:\n",
      "\nZRKTLIB: Encr Padded MAC:",
      "\nZRKTLIB: Decrypted MAC from header\n",
      "\nZRKTLIB: Running in Stream Decrypt Mode...\n",
      "\nZRKTLIB: Stream MAC:",
  };
  EXPECT_EQ(lines, expected);
  // Whatever the wording, no digest, key or seed shows, in any spelling.
  const std::vector<std::string> secrets = {
      test::ToHex(test::PeerSha1(plain)).substr(0, 8), test::ToHex(doc->documentKey).substr(0, 8),
      std::to_string(doc->fields.keySeed), "SSSS"};
  for (const auto& line : lines) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const auto& s : secrets) EXPECT_EQ(lower.find(s), std::string::npos) << line;
  }
}

TEST(KitTraceHook, ReplacesTheDebugOutput) {
  std::vector<std::string> seen;
  // The view is copied into a string, so that seen does not depend on how long the kit keeps the
  // text.
  SetTraceHook([&](std::string_view t) { seen.emplace_back(t); });
  qz::ClearDebugLines();
  KitApi kit = KitApi::Linked();
  kit.Initialize();
  ASSERT_EQ(kit.Encrypt1(2, 1, 0, "hook", Bytes(9, 1)).status, 0);
  kit.Destroy();
  // The hook refers to seen, a local of this test, and so must be gone before the function
  // returns.
  SetTraceHook(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"\nZRKTLIB: MAC:", "\nZRKTLIB: Encr Padded MAC:"}));
  // With a hook in place the lines go to it instead of the debug output, not to both.
  EXPECT_TRUE(qz::DebugLines().empty());
}

TEST(KitSessions, CallsFromSeveralThreadsAreSerialised) {
  // Threads that start, use and end the shared sessions at once: each call sees a
  // whole session or none, never one being torn down.
  KitApi kit = KitApi::Linked();
  SetTraceHook([](std::string_view) {});
  // Workers only count; the one assertion is made after they are joined. The counter is atomic
  // because all four may raise it.
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Bytes data = test::RandomTestBytes(300, uint32_t(t));
      for (int i = 0; i < 150; ++i) {
        // Thread t starts the sessions at i = t, 10 + t, 20 + t and so on, and ends them at t, 37
        // + t, 74 + t. The uneven steps make starts and ends fall between the other threads'
        // calls. At i = t both happen, one straight after the other.
        if (i % 10 == t) kit.Initialize();
        if (i % 37 == t) kit.Destroy();
        // The buffers handed out are not read: another thread may end the session.
        BYTE *c = nullptr, *h = nullptr;
        DWORD cl = 0, hl = 0;
        int status = kit.Encrypt(1, 2, 128, nullptr, data.data(), DWORD(data.size()), &c, &cl, &h, &hl);
        // Another thread may have ended the session, so its absence is as acceptable as success.
        // Any other status means the call saw a session in between.
        if (status != 0 && status != kStatusNoSession) ++unexpected;
        DWORD size = 0;
        int rc = kit.GetBlockSize(data.data(), DWORD(data.size()), &size);
        // The data is random and not a document, so a live session is expected to refuse its
        // header. Nobody decrypts here, so the session stays at its first call.
        if (rc != kStatusNoSession && rc != kStatusHeaderDecipher && rc != 0) ++unexpected;
      }
    });
  for (auto& th : threads) th.join();
  kit.Destroy();
  SetTraceHook(nullptr);
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace zrkt
