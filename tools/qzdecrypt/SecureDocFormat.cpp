#include "SecureDocFormat.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace qz::securedoc {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The 24-byte Triple-DES key of every document's header.
const Bytes& HeaderKey() {
  static const Bytes key = {0x5e, 0x1f, 0x9a, 0x0c, 0x37, 0xb2, 0xd4, 0xe8, 0x6c, 0x0a, 0x93, 0xf1,
                            0xb7, 0x25, 0x4d, 0x8e, 0x0f, 0x62, 0xa1, 0x9c, 0x3e, 0x7b, 0x58, 0xd4};
  return key;
}

// The 32 derived key bytes: byte i is byte (i mod 20) of D(i+2), D1 = SHA-1(input),
// D(n+1) = SHA-1(Dn).
Bytes DeriveKey(const Bytes& input) {
  std::vector<Bytes> d;  // d[n] = D(n+1)
  d.push_back(Sha1(input));
  while (d.size() < 33) d.push_back(Sha1(d.back()));
  Bytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = d[i + 1][i % 20];
  return key;
}

}  // namespace

Bytes Sha1(const Bytes& data) {
  Bytes d(SHA_DIGEST_LENGTH);
  SHA1(data.data(), data.size(), d.data());
  return d;
}

Bytes Ecb(uint32_t algorithm, const Bytes& key, const Bytes& data, bool encipher) {
  const EVP_CIPHER* c = nullptr;
  if (algorithm == 1 && key.size() == 24) c = EVP_des_ede3_ecb();
  if (algorithm == 2)
    c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : key.size() == 32 ? EVP_aes_256_ecb() : nullptr;
  const size_t block = algorithm == 1 ? 8 : 16;
  if (c == nullptr || data.size() % block != 0 || data.size() > size_t(1) << 30) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return {};
  Bytes out(data.size() + 32);
  int n = 0, m = 0;
  const bool ok = EVP_CipherInit_ex(ctx, c, nullptr, key.data(), nullptr, encipher ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || size_t(n + m) != data.size()) return {};
  out.resize(size_t(n + m));
  return out;
}

std::optional<DocFields> ReadHeader(const Bytes& doc) {
  if (doc.size() < kHeaderBytes) return std::nullopt;
  const Bytes h = Ecb(1, HeaderKey(), Bytes(doc.begin(), doc.begin() + kHeaderBytes), false);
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
  if (doc.size() != kHeaderBytes + size_t(f.paddedLength) || f.plainLength > f.paddedLength || f.keyBits % 8 != 0 ||
      f.keyBits / 8 > 32 || (f.keyMode != 1 && f.keyMode != 2))
    return std::nullopt;
  const uint8_t seed[4] = {uint8_t(f.keySeed), uint8_t(f.keySeed >> 8), uint8_t(f.keySeed >> 16),
                           uint8_t(f.keySeed >> 24)};
  const Bytes all = f.keyMode == 1 ? DeriveKey(Bytes(seed, seed + 4)) : DeriveKey(Bytes(passphrase.begin(), passphrase.end()));
  r.documentKey.assign(all.begin(), all.begin() + f.keyBits / 8);
  const Bytes payload = Ecb(f.algorithm, r.documentKey, Bytes(doc.begin() + kHeaderBytes, doc.end()), false);
  const Bytes mac = Ecb(f.algorithm, r.documentKey, f.macBlock, false);
  if (payload.size() != f.paddedLength || mac.size() < SHA_DIGEST_LENGTH) return std::nullopt;
  r.plain.assign(payload.begin(), payload.begin() + f.plainLength);
  if (Bytes(mac.begin(), mac.begin() + SHA_DIGEST_LENGTH) != Sha1(r.plain)) return std::nullopt;
  return r;
}

std::optional<Bytes> ReadChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& chunk) {
  if (chunk.size() < kRecordBytes) return std::nullopt;
  const Bytes all = Ecb(algorithm, documentKey, chunk, false);
  if (all.size() != chunk.size()) return std::nullopt;
  const uint32_t plainLength = Le32(&all[0]);
  const uint32_t paddedLength = Le32(&all[24]);
  if (paddedLength != chunk.size() - kRecordBytes || plainLength > paddedLength) return std::nullopt;
  Bytes plain(all.begin() + kRecordBytes, all.begin() + kRecordBytes + plainLength);
  if (Sha1(plain) != Bytes(all.begin() + 4, all.begin() + 24)) return std::nullopt;
  return plain;
}

}  // namespace qz::securedoc
