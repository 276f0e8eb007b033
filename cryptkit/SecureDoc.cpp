/*
 * Derives document keys and converts the 64-byte header between its plain and enciphered forms. A
 * seed and a pass phrase go through the same SHA-1 chain, while the header key comes from the
 * setting in force. Deciphering a header does not judge its fields; that is a separate validation
 * step, to be run before they are relied on.
 */
#include "SecureDoc.h"

#include <cstring>

#include "SecureDocStatus.h"
#include "Sha1Digest.h"
#include "Wipe.h"

namespace zrkt {

int LoadHeaderKey(CipherKey& key) {
  SecureDocHeaderKey value{};
  // Cleared before the setting is read, so a refused setting does not leave an earlier key in
  // place.
  key.Clear();
  int status = CurrentSecureDocHeaderKey(value);
  if (status != kStatusOk) return status;
  status = key.SetLength(kHeaderKeyLength);
  if (status == kStatusOk) std::memcpy(key.bytes, value.data(), kHeaderKeyLength);
  SecureWipe(value.data(), value.size());
  return status;
}

void DeriveKeyBytes(const uint8_t* input, size_t length, CipherKey& key) {
  uint8_t d[kSha1Size];
  Sha1(input, length, d);  // D1
  // One more hash per key byte: byte 0 is D2[0], byte 19 is D21[19] and byte 20 wraps round to
  // D22[0]. Hashing d onto itself works because Sha1 writes the digest after it has read all its
  // input.
  for (uint32_t i = 0; i < kMaxKeyLength; ++i) {
    Sha1(d, sizeof d, d);  // D(i+2)
    key.bytes[i] = d[i % kSha1Size];
  }
  SecureWipe(d, sizeof d);
}

int DeriveKeyFromSeed(uint32_t seed, CipherKey& key) {
  uint8_t input[4] = {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
  DeriveKeyBytes(input, sizeof input, key);
  SecureWipe(input, sizeof input);
  return kStatusOk;
}

int DeriveKeyFromPassphrase(const char* passphrase, CipherKey& key) {
  if (!passphrase) return kStatusNullArgument;
  DeriveKeyBytes(reinterpret_cast<const uint8_t*>(passphrase), std::strlen(passphrase), key);
  return kStatusOk;
}

int ValidateHeader(const SecureDocHeader& h) {
  if (h.keyMode != kKeyModeSeed && h.keyMode != kKeyModePassphrase) return kStatusBadKeyMode;
  if (h.algorithm == uint32_t(kAlgorithmTripleDes)) {
    if (h.blockBits != 64) return kStatusBadBlockBits;
    if (h.keyBits != 192) return kStatusBadKeyBits;
  }
  if (h.algorithm == uint32_t(kAlgorithmAes)) {
    if (h.blockBits != 128) return kStatusBadBlockBits;
    if (h.keyBits != 128 && h.keyBits != 192 && h.keyBits != 256) return kStatusBadKeyBits;
  }
  // An unknown algorithm skips both blocks above and stops here, so the block size below is asked
  // for a known one.
  if (h.algorithm != uint32_t(kAlgorithmTripleDes) && h.algorithm != uint32_t(kAlgorithmAes))
    return kStatusBadAlgorithm;
  // Equal lengths pass: 24 plain bytes under Triple-DES may have a padded length of 24, but 20
  // plain bytes need at least 24.
  if (h.paddedLength < h.plainLength) return kStatusPlainExceedsPadded;
  // The payload is whole cipher blocks: 8 bytes for Triple-DES, 16 for AES.
  if (h.paddedLength % BlockSizeOf(int32_t(h.algorithm)) != 0) return kStatusBadLength;
  return kStatusOk;
}

int EncipherHeader(const SecureDocHeader& header, const CipherKey& headerKey, uint8_t out[kSecureDocHeaderSize]) {
  KitBuffer buffer;
  int status = CipherBufferEcb(kAlgorithmTripleDes, headerKey, kEncipher, reinterpret_cast<const uint8_t*>(&header),
                               sizeof header, buffer);
  if (status != kStatusOk) return status;
  // Checked before the copy, which reads a full 64 bytes from the buffer.
  if (buffer.size() != kSecureDocHeaderSize) return kStatusHeaderEncipher;
  std::memcpy(out, buffer.data(), kSecureDocHeaderSize);
  return kStatusOk;
}

int DecipherHeader(const uint8_t in[kSecureDocHeaderSize], const CipherKey& headerKey, SecureDocHeader& header) {
  if (!in) return kStatusNullArgument;
  KitBuffer buffer;
  int status = CipherBufferEcb(kAlgorithmTripleDes, headerKey, kDecipher, in, kSecureDocHeaderSize, buffer);
  if (status != kStatusOk) return status;
  std::memcpy(&header, buffer.data(), sizeof header);
  return kStatusOk;
}

}  // namespace zrkt
