/*
 * Deciphers a secure document or one of its stream records and releases the plain text only when
 * its SHA-1 matches the digest enciphered beside it. ReadHeader gives the fields, Read derives the
 * document key from them or from the pass phrase, and ReadChunk takes that same key for the
 * records that follow. Ecb does the deciphering for all three and reports failure as an empty
 * result, so callers compare sizes before they index into it.
 */
#include "SecureDocFormat.h"

#include "BlockCipher.h"
#include "SecureDoc.h"
#include "SecureDocStatus.h"
#include "Sha1Digest.h"
#include "Wipe.h"

namespace qz::securedoc {

namespace {

// Least significant byte first: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned
// before its shift, which could otherwise reach the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The 32 derived key bytes of the kit's derivation.
Bytes DeriveKey(const Bytes& input) {
  zrkt::CipherKey key;
  zrkt::DeriveKeyBytes(input.data(), input.size(), key);
  return Bytes(key.Bytes(), key.Bytes() + 32);
}

}  // namespace

Bytes Sha1(const Bytes& data) {
  Bytes d(zrkt::kSha1Size);
  zrkt::Sha1(data.data(), data.size(), d.data());
  return d;
}

Bytes Ecb(uint32_t algorithm, const Bytes& key, const Bytes& data, bool encipher) {
  const bool sized = (algorithm == zrkt::kAlgorithmTripleDes && key.size() == 24) ||
                     (algorithm == zrkt::kAlgorithmAes && (key.size() == 16 || key.size() == 24 || key.size() == 32));
  const size_t block = zrkt::BlockSizeOf(int32_t(algorithm));
  // Empty data is refused too, so a successful result is never empty.
  if (!sized || block == 0 || data.empty() || data.size() % block != 0 || data.size() > size_t(1) << 30) return {};
  zrkt::CipherKey k;
  if (k.SetLength(uint32_t(key.size())) != zrkt::kStatusOk) return {};
  for (size_t i = 0; i < key.size(); ++i)
    if (k.SetByte(uint32_t(i), key[i]) != zrkt::kStatusOk) return {};
  zrkt::KitBuffer out;
  if (zrkt::CipherBufferEcb(int32_t(algorithm), k, encipher ? zrkt::kEncipher : zrkt::kDecipher, data.data(),
                            data.size(), out) != zrkt::kStatusOk ||
      out.size() != data.size())
    return {};
  return Bytes(out.data(), out.data() + out.size());
}

std::optional<DocFields> ReadHeader(const Bytes& doc) {
  if (doc.size() < kHeaderBytes) return std::nullopt;
  const zrkt::SecureDocHeaderKey& key = zrkt::DefaultSecureDocHeaderKey();
  const Bytes h = Ecb(zrkt::kAlgorithmTripleDes, Bytes(key.begin(), key.end()),
                      Bytes(doc.begin(), doc.begin() + kHeaderBytes), false);
  // The fixed offsets below rely on all 64 bytes being there.
  if (h.size() != kHeaderBytes) return std::nullopt;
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

std::optional<Document> Read(const Bytes& doc, const std::string& passphrase) {
  const std::optional<DocFields> fields = ReadHeader(doc);
  if (!fields) return std::nullopt;
  Document r;
  r.fields = *fields;
  const DocFields& f = r.fields;
  // The length must match exactly: a paddedLength of 16 needs a document of 80 bytes. The limit of
  // 32 key bytes keeps the copy from the derived key within its range.
  if (doc.size() != kHeaderBytes + size_t(f.paddedLength) || f.plainLength > f.paddedLength || f.keyBits % 8 != 0 ||
      f.keyBits / 8 > 32 || (f.keyMode != 1 && f.keyMode != 2))
    return std::nullopt;
  const uint8_t seed[4] = {uint8_t(f.keySeed), uint8_t(f.keySeed >> 8), uint8_t(f.keySeed >> 16),
                           uint8_t(f.keySeed >> 24)};
  const Bytes all = f.keyMode == 1 ? DeriveKey(Bytes(seed, seed + 4)) : DeriveKey(Bytes(passphrase.begin(), passphrase.end()));
  r.documentKey.assign(all.begin(), all.begin() + f.keyBits / 8);
  const Bytes payload = Ecb(f.algorithm, r.documentKey, Bytes(doc.begin() + kHeaderBytes, doc.end()), false);
  const Bytes mac = Ecb(f.algorithm, r.documentKey, f.macBlock, false);
  // A paddedLength of 0 passes with an empty payload; the digest is then that of no bytes.
  if (payload.size() != f.paddedLength || mac.size() < zrkt::kSha1Size) return std::nullopt;
  r.plain.assign(payload.begin(), payload.begin() + f.plainLength);
  // Only the first 20 of the 32 MAC bytes are compared; ReadSecureJob uses the other 12 to check
  // the place of each record.
  if (Bytes(mac.begin(), mac.begin() + zrkt::kSha1Size) != Sha1(r.plain)) return std::nullopt;
  return r;
}

std::optional<Bytes> ReadChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& chunk) {
  if (chunk.size() < kRecordBytes) return std::nullopt;
  const Bytes all = Ecb(algorithm, documentKey, chunk, false);
  if (all.size() != chunk.size()) return std::nullopt;
  const uint32_t plainLength = Le32(&all[0]);
  const uint32_t paddedLength = Le32(&all[24]);
  // The size check above keeps this subtraction from wrapping. A 48-byte chunk must state a
  // paddedLength of 16 and a plainLength of at most 16.
  if (paddedLength != chunk.size() - kRecordBytes || plainLength > paddedLength) return std::nullopt;
  Bytes plain(all.begin() + kRecordBytes, all.begin() + kRecordBytes + plainLength);
  if (Sha1(plain) != Bytes(all.begin() + 4, all.begin() + 24)) return std::nullopt;
  return plain;
}

}  // namespace qz::securedoc
