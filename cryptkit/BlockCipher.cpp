/*
 * Holds key bytes and runs Triple DES or AES in ECB over whole buffers. BlockCipher only stores an
 * algorithm and a copy of the key; Encipher and Decipher pass both to CipherBufferEcb, which
 * checks them, copies the source into a padded buffer and has RunEngine transform that copy in
 * place. An engine is keyed afresh for each such call, so the calls share nothing but the stored
 * key and algorithm.
 */
#include "BlockCipher.h"

#include <cstring>
#include <utility>

#include "AesEngine.h"
#include "RandomSource.h"
#include "SecureDocStatus.h"
#include "TripleDesEngine.h"

namespace zrkt {

// ---------------------------------------------------------------- CipherKey
int CipherKey::SetLength(uint32_t n) {
  if (n > kMaxKeyLength) return kStatusKeyTooLong;
  length = n;
  return kStatusOk;
}

int CipherKey::SetByte(uint32_t i, uint8_t b) {
  // The limit is the array's size and not length, so bytes may be set before SetLength.
  if (i >= kMaxKeyLength) return kStatusKeyIndex;
  bytes[i] = b;
  return kStatusOk;
}

int CipherKey::CopyFrom(const CipherKey* other) {
  if (!other) return kStatusNullArgument;
  // memcpy must not be given overlapping memory, so copying a key onto itself ends here.
  if (other == this) return kStatusOk;
  length = other->length;
  std::memcpy(bytes, other->bytes, sizeof bytes);
  return kStatusOk;
}

void CipherKey::Clear() {
  SecureWipe(bytes, sizeof bytes);
  length = 0;
}

// ---------------------------------------------------------------- ECB over a buffer
uint32_t BlockSizeOf(int32_t algorithm) {
  switch (algorithm) {
    case kAlgorithmTripleDes: return TripleDesEngine::kBlockSize;
    case kAlgorithmAes: return AesEngine::kBlockSize;
    default: return 0;
  }
}

namespace {

template <typename Engine>
int RunEngine(const CipherKey& key, CipherDirection direction, uint8_t* data, size_t length) {
  Engine engine;
  if (engine.SetKey(&key) != kStatusOk) return kStatusSetKey;
  // An engine with EncipherBlocks gets the whole run in one call; any other is stepped block by
  // block. length must be a multiple of the block size: the division would drop a tail, and the
  // loop would run past it.
  if constexpr (requires { engine.EncipherBlocks(data, size_t(1)); }) {
    const size_t count = length / Engine::kBlockSize;
    int status = direction == kEncipher ? engine.EncipherBlocks(data, count) : engine.DecipherBlocks(data, count);
    if (status != kStatusOk) return status;
  } else {
    for (size_t off = 0; off < length; off += Engine::kBlockSize) {
      int status = direction == kEncipher ? engine.EncipherBlock(data + off) : engine.DecipherBlock(data + off);
      if (status != kStatusOk) return status;
    }
  }
  return kStatusOk;  // the engine's schedules are wiped as it goes out of scope
}

}  // namespace

int CipherBufferEcb(int32_t algorithm, const CipherKey& key, CipherDirection direction, const uint8_t* source,
                    size_t sourceLength, KitBuffer& out) {
  if (!source) return kStatusNullArgument;
  if (sourceLength == 0) return kStatusZeroLength;
  size_t blockSize;
  switch (algorithm) {
    case kAlgorithmTripleDes:
      if (key.length != 24) return kStatusBadKeyBits;
      blockSize = TripleDesEngine::kBlockSize;
      break;
    case kAlgorithmAes:
      if (key.length != 16 && key.length != 24 && key.length != 32) return kStatusBadKeyBits;
      blockSize = AesEngine::kBlockSize;
      break;
    default:
      return kStatusBadAlgorithm;
  }
  // For AES, 20 bytes give (20 + 15) / 16 * 16 = 32, leaving 12 bytes of filler; 32 bytes stay 32
  // and need none.
  const size_t outLength = (sourceLength + blockSize - 1) / blockSize * blockSize;
  KitBuffer buffer;
  if (!buffer.Allocate(outLength)) return kStatusNoMemory;
  std::memcpy(buffer.data(), source, sourceLength);
  if (outLength > sourceLength) {
    RandomSource random;
    int status = random.RandomBytes(buffer.data() + sourceLength, outLength - sourceLength);
    if (status != kStatusOk) return status;
  }
  int status = algorithm == kAlgorithmTripleDes
                   ? RunEngine<TripleDesEngine>(key, direction, buffer.data(), outLength)
                   : RunEngine<AesEngine>(key, direction, buffer.data(), outLength);
  if (status != kStatusOk) return status;
  // out is touched only here, so a failure leaves it as it was.
  out = std::move(buffer);
  return kStatusOk;
}

// ---------------------------------------------------------------- BlockCipher
int BlockCipher::SetAlgorithm(int32_t a) {
  if (a != kAlgorithmTripleDes && a != kAlgorithmAes) return kStatusBadAlgorithm;
  algorithm_ = a;
  return kStatusOk;
}

// The key's size is not checked until a buffer is processed, so key and algorithm may be set in
// either order.
int BlockCipher::SetKey(const CipherKey* key) {
  if (!key) return kStatusNullArgument;
  return key_.CopyFrom(key);
}

int BlockCipher::Encipher(const uint8_t* source, size_t sourceLength, KitBuffer& out) const {
  return CipherBufferEcb(algorithm_, key_, kEncipher, source, sourceLength, out);
}

int BlockCipher::Decipher(const uint8_t* source, size_t sourceLength, KitBuffer& out) const {
  return CipherBufferEcb(algorithm_, key_, kDecipher, source, sourceLength, out);
}

void BlockCipher::End() { key_.Clear(); }

}  // namespace zrkt
