/*
 * Builds and takes apart whole documents and stream chunks, as a second implementation to hold the
 * kit's results against. A document is a 64-byte header under the header key, then the payload
 * under a document key that PeerWrite and PeerRead both get from PeerDeriveKey, cut to keyBits / 8
 * bytes. Chunks take a ready document key and begin with a 32-byte record instead. The ciphering
 * goes through PeerEcb, which adds no padding, so data must be brought to whole blocks first.
 */
#include "IndependentDoc.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zrkt::test {
namespace {

// The top byte is cast before the shift because a value of 0x80 or more, moved up 24 bits, does
// not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Bytes IndependentHeaderKey() { return FromHex("5e1f9a0c37b2d4e86c0a93f1b7254d8e0f62a19c3e7b58d4"); }

Bytes PeerSha1(const Bytes& data) {
  Bytes d(20);
  SHA1(data.data(), data.size(), d.data());
  return d;
}

Bytes PeerEcb(uint32_t algorithm, const Bytes& key, const Bytes& data, bool encipher) {
  const EVP_CIPHER* c = nullptr;
  if (algorithm == 1) c = EVP_des_ede3_ecb();
  // Any size other than 16 or 24 selects AES-256, for which OpenSSL reads 32 key bytes, so the key
  // must really hold that many.
  if (algorithm == 2) c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  if (!c) throw std::runtime_error("no such cipher");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, c, nullptr, key.data(), nullptr, encipher ? 1 : 0);
  // Must come after the init call. With padding left on, enciphering would append a block and
  // deciphering would take the last bytes for padding.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + m));
  return out;
}

Bytes PeerDeriveKey(const Bytes& input) {
  std::vector<Bytes> d;  // d[n] = D(n+1)
  d.push_back(PeerSha1(input));
  while (d.size() < 33) d.push_back(PeerSha1(d.back()));
  Bytes key(32);
  // Key byte 0 is D2[0], byte 19 is D21[19], byte 20 is D22[0] and byte 31 is D33[11], hence the
  // 33 digests. D1 only feeds the chain.
  for (int i = 0; i < 32; ++i) key[i] = d[i + 1][i % 20];  // D(i+2)
  return key;
}

Bytes SeedBytes(uint32_t seed) { return {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)}; }
Bytes PassphraseBytes(const std::string& p) { return Bytes(p.begin(), p.end()); }

DocFields PeerReadHeader(const Bytes& doc, const Bytes& headerKey) {
  // The header is Triple-DES whatever the payload uses. The document must hold at least 64 bytes.
  Bytes h = PeerEcb(1, headerKey, Bytes(doc.begin(), doc.begin() + 64), false);
  DocFields f;
  f.keyMode = Le32(&h[0]);
  f.algorithm = Le32(&h[4]);
  f.blockBits = Le32(&h[8]);
  f.keyBits = Le32(&h[12]);
  f.keySeed = Le32(&h[16]);
  f.plainLength = Le32(&h[20]);
  f.paddedLength = Le32(&h[24]);
  f.random = Le32(&h[28]);
  f.macBlock.assign(h.begin() + 32, h.end());
  return f;
}

Bytes PeerHeaderBytes(const DocFields& f) {
  Bytes h;
  for (uint32_t v : {f.keyMode, f.algorithm, f.blockBits, f.keyBits, f.keySeed, f.plainLength, f.paddedLength, f.random})
    PutLe32(h, v);
  h.insert(h.end(), f.macBlock.begin(), f.macBlock.end());
  h.resize(64);
  return h;
}

// The pass phrase is read whenever keyMode is not 1, so it may be null only for seed documents.
std::optional<PeerDocument> PeerRead(const Bytes& doc, const std::string* passphrase, const Bytes& headerKey) {
  PeerDocument r;
  r.fields = PeerReadHeader(doc, headerKey);
  const DocFields& f = r.fields;
  // Missing or trailing bytes also give nullopt, before any key is derived.
  if (doc.size() != 64 + size_t(f.paddedLength)) return std::nullopt;
  Bytes all = f.keyMode == 1 ? PeerDeriveKey(SeedBytes(f.keySeed)) : PeerDeriveKey(PassphraseBytes(*passphrase));
  r.documentKey.assign(all.begin(), all.begin() + f.keyBits / 8);
  Bytes payload = PeerEcb(f.algorithm, r.documentKey, Bytes(doc.begin() + 64, doc.end()), false);
  r.plain.assign(payload.begin(), payload.begin() + f.plainLength);
  Bytes mac = PeerEcb(f.algorithm, r.documentKey, f.macBlock, false);
  // The MAC block deciphers to the 20-byte digest and 12 filler bytes, which are ignored.
  if (Bytes(mac.begin(), mac.begin() + 20) != PeerSha1(r.plain)) return std::nullopt;
  return r;
}

Bytes PeerWrite(uint32_t keyMode, uint32_t algorithm, uint32_t keyBits, uint32_t seed, const std::string& passphrase,
                const Bytes& plain) {
  const uint32_t block = algorithm == 1 ? 8 : 16;
  Bytes all = keyMode == 1 ? PeerDeriveKey(SeedBytes(seed)) : PeerDeriveKey(PassphraseBytes(passphrase));
  Bytes key(all.begin(), all.begin() + keyBits / 8);
  Bytes mac = PeerSha1(plain);
  mac.resize(32, 0x5A);
  Bytes padded = plain;
  // Rounds up to whole blocks: with AES, 17 bytes become (17 + 15) / 16 * 16 = 32, while 16 stay
  // 16 and 0 stay 0.
  padded.resize((plain.size() + block - 1) / block * block, 0xC3);
  DocFields f;
  f.keyMode = keyMode;
  f.algorithm = algorithm;
  f.blockBits = block * 8;
  f.keyBits = keyBits;
  f.keySeed = keyMode == 1 ? seed : 0;
  f.plainLength = uint32_t(plain.size());
  f.paddedLength = uint32_t(padded.size());
  f.random = 0x12345678;
  f.macBlock = PeerEcb(algorithm, key, mac, true);
  Bytes doc = PeerEcb(1, IndependentHeaderKey(), PeerHeaderBytes(f), true);
  Bytes payload = PeerEcb(algorithm, key, padded, true);
  doc.insert(doc.end(), payload.begin(), payload.end());
  return doc;
}

Bytes PeerWriteChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& plain) {
  const uint32_t block = algorithm == 1 ? 8 : 16;
  Bytes padded = plain;
  padded.resize((plain.size() + block - 1) / block * block, 0);
  // The record: plain length, SHA-1 digest, padded length, end mark (all little-endian),
  // laid out at fixed places (growing it piece by piece leaves GCC's -O3 bounds
  // checker guessing at the vector's size).
  const Bytes digest = PeerSha1(plain);
  // 4 + 20 + 8 = 32 bytes, whole blocks for both ciphers: plain length at 0, digest at 4, padded
  // length at 24, end mark at 28.
  Bytes record(4 + digest.size() + 8, 0);
  auto le32 = [&record](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) record[at + i] = uint8_t(v >> (8 * i));
  };
  le32(0, uint32_t(plain.size()));
  std::copy(digest.begin(), digest.end(), record.begin() + 4);
  le32(4 + digest.size(), uint32_t(padded.size()));
  le32(8 + digest.size(), 0xCAFEF00D);
  Bytes out = PeerEcb(algorithm, documentKey, record, true);
  Bytes payload = PeerEcb(algorithm, documentKey, padded, true);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Bytes> PeerReadChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& chunk) {
  // Record and payload were enciphered separately, but ECB blocks do not depend on each other, so
  // one pass opens both. The chunk must hold at least the 32-byte record.
  Bytes all = PeerEcb(algorithm, documentKey, chunk, false);
  uint32_t plainLength = Le32(&all[0]);
  uint32_t paddedLength = Le32(&all[24]);
  // Both lengths are checked before the slice below, which keeps it within the deciphered bytes.
  if (paddedLength != chunk.size() - 32 || plainLength > paddedLength) return std::nullopt;
  Bytes plain(all.begin() + 32, all.begin() + 32 + plainLength);
  if (PeerSha1(plain) != Bytes(all.begin() + 4, all.begin() + 24)) return std::nullopt;
  return plain;
}

}  // namespace zrkt::test
