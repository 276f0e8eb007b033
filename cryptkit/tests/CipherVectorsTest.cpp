// The building blocks against published answers, and their edge cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "AesEngine.h"
#include "BlockCipher.h"
#include "RandomSource.h"
#include "SecureDocStatus.h"
#include "Sha1Digest.h"
#include "TestHelpers.h"
#include "TripleDesEngine.h"

namespace zrkt {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

// Returns void because ASSERT_EQ needs that. A refused length leaves the helper before the copy,
// so no more bytes are copied than SetLength accepted; the calling test itself goes on.
void LoadKey(CipherKey& key, const Bytes& bytes) {
  ASSERT_EQ(key.SetLength(uint32_t(bytes.size())), kStatusOk);
  std::memcpy(key.bytes, bytes.data(), bytes.size());
}

// Hex is written just as ToHex writes it, because results are compared as text. Plaintexts must
// fill whole blocks (8 bytes for Triple-DES, 16 for AES), or random filler would change the answer
// on each run.
struct BlockVector {
  const char* name;
  int32_t algorithm;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 197 appendices B and C; DES and Triple-DES from FIPS 46-3 worked examples and
// NIST SP 800-67 (three distinct keys).
const BlockVector kBlockVectors[] = {
    {"AES-128 appendix B", kAlgorithmAes, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"AES-128", kAlgorithmAes, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-192", kAlgorithmAes, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES-256", kAlgorithmAes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"Triple-DES, one key thrice (DES)", kAlgorithmTripleDes,
     "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"Triple-DES, variable plaintext", kAlgorithmTripleDes, "010101010101010101010101010101010101010101010101",
     "8000000000000000", "95f8a5e5dd31d900"},
    {"Triple-DES, three keys", kAlgorithmTripleDes, "0123456789abcdef23456789abcdef01456789abcdef0123",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
};

TEST(CipherVectors, BlockCiphersGiveThePublishedAnswersBothWays) {
  for (const auto& v : kBlockVectors) {
    SCOPED_TRACE(v.name);
    CipherKey key;
    LoadKey(key, FromHex(v.key));
    Bytes plain = FromHex(v.plain), cipher = FromHex(v.cipher);
    KitBuffer out;
    ASSERT_EQ(CipherBufferEcb(v.algorithm, key, kEncipher, plain.data(), plain.size(), out), kStatusOk);
    EXPECT_EQ(ToHex(out.data(), out.size()), v.cipher);
    // Deciphers the published ciphertext, not the output of the step above, so a fault shared by
    // both directions cannot cancel itself out. The same buffer takes both results.
    ASSERT_EQ(CipherBufferEcb(v.algorithm, key, kDecipher, cipher.data(), cipher.size(), out), kStatusOk);
    EXPECT_EQ(ToHex(out.data(), out.size()), v.plain);
  }
}

// The lengths matter as much as the text. The 56-byte message leaves no room for the padding in
// its first block, and the million bytes are exactly 15625 blocks of 64, so the padding gets a
// block of its own.
TEST(CipherVectors, Sha1GivesThePublishedDigests) {
  struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    Sha1Digest d;
    ASSERT_EQ(d.Compute(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size()), kStatusOk);
    EXPECT_EQ(ToHex(d.Bytes(), d.Size()), c.digest) << c.message.size() << " bytes";
  }
  // The padding boundary: 55, 56 and 64 bytes take one, two and two blocks.
  for (size_t n : {55u, 56u, 63u, 64u, 65u}) {
    // No published digest is used here: the loop shows that the one-call Sha1 and the Sha1Digest
    // object agree. Padding takes at least 9 bytes, so 55 + 9 = 64 just fits one block and 56 + 9
    // = 65 needs a second.
    std::string m(n, 'x');
    uint8_t a[20], b[20];
    Sha1(reinterpret_cast<const uint8_t*>(m.data()), n, a);
    Sha1Digest d;
    d.Compute(reinterpret_cast<const uint8_t*>(m.data()), n);
    ASSERT_EQ(d.CopyTo(b), kStatusOk);
    EXPECT_EQ(0, std::memcmp(a, b, 20));
  }
}

TEST(CipherVectors, BuildingBlocksAnswerTheirStatusCodes) {
  Sha1Digest digest;
  EXPECT_EQ(digest.Compute(nullptr, 3), kStatusNullArgument);
  EXPECT_EQ(digest.CopyTo(nullptr), kStatusNullArgument);
  // The size is 20 even though no digest has been computed successfully yet.
  EXPECT_EQ(digest.Size(), 20u);

  CipherKey key;
  EXPECT_EQ(key.SetLength(33), kStatusKeyTooLong);
  // The store holds 32 bytes, so index 31 is the last one accepted and 32 the first refused. The 7
  // written here also serves the check after Clear.
  EXPECT_EQ(key.SetByte(31, 7), kStatusOk);
  EXPECT_EQ(key.SetByte(32, 7), kStatusKeyIndex);
  EXPECT_EQ(key.CopyFrom(nullptr), kStatusNullArgument);
  key.Clear();
  EXPECT_EQ(key.Length(), 0u);
  // Byte 31 held 7 before, so a zero here shows that Clear wipes the bytes and does not merely
  // reset the length.
  EXPECT_EQ(key.Bytes()[31], 0);

  // Triple-DES takes three keys only; AES 16, 24 or 32 bytes.
  uint8_t src[16] = {};
  KitBuffer out;
  LoadKey(key, Bytes(16, 1));
  EXPECT_EQ(CipherBufferEcb(kAlgorithmTripleDes, key, kEncipher, src, 8, out), kStatusBadKeyBits);
  // This 8-byte key fits neither cipher and stays loaded for the next three calls too. Their
  // different answers show that the algorithm, a null source and a zero length are reported ahead
  // of the bad key size.
  LoadKey(key, Bytes(8, 1));
  EXPECT_EQ(CipherBufferEcb(kAlgorithmAes, key, kEncipher, src, 16, out), kStatusBadKeyBits);
  EXPECT_EQ(CipherBufferEcb(3, key, kEncipher, src, 16, out), kStatusBadAlgorithm);
  EXPECT_EQ(CipherBufferEcb(kAlgorithmAes, key, kEncipher, nullptr, 16, out), kStatusNullArgument);
  EXPECT_EQ(CipherBufferEcb(kAlgorithmAes, key, kEncipher, src, 0, out), kStatusZeroLength);
  EXPECT_TRUE(out.empty());

  TripleDesEngine des;
  AesEngine aes;
  EXPECT_EQ(des.EncipherBlock(src), kStatusNotKeyed);
  EXPECT_EQ(aes.DecipherBlock(src), kStatusNotKeyed);
  EXPECT_EQ(des.SetKey(nullptr), kStatusNullArgument);
  // The key still holds the 8 bytes loaded above, which is no AES size.
  EXPECT_EQ(aes.SetKey(&key), kStatusBadKeyBits);
  LoadKey(key, Bytes(24, 1));
  ASSERT_EQ(des.SetKey(&key), kStatusOk);
  EXPECT_EQ(des.EncipherBlock(nullptr), kStatusNullArgument);
  // End returns the engine to its unkeyed state, so the same object refuses blocks again until the
  // next SetKey.
  des.End();
  EXPECT_EQ(des.EncipherBlock(src), kStatusNotKeyed);

  BlockCipher cipher;
  EXPECT_EQ(cipher.SetAlgorithm(0), kStatusBadAlgorithm);
  // No algorithm has been accepted at this point, yet the null key is what gets reported.
  EXPECT_EQ(cipher.SetKey(nullptr), kStatusNullArgument);
}

TEST(CipherVectors, PartialBlockGetsRandomFillerAndSourceIsLeftAlone) {
  CipherKey key;
  LoadKey(key, FromHex("000102030405060708090a0b0c0d0e0f"));
  // One byte more than an AES block: the output grows to 32 bytes, with the last source byte and
  // 15 filler bytes in the second block.
  Bytes src(17, 0xAB);
  const Bytes copy = src;
  KitBuffer a, b;
  ASSERT_EQ(CipherBufferEcb(kAlgorithmAes, key, kEncipher, src.data(), src.size(), a), kStatusOk);
  ASSERT_EQ(CipherBufferEcb(kAlgorithmAes, key, kEncipher, src.data(), src.size(), b), kStatusOk);
  EXPECT_EQ(src, copy);
  ASSERT_EQ(a.size(), 32u);
  // The first block is plaintext only, so it is the same each time; the second holds
  // 15 random bytes.
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 16));
  // Under one key, different plaintext blocks give different ciphertext blocks, so this fails only
  // if both calls draw the same 15 bytes, a chance of 1 in 2^120.
  EXPECT_NE(0, std::memcmp(a.data() + 16, b.data() + 16, 16));
  KitBuffer back;
  ASSERT_EQ(CipherBufferEcb(kAlgorithmAes, key, kDecipher, a.data(), a.size(), back), kStatusOk);
  // Deciphering returns the filler as well, and ECB does not record where the data ended. Only
  // byte 16, the last real one, can be checked in this block; a caller has to keep the length 17
  // itself.
  EXPECT_EQ(back.data()[16], 0xAB);
}

TEST(CipherVectors, RandomSourceContract) {
  RandomSource random;
  uint8_t buf[64] = {};
  // A zero length has a status of its own here, unlike the kStatusZeroLength that the ciphers
  // answer.
  EXPECT_EQ(random.RandomBytes(buf, 0), kStatusRandomZeroLength);
  EXPECT_EQ(random.RandomBytes(nullptr, 4), kStatusNullArgument);
  for (uint8_t b : buf) ASSERT_EQ(b, 0);  // nothing written
  ASSERT_EQ(random.RandomBytes(buf, sizeof buf), kStatusOk);
  uint8_t again[64];
  ASSERT_EQ(random.RandomBytes(again, sizeof again), kStatusOk);
  EXPECT_NE(0, std::memcmp(buf, again, sizeof buf));
  uint32_t x = 0, y = 0;
  ASSERT_EQ(random.Random32(&x), kStatusOk);
  ASSERT_EQ(random.Random32(&y), kStatusOk);
  EXPECT_NE(x, y);  // 1 in 2^32 to fail
  EXPECT_EQ(random.Random32(nullptr), kStatusNullArgument);
}

}  // namespace
}  // namespace zrkt

namespace zrkt {
namespace {

// One run covers one path only. On a processor with AES instructions, a second run with ZRKT_AES
// set to "portable" is needed to test the other.
TEST(AesPaths, TheEnvironmentChoosesThePathAndBatchesMatchSingleBlocks) {
  const char* forced = std::getenv("ZRKT_AES");
  const bool portable = (forced && std::string(forced) == "portable") || !ProcessorHasAesInstructions();
  EXPECT_EQ(ActiveAesPath(), portable ? AesPath::kPortable : AesPath::kHardware);

  // 29 blocks: three interleaved batches of eight and five single blocks on the
  // hardware path; every key size, both directions.
  for (uint32_t keyBytes : {16u, 24u, 32u}) {
    SCOPED_TRACE(keyBytes);
    CipherKey key;
    ASSERT_EQ(key.SetLength(keyBytes), kStatusOk);
    // The sum wraps at 256: with a 32-byte key, byte 8 is 8 * 29 + 32 = 264, stored as 8. The
    // factor is odd, so no two bytes of a key are equal and a misplaced byte changes the schedule.
    for (uint32_t i = 0; i < keyBytes; ++i) key.bytes[i] = uint8_t(i * 29 + keyBytes);
    AesEngine aes;
    ASSERT_EQ(aes.SetKey(&key), kStatusOk);
    test::Bytes data(29 * 16);
    // Block 0 starts with 3 and block 1 with 16 * 7 + 3 = 115. The pattern repeats only after 256
    // bytes, or 16 blocks, so the eight blocks of a batch all differ and a swap among them would
    // show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    test::Bytes batch = data, single = data;
    ASSERT_EQ(aes.EncipherBlocks(batch.data(), 29), kStatusOk);
    for (size_t b = 0; b < 29; ++b) ASSERT_EQ(aes.EncipherBlock(single.data() + 16 * b), kStatusOk);
    EXPECT_EQ(batch, single);
    // Without this check, two paths that both left the data untouched would pass.
    EXPECT_NE(batch, data);
    ASSERT_EQ(aes.DecipherBlocks(batch.data(), 29), kStatusOk);
    EXPECT_EQ(batch, data);
  }
}

}  // namespace
}  // namespace zrkt
