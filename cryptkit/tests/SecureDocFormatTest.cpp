// The secure document against an independent reading and writing of its format.
#include <gtest/gtest.h>

#include <cstring>

#include "IndependentDoc.h"
#include "KitApi.h"
#include "SecureDoc.h"
#include "SecureDocStatus.h"
#include "TempRoot.h"
#include <qz/platform.h>

namespace zrkt {
namespace {

using test::Bytes;
using test::KitApi;

// Checks the document format in both directions: what the kit writes is read by the independent
// Peer functions, and what they write is read by the kit. The cases run over the algorithms, key
// sizes and key modes, first for single documents and then for stream chunks. Further tests call
// the key derivation and the header checks directly. The header key is state shared by the whole
// process, so the fixtures put it back to the default after each test, and many tests call
// Initialize again to return to a first call.
class SecureDocFormat : public ::testing::Test {
 protected:
  void SetUp() override { kit_.Initialize(); }
  void TearDown() override {
    kit_.Destroy();
    ResetSecureDocHeaderKey();
  }
  KitApi kit_ = KitApi::Linked();
};

// keyBits is what the kit is asked for and headerKeyBits what the header must then say. They
// differ for triple DES, which is given 0 and records 192.
struct Shape {
  int algorithm, keyBits;
  uint32_t headerKeyBits, blockSize;
};
const Shape kShapes[] = {{1, 0, 192, 8}, {2, 128, 128, 16}, {2, 192, 192, 16}, {2, 256, 256, 16}};

TEST_F(SecureDocFormat, KitDocumentsReadIndependently) {
  const std::string pass = "s3cret pass";
  for (const auto& s : kShapes)
    for (int keyMode : {1, 2})
      for (size_t length : {size_t(1), size_t(16), size_t(100), size_t(8195)}) {
        SCOPED_TRACE("algorithm " + std::to_string(s.algorithm) + " bits " + std::to_string(s.headerKeyBits) +
                     " mode " + std::to_string(keyMode) + " length " + std::to_string(length));
        // Without this, every pass after the first would produce a stream chunk with a 32-byte
        // record.
        kit_.Initialize();
        Bytes plain = test::RandomTestBytes(length, uint32_t(length + keyMode));
        auto out = kit_.Encrypt1(keyMode, s.algorithm, s.keyBits, pass.c_str(), plain);
        ASSERT_EQ(out.status, 0);
        ASSERT_EQ(out.header.size(), 64u);
        // Rounds up to whole blocks: 100 gives (100 + 15) / 16 = 7 blocks or 112 bytes in AES, and
        // 13 blocks or 104 bytes in triple DES. 16 stays 16 in both.
        const uint32_t padded = uint32_t((length + s.blockSize - 1) / s.blockSize * s.blockSize);
        EXPECT_EQ(out.cipher.size(), padded);

        auto doc = test::PeerRead(out.Joined(), &pass);
        ASSERT_TRUE(doc.has_value()) << "MAC did not match";
        EXPECT_EQ(doc->plain, plain);
        EXPECT_EQ(doc->fields.keyMode, uint32_t(keyMode));
        EXPECT_EQ(doc->fields.algorithm, uint32_t(s.algorithm));
        EXPECT_EQ(doc->fields.blockBits, s.blockSize * 8);
        EXPECT_EQ(doc->fields.keyBits, s.headerKeyBits);
        EXPECT_EQ(doc->fields.plainLength, length);
        EXPECT_EQ(doc->fields.paddedLength, padded);
      }
}

TEST_F(SecureDocFormat, DocumentSizesOfTheWorkedExamples) {
  Bytes plain(100, 'x');
  auto aes = kit_.Encrypt1(1, 2, 256, nullptr, plain);
  ASSERT_EQ(aes.status, 0);
  EXPECT_EQ(aes.cipher.size(), 112u);
  EXPECT_EQ(aes.Joined().size(), 176u);
  // Starts afresh without a Destroy, so that the second result is a document with a 64-byte header
  // and not a chunk.
  kit_.Initialize();
  auto des = kit_.Encrypt1(1, 1, 0, nullptr, plain);
  ASSERT_EQ(des.status, 0);
  EXPECT_EQ(des.cipher.size(), 104u);
  EXPECT_EQ(des.Joined().size(), 168u);
}

TEST_F(SecureDocFormat, IndependentDocumentsReadWithTheKit) {
  const std::string pass = "another one";
  for (const auto& s : kShapes)
    for (int keyMode : {1, 2})
      for (size_t length : {size_t(3), size_t(64), size_t(777)}) {
        SCOPED_TRACE("algorithm " + std::to_string(s.algorithm) + " mode " + std::to_string(keyMode) + " length " +
                     std::to_string(length));
        Bytes plain = test::RandomTestBytes(length, uint32_t(length * 3 + keyMode));
        // The key seed varies with the length, so the kit has to take it from the header and
        // cannot succeed with a fixed one.
        Bytes doc = test::PeerWrite(keyMode, s.algorithm, s.headerKeyBits, 0xDEADBEEF ^ uint32_t(length), pass, plain);
        kit_.Initialize();
        int required = -1;
        ASSERT_EQ(kit_.IsPassphraseRequired(doc.data(), DWORD(doc.size()), &required), 0);
        EXPECT_EQ(required, keyMode == 2 ? 1 : 0);
        DWORD size = 0;
        ASSERT_EQ(kit_.GetBlockSize(doc.data(), 64, &size), 0);
        // The query saw only the header, yet header and reported size add up to the whole
        // document.
        EXPECT_EQ(size + 64, doc.size());
        // Null for key mode 1 shows that the kit can read such a document from its contents alone.
        auto got = kit_.Decrypt1(doc, keyMode == 2 ? pass.c_str() : nullptr);
        ASSERT_EQ(got.status, 0);
        EXPECT_EQ(got.plain, plain);
      }
}

TEST_F(SecureDocFormat, StreamChunksBothWays) {
  const std::string pass = "chunky";
  for (const auto& s : kShapes) {
    SCOPED_TRACE("algorithm " + std::to_string(s.algorithm) + " bits " + std::to_string(s.headerKeyBits));
    // The kit writes a document and two chunks; the independent reader reads them.
    kit_.Initialize();
    Bytes first = test::RandomTestBytes(50, 1), second = test::RandomTestBytes(8192, 2), third = {42};
    auto d = kit_.Encrypt1(2, s.algorithm, s.keyBits, pass.c_str(), first);
    // Stream calls take their algorithm and key from the first call, whatever they are given.
    auto c2 = kit_.Encrypt1(1, 99, 7, nullptr, second);
    auto c3 = kit_.Encrypt1(2, s.algorithm, s.keyBits, "ignored", third);
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(c2.status, 0);
    ASSERT_EQ(c3.status, 0);
    EXPECT_EQ(c2.header.size(), 32u);
    EXPECT_EQ(c3.header.size(), 32u);
    auto doc = test::PeerRead(d.Joined(), &pass);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->plain, first);
    EXPECT_EQ(test::PeerReadChunk(s.algorithm, doc->documentKey, c2.Joined()), second);
    EXPECT_EQ(test::PeerReadChunk(s.algorithm, doc->documentKey, c3.Joined()), third);

    // The independent writer's chunks read with the kit, in the readers' calling order.
    Bytes peerDoc = test::PeerWrite(2, s.algorithm, s.headerKeyBits, 0, pass, first);
    Bytes allKey = test::PeerDeriveKey(test::PassphraseBytes(pass));
    // The independent side must shorten the 32 derived bytes just as the kit does: to 16, 24 or 32
    // bytes, according to the shape.
    Bytes key(allKey.begin(), allKey.begin() + s.headerKeyBits / 8);
    kit_.Initialize();
    // This read has to come first: it fixes the algorithm and key for the chunks and moves the
    // session into stream state.
    ASSERT_EQ(kit_.Decrypt1(peerDoc, pass.c_str()).plain, first);
    for (const Bytes& chunkPlain : {second, third}) {
      Bytes chunk = test::PeerWriteChunk(s.algorithm, key, chunkPlain);
      DWORD size = 0;
      ASSERT_EQ(kit_.GetBlockSize(chunk.data(), 32, &size), 0);
      EXPECT_EQ(size + 32, chunk.size());
      // No pass phrase is needed now, as the key was settled by the document.
      auto got = kit_.Decrypt1(chunk, nullptr);
      ASSERT_EQ(got.status, 0);
      EXPECT_EQ(got.plain, chunkPlain);
    }
  }
}

TEST_F(SecureDocFormat, SamePassphraseSharesPlaintextBlocksButNotHeaders) {
  Bytes plain(40, 'p');  // two whole AES blocks and a partial one
  auto a = kit_.Encrypt1(2, 2, 128, "pw", plain);
  kit_.Initialize();
  auto b = kit_.Encrypt1(2, 2, 128, "pw", plain);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // Equal pass phrases give equal keys, and ECB turns equal blocks into equal ciphertext. Only the
  // first 32 bytes are compared, because the third block holds 8 bytes of text and 8 of filler.
  EXPECT_EQ(Bytes(a.cipher.begin(), a.cipher.begin() + 32), Bytes(b.cipher.begin(), b.cipher.begin() + 32));
  EXPECT_NE(a.header, b.header);
  auto fa = test::PeerReadHeader(a.Joined()), fb = test::PeerReadHeader(b.Joined());
  EXPECT_NE(fa.random, fb.random);
  EXPECT_NE(fa.macBlock, fb.macBlock);  // the MAC filler differs
}

TEST_F(SecureDocFormat, KeyDerivationMatchesTheRuleAndReadsRawBytes) {
  CipherKey key;
  ASSERT_EQ(DeriveKeyFromPassphrase("pass phrase", key), kStatusOk);
  EXPECT_EQ(Bytes(key.bytes, key.bytes + 32), test::PeerDeriveKey(test::PassphraseBytes("pass phrase")));
  ASSERT_EQ(DeriveKeyFromSeed(0x01020304, key), kStatusOk);
  // The seed is hashed as its four bytes with the lowest first, so 0x01020304 becomes 4, 3, 2, 1.
  // Another byte order would give other keys and leave existing documents unreadable.
  EXPECT_EQ(Bytes(key.bytes, key.bytes + 32), test::PeerDeriveKey({4, 3, 2, 1}));
  EXPECT_EQ(DeriveKeyFromPassphrase(nullptr, key), kStatusNullArgument);

  // "é" in UTF-8 and in Latin-1 are other bytes, so other keys.
  CipherKey utf8, latin1;
  // The two spellings are five bytes and four. Converting the text to a common encoding before
  // deriving would make the keys equal and fail the last check.
  DeriveKeyFromPassphrase("caf\xc3\xa9", utf8);
  DeriveKeyFromPassphrase("caf\xe9", latin1);
  EXPECT_NE(0, std::memcmp(utf8.bytes, latin1.bytes, 32));
}

TEST_F(SecureDocFormat, HeaderChecksInOrder) {
  // Fills in only the fields that ValidateHeader is tested on, in the order mode, algorithm, block
  // bits, key bits, plain length, padded length. The rest stay zero.
  auto header = [](uint32_t mode, uint32_t alg, uint32_t block, uint32_t bits, uint32_t plain, uint32_t padded) {
    SecureDocHeader h = {};
    h.keyMode = mode;
    h.algorithm = alg;
    h.blockBits = block;
    h.keyBits = bits;
    h.plainLength = plain;
    h.paddedLength = padded;
    return h;
  };
  // The row with mode 3 and algorithm 9 is wrong in several fields and must report the mode, which
  // is looked at first. The length rows differ in kind: 40 exceeds 32, 20 is not a multiple of 8,
  // and 24 is one of 8 but not of 16.
  struct {
    SecureDocHeader h;
    int status;
  } cases[] = {
      {header(1, 2, 128, 256, 100, 112), kStatusOk},
      {header(2, 1, 64, 192, 100, 104), kStatusOk},
      {header(0, 2, 128, 256, 1, 16), kStatusBadKeyMode},
      {header(3, 9, 0, 0, 50, 1), kStatusBadKeyMode},
      {header(1, 1, 128, 192, 1, 8), kStatusBadBlockBits},
      {header(1, 1, 64, 128, 1, 8), kStatusBadKeyBits},
      {header(1, 2, 64, 128, 1, 16), kStatusBadBlockBits},
      {header(1, 2, 128, 64, 1, 16), kStatusBadKeyBits},
      {header(1, 3, 128, 128, 1, 16), kStatusBadAlgorithm},
      {header(1, 2, 128, 128, 40, 32), kStatusPlainExceedsPadded},
      {header(1, 1, 64, 192, 16, 20), kStatusBadLength},
      {header(1, 2, 128, 128, 16, 20), kStatusBadLength},
      // AES payloads are whole 16-byte blocks.
      {header(1, 2, 128, 128, 16, 24), kStatusBadLength},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ValidateHeader(cases[i].h), cases[i].status) << "case " << i;
}

// The installation's header key: a machine setting of 48 hexadecimal digits. Without it
// the shared default holds; a value that is set but is no key stops every document with
// the header-key status instead of falling back to the default.
class HeaderKeySetting : public qz::test::MachineTest {
 protected:
  void TearDown() override {
    kit_.Destroy();
    ResetSecureDocHeaderKey();
  }
  // Replaces any earlier value, so a test can go through several settings. A failed assertion here
  // leaves only this helper; the test itself goes on.
  void SetValue(const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHeaderKeySettingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: 48 digits take (48 + 1) * 2 = 98
    // bytes.
    ASSERT_EQ(RegSetValueExW(key, kHeaderKeySettingValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  KitApi kit_ = KitApi::Linked();
};

TEST_F(HeaderKeySetting, TheMachineSettingKeysEveryDocumentAndABadOneIsRefused) {
  const Bytes plain(30, 'k');
  // One document per session, as the kit's callers make them.
  auto encrypt = [&]() {
    kit_.Destroy();
    kit_.Initialize();
    return kit_.Encrypt1(1, 2, 128, nullptr, plain);
  };
  Bytes defaultKey(DefaultSecureDocHeaderKey().begin(), DefaultSecureDocHeaderKey().end());
  // No setting: the shared default.
  auto out = encrypt();
  ASSERT_EQ(out.status, 0);
  EXPECT_TRUE(test::PeerRead(out.Joined(), nullptr, defaultKey).has_value());

  // A key of the installation's own, in either case of digits.
  Bytes own(kHeaderKeyLength);
  std::u16string text;
  for (size_t i = 0; i < own.size(); ++i) {
    // Gives 24 different bytes from 0x3C to 0xDD, so a swapped or dropped byte would show.
    own[i] = uint8_t(0x3C + 7 * i);
    // Even positions are spelled in capitals and odd ones in small letters: the text begins 3C434A
    // and byte 5 is 5f. The high digit comes first.
    const char16_t* digits = i % 2 ? u"0123456789abcdef" : u"0123456789ABCDEF";
    text += digits[own[i] >> 4];
    text += digits[own[i] & 15];
  }
  SetValue(text);
  out = encrypt();
  ASSERT_EQ(out.status, 0);
  auto read = test::PeerRead(out.Joined(), nullptr, own);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->plain, plain);
  // Proves that the setting was really used: had the kit stayed with the default key, this read
  // would succeed.
  EXPECT_FALSE(test::PeerRead(out.Joined(), nullptr, defaultKey).has_value());

  // The rows with a g or a blank keep the full 48 digits' length, so a length check alone would
  // let them through.
  const std::u16string bad[] = {
      text.substr(0, 46),              // a byte short
      text + u"00",                    // a byte long
      text.substr(0, 47) + u"g",       // not hexadecimal
      u" " + text.substr(1),           // a blank
      u"",                             // set, but empty
  };
  for (const std::u16string& value : bad) {
    SetValue(value);
    EXPECT_EQ(encrypt().status, kStatusHeaderKey) << qz::Narrow(value);
    SecureDocHeaderKey key{};
    // The key lookup reports the same status when asked directly, so the refusal comes from the
    // setting and not from enciphering.
    EXPECT_EQ(CurrentSecureDocHeaderKey(key), kStatusHeaderKey);
  }
}

TEST_F(SecureDocFormat, HeaderKeyIsASettingWithTheSharedDefault) {
  EXPECT_EQ(Bytes(DefaultSecureDocHeaderKey().begin(), DefaultSecureDocHeaderKey().end()),
            test::IndependentHeaderKey());
  Bytes plain(30, 'k');
  SecureDocHeaderKey other;
  for (size_t i = 0; i < other.size(); ++i) other[i] = uint8_t(0xA0 + i);
  // Set after SetUp has already started the session, and still used by the next call.
  SetSecureDocHeaderKey(other);
  auto out = kit_.Encrypt1(1, 2, 128, nullptr, plain);
  ASSERT_EQ(out.status, 0);
  auto read = test::PeerRead(out.Joined(), nullptr, Bytes(other.begin(), other.end()));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->plain, plain);
  // A reader holding the default key does not recognise the document.
  ResetSecureDocHeaderKey();
  int required = -1;
  Bytes doc = out.Joined();
  // The document is intact; only the header key has changed back. The status is the one this query
  // gives for garbage too, so a caller cannot tell the two cases apart.
  EXPECT_EQ(kit_.IsPassphraseRequired(doc.data(), DWORD(doc.size()), &required), kStatusHeaderEncipher);
}

}  // namespace
}  // namespace zrkt
