/*
 * Enciphers and deciphers one document and then any number of further chunks under the same key.
 * The first successful Encrypt or Decrypt settles the key and algorithm from its arguments or from
 * the document's header, leaves them in cipher_ and sets streamState_; later calls go to
 * EncryptStream or DecryptStream, which put a short enciphered record before each chunk in place
 * of the header. A SHA-1 digest of the plaintext travels with each piece and is compared before
 * plaintext is handed out. Results are pointers into buffers the session owns, so they last only
 * until a later call replaces them or the session ends.
 */
#include "EncryptionSession.h"

#include <cstring>
#include <utility>
#include <new>

#include "KitTrace.h"
#include "SecureDocStatus.h"

namespace zrkt {
namespace {

// The reader takes a document as one buffer whose length is a 32-bit count, header
// included: a payload must leave room for it.
constexpr uint64_t kMaxPaddedLength = 0xFFFFFFFFull - kSecureDocHeaderSize;

// Rounds up to whole blocks: with 8-byte blocks, 17 gives (17 + 7) / 8 * 8 = 24 and 16 stays 16.
// The 64-bit type keeps the addition from wrapping for lengths near the 32-bit limit.
uint64_t PaddedLength(uint64_t plainLength, uint32_t blockSize) {
  return (plainLength + blockSize - 1) / blockSize * blockSize;
}

}  // namespace

std::unique_ptr<EncryptionSession> EncryptionSession::Create() {
  std::unique_ptr<EncryptionSession> session(new (std::nothrow) EncryptionSession);
  if (!session) return nullptr;
  // The header's random field is filled once here, and Encrypt leaves it alone while setting the
  // other fields. A session without it is not handed out: null means either no memory or no random
  // bytes.
  if (session->random_.Random32(&session->header_.random) != kStatusOk) return nullptr;
  return session;
}

EncryptionSession::~EncryptionSession() {
  ReleaseBuffers();
  SecureWipe(macFiller_, sizeof macFiller_);
  digest_.Clear();
  SecureWipe(&header_, sizeof header_);
  cipher_.End();
  documentKey_.Clear();
  headerKey_.Clear();
}

// Ends the use of both pointers handed out by the last call. The key in cipher_ stays, so
// EncryptStream can call this and go on.
void EncryptionSession::ReleaseBuffers() {
  output_.Reset();
  headerBuffer_.Reset();
}

// Both a failed decipher and a header that does not validate come back as the one code the caller
// chose, so the two cannot be told apart. headerKey_ must be loaded first.
int EncryptionSession::ReadHeader(const uint8_t* input, SecureDocHeader& header, int decipherFailure) {
  if (DecipherHeader(input, headerKey_, header) != kStatusOk) return decipherFailure;
  if (ValidateHeader(header) != kStatusOk) return decipherFailure;
  return kStatusOk;
}

// ---------------------------------------------------------------- enciphering
int EncryptionSession::Encrypt(int keyMode, int algorithm, int keyBits, const char* passphrase, const uint8_t* data,
                               uint32_t dataLength, uint8_t** outCipher, uint32_t* outCipherLength,
                               uint8_t** outHeader, uint32_t* outHeaderLength) {
  if (dataLength == 0) return kStatusZeroLength;
  if (!data) return kStatusNullData;
  if (!outCipherLength) return kStatusNullCipherLength;
  if (!outHeaderLength) return kStatusNullHeaderLength;
  if (!outCipher) return kStatusNullCipherBuffer;
  if (!outHeader) return kStatusNullHeaderBuffer;
  // From the second document part on, the key mode, algorithm, key bits and passphrase arguments
  // are ignored; cipher_ still holds what the first call set.
  if (streamState_) return EncryptStream(data, dataLength, outCipher, outCipherLength, outHeader, outHeaderLength);

  uint32_t blockBits;
  int64_t keyBitsUsed;
  switch (algorithm) {
    case kAlgorithmTripleDes:
      blockBits = 64;
      keyBitsUsed = 192;  // the caller's key bits are not read
      break;
    case kAlgorithmAes:
      blockBits = 128;
      keyBitsUsed = keyBits;
      break;
    default:
      return kStatusBadAlgorithm;
  }
  if (keyMode != kKeyModeSeed && keyMode != kKeyModePassphrase) return kStatusBadKeyMode;
  // This only keeps the key within CipherKey's 32 bytes. A size AES does not take, such as 100
  // bits making 12 bytes, is refused at the latest when the MAC block is enciphered.
  if (keyBitsUsed < 0 || keyBitsUsed / 8 > kMaxKeyLength) return kStatusKeyTooLong;
  documentKey_.Clear();
  // The length must be set before the key is derived, since documentKey_ is the only argument that
  // tells the derivation how many bytes are wanted. Clear has to come first because it sets the
  // length to 0.
  if (documentKey_.SetLength(uint32_t(keyBitsUsed / 8)) != kStatusOk) return kStatusKeyTooLong;

  uint32_t seed = 0;
  if (keyMode == kKeyModeSeed) {
    if (random_.Random32(&seed) != kStatusOk) return kStatusSeedDerivation;
    if (DeriveKeyFromSeed(seed, documentKey_) != kStatusOk) return kStatusSeedDerivation;
  } else {
    if (!passphrase) return kStatusNoPassphrase;
    if (DeriveKeyFromPassphrase(passphrase, documentKey_) != kStatusOk) return kStatusPassphraseDerivation;
  }
  if (cipher_.SetAlgorithm(algorithm) != kStatusOk) return kStatusSetAlgorithm;
  if (cipher_.SetKey(&documentKey_) != kStatusOk) return kStatusSetKey;

  // The MAC block: the plaintext's digest and random filler, enciphered on its own.
  if (digest_.Compute(data, dataLength) != kStatusOk) return kStatusDigest;
  uint8_t mac[kMacBlockSize];
  if (digest_.CopyTo(mac + kMacDigestOffset) != kStatusOk) return kStatusDigestCopy;
  Trace("\nZRKTLIB: MAC:");
  if (random_.RandomBytes(mac + kMacFillerOffset, kMacBlockSize - kMacFillerOffset) != kStatusOk) {
    SecureWipe(mac, sizeof mac);
    return kStatusMacFill;
  }
  // The filler is kept after the MAC block is wiped, because EncryptStream hashes it with a record
  // number to tie each record to this document. Numbering starts again with it.
  std::memcpy(macFiller_, mac + kMacFillerOffset, sizeof macFiller_);
  recordsMade_ = 0;
  KitBuffer encMac;
  int status = cipher_.Encipher(mac, sizeof mac, encMac);
  SecureWipe(mac, sizeof mac);
  if (status != kStatusOk) return kStatusMacEncipher;
  Trace("\nZRKTLIB: Encr Padded MAC:");

  // The payload.
  const uint32_t blockSize = blockBits / 8;
  const uint64_t padded = PaddedLength(dataLength, blockSize);
  // The check comes before any narrowing to 32 bits. With AES, a length of 0xFFFFFFFF pads to
  // 0x100000000, which would be stored as 0.
  if (padded > kMaxPaddedLength) return kStatusPayloadEncipher;
  KitBuffer payload;
  if (cipher_.Encipher(data, dataLength, payload) != kStatusOk) return kStatusPayloadEncipher;
  output_ = std::move(payload);
  *outCipher = output_.data();
  *outCipherLength = uint32_t(output_.size());

  // The header, enciphered under the header key.
  header_.keyMode = uint32_t(keyMode);
  header_.algorithm = uint32_t(algorithm);
  header_.blockBits = blockBits;
  // The size is taken from the key and not from the argument, so the header states the size really
  // used even where keyBits was ignored or not a multiple of 8.
  header_.keyBits = documentKey_.Length() * 8;
  // In seed mode the reader derives the same key from this field; in passphrase mode it is 0 and
  // the passphrase must be supplied again.
  header_.keySeed = keyMode == kKeyModeSeed ? seed : 0;
  std::memcpy(header_.macBlock, encMac.data(), kMacBlockSize);
  header_.plainLength = dataLength;
  header_.paddedLength = uint32_t(output_.size());
  encMac.Reset();
  // The header key depends on neither seed nor passphrase, so a reader can open the header first
  // and learn from it how the document key is made.
  if (LoadHeaderKey(headerKey_) != kStatusOk) return kStatusHeaderKey;
  uint8_t encHeader[kSecureDocHeaderSize];
  if (EncipherHeader(header_, headerKey_, encHeader) != kStatusOk) return kStatusHeaderEncipher;
  KitBuffer headerOut;
  // encHeader is a local array, so the header is copied to a buffer that outlives the call.
  if (!headerOut.Allocate(kSecureDocHeaderSize)) return kStatusHeaderOut;
  std::memcpy(headerOut.data(), encHeader, kSecureDocHeaderSize);
  headerBuffer_ = std::move(headerOut);
  *outHeader = headerBuffer_.data();
  *outHeaderLength = kSecureDocHeaderSize;
  // Set last, so that after a failure the next call starts a new document instead of a chunk.
  streamState_ = true;
  return kStatusOk;
}

int EncryptionSession::EncryptStream(const uint8_t* data, uint32_t dataLength, uint8_t** outCipher,
                                     uint32_t* outCipherLength, uint8_t** outHeader, uint32_t* outHeaderLength) {
  // The previous call's output is dropped before data is read, so data must not point into it.
  ReleaseBuffers();
  Trace("\nZRKTLIB: Running in Stream Encrypt Mode...\n");
  SecureDocStreamRecord record = {};
  if (digest_.Compute(data, dataLength) != kStatusOk) return kStatusDigest;
  if (digest_.CopyTo(record.digest) != kStatusOk) return kStatusDigestCopy;
  Trace("\nZRKTLIB: Stream MAC:");

  const uint64_t padded = PaddedLength(dataLength, BlockSizeOf(cipher_.Algorithm()));
  if (padded > kMaxPaddedLength) return kStatusPayloadEncipher;
  KitBuffer payload;
  if (cipher_.Encipher(data, dataLength, payload) != kStatusOk) return kStatusPayloadEncipher;
  output_ = std::move(payload);
  *outCipher = output_.data();
  *outCipherLength = uint32_t(output_.size());

  record.plainLength = dataLength;
  record.paddedLength = uint32_t(output_.size());
  // The record's place: its number after the document, under the document's filler.
  int status = kStatusOk;
  {
    uint8_t place[sizeof macFiller_ + 4];
    // The first record after the document is number 1. The number is laid out low byte first: 258
    // becomes 02 01 00 00.
    const uint32_t k = ++recordsMade_;
    std::memcpy(place, macFiller_, sizeof macFiller_);
    for (int i = 0; i < 4; ++i) place[sizeof macFiller_ + i] = uint8_t(k >> (8 * i));
    uint8_t sum[20] = {};
    // This reuses digest_, so the chunk's own digest must already have been copied into the
    // record.
    if (digest_.Compute(place, sizeof place) != kStatusOk || digest_.CopyTo(sum) != kStatusOk) status = kStatusDigest;
    record.random = uint32_t(sum[0]) | uint32_t(sum[1]) << 8 | uint32_t(sum[2]) << 16 | uint32_t(sum[3]) << 24;
    SecureWipe(place, sizeof place);
    SecureWipe(sum, sizeof sum);
  }
  KitBuffer encRecord;
  if (status == kStatusOk) status = cipher_.Encipher(reinterpret_cast<const uint8_t*>(&record), sizeof record, encRecord);
  SecureWipe(&record, sizeof record);
  if (status != kStatusOk) return kStatusMacEncipher;
  headerBuffer_ = std::move(encRecord);
  *outHeader = headerBuffer_.data();
  *outHeaderLength = uint32_t(headerBuffer_.size());
  return kStatusOk;
}

// ---------------------------------------------------------------- deciphering
int EncryptionSession::Decrypt(const uint8_t* input, uint32_t inputLength, const char* passphrase,
                               uint8_t** outPlain, int32_t* outPlainLength) {
  if (inputLength == 0) return kStatusZeroLength;
  if (!input) return kStatusNullData;
  if (!outPlainLength || !outPlain) return kStatusNullArgument;
  if (streamState_) return DecryptStream(input, inputLength, outPlain, outPlainLength);

  if (LoadHeaderKey(headerKey_) != kStatusOk) return kStatusHeaderKey;
  if (inputLength < kSecureDocHeaderSize) return kStatusHeaderTooShort;
  int status = ReadHeader(input, header_, kStatusHeaderDecipher);
  if (status != kStatusOk) return status;
  // The sum is made in 64 bits so that a large paddedLength cannot wrap round to match a short
  // input.
  if (uint64_t(inputLength) != uint64_t(header_.paddedLength) + kSecureDocHeaderSize) return kStatusBadLength;

  documentKey_.Clear();
  if (documentKey_.SetLength(header_.keyBits / 8) != kStatusOk) return kStatusKeyTooLong;
  if (header_.keyMode == kKeyModeSeed) {
    if (DeriveKeyFromSeed(header_.keySeed, documentKey_) != kStatusOk) return kStatusSeedDerivation;
  } else {
    if (!passphrase) return kStatusPassphraseDerivation;
    if (DeriveKeyFromPassphrase(passphrase, documentKey_) != kStatusOk) return kStatusPassphraseDerivation;
  }
  if (cipher_.SetKey(&documentKey_) != kStatusOk) return kStatusSetKey;
  if (cipher_.SetAlgorithm(int32_t(header_.algorithm)) != kStatusOk) return kStatusSetAlgorithm;
  Trace("ZRKTLIB: Key len=%d\n", int(documentKey_.Length()));
  Trace("ZRKTLIB: Decrypting %d padded bytes...\n", int(header_.paddedLength));
  Trace("Total Size is :%d", int(header_.paddedLength));

  // Plaintext that fails its MAC is wiped and never handed out.
  KitBuffer plain;
  status = cipher_.Decipher(input + kSecureDocHeaderSize, header_.paddedLength, plain);
  Trace("ZRKTLIB: decrypted\n");
  *outPlainLength = int32_t(header_.plainLength);
  *outPlain = nullptr;
  // A failed decipher is reported under the digest's code. *outPlain is null by now and stays so
  // on every failure below, though *outPlainLength already holds the header's count.
  if (status != kStatusOk) return kStatusDigest;
  // Only plainLength bytes are hashed, as in Encrypt; the random filler after them is left out.
  if (digest_.Compute(plain.data(), header_.plainLength) != kStatusOk) return kStatusDigest;
  uint8_t computed[kSha1Size];
  if (digest_.CopyTo(computed) != kStatusOk) return kStatusDigestCopy;
  Trace("computed mac\n");
  Trace("\nZRKTLIB: MAC of decrypted plaintext:\n");

  KitBuffer mac;
  status = cipher_.Decipher(header_.macBlock, kMacBlockSize, mac);
  if (status != kStatusOk) {
    SecureWipe(computed, sizeof computed);
    return kStatusMacDecipher;
  }
  Trace("\nZRKTLIB: Encr Padded MAC:");
  Trace("\nZRKTLIB: Decrypted MAC from header\n");
  const bool match = ConstantTimeEqual(mac.data() + kMacDigestOffset, computed, kSha1Size);
  SecureWipe(computed, sizeof computed);
  if (!match) return kStatusMacMismatch;

  output_ = std::move(plain);
  *outPlain = output_.data();
  // cipher_ keeps this document's key and algorithm, which DecryptStream needs for the chunks that
  // follow.
  streamState_ = true;
  return kStatusOk;
}

int EncryptionSession::DecryptStream(const uint8_t* input, uint32_t inputLength, uint8_t** outPlain,
                                     int32_t* outPlainLength) {
  Trace("\nZRKTLIB: Running in Stream Decrypt Mode...\n");
  output_.Reset();
  // A record and its chunk are whole cipher blocks; no length is taken from the data
  // before it is checked against the bytes at hand.
  const uint32_t blockSize = BlockSizeOf(cipher_.Algorithm());
  // This check must come before the subtraction below, which would wrap for an input shorter than
  // a record.
  if (inputLength < kStreamRecordSize) return kStatusInputTooShort;
  // A zero block size would make the remainder a division by zero. A partial block must be refused
  // because Decipher would fill it up with random bytes and decipher those too.
  if (blockSize == 0 || inputLength % blockSize != 0) return kStatusBadLength;
  KitBuffer buffer;
  // The record and its chunk were enciphered in separate calls, yet one call deciphers both, since
  // ECB treats each block on its own.
  if (cipher_.Decipher(input, inputLength, buffer) != kStatusOk) return kStatusHeaderDecipher;
  SecureDocStreamRecord record;
  std::memcpy(&record, buffer.data(), sizeof record);
  int status = kStatusOk;
  if (record.paddedLength != inputLength - kStreamRecordSize)
    status = kStatusBadLength;
  else if (record.plainLength > record.paddedLength)
    status = kStatusPlainExceedsPadded;
  if (status != kStatusOk) {
    SecureWipe(&record, sizeof record);
    return status;
  }

  const uint8_t* plain = buffer.data() + kStreamRecordSize;
  uint8_t computed[kSha1Size];
  Sha1(plain, record.plainLength, computed);
  Trace("\nZRKTLIB: Stream MAC:");
  const bool match = ConstantTimeEqual(record.digest, computed, kSha1Size);
  SecureWipe(computed, sizeof computed);
  *outPlainLength = int32_t(record.plainLength);
  SecureWipe(&record, sizeof record);
  if (!match) {
    *outPlain = nullptr;
    return kStatusMacMismatch;
  }
  // The whole buffer is kept, record included, and the caller's pointer starts just past the
  // record. It is therefore not the start of an allocation and is not the caller's to free.
  output_ = std::move(buffer);
  *outPlain = output_.data() + kStreamRecordSize;
  return kStatusOk;
}

// Tells how many padded bytes follow the header, or the record once streaming. When the input is
// too short to tell, *outSize is the number of bytes needed to ask again.
int EncryptionSession::GetBlockSize(const uint8_t* input, uint32_t inputLength, uint32_t* outSize) {
  if (inputLength == 0) return kStatusZeroLength;
  if (!input) return kStatusNullData;
  if (!outSize) return kStatusNullArgument;
  if (streamState_) {
    if (inputLength < kStreamRecordSize) {
      *outSize = kStreamRecordSize;
      return kStatusInputTooShort;
    }
    // The plaintext of the previous chunk goes here, so the caller must be done with it before
    // asking for the next size.
    output_.Reset();
    KitBuffer buffer;
    if (cipher_.Decipher(input, inputLength, buffer) != kStatusOk) return kStatusHeaderDecipher;
    SecureDocStreamRecord record;
    std::memcpy(&record, buffer.data(), sizeof record);
    *outSize = record.paddedLength;
    SecureWipe(&record, sizeof record);
    output_ = std::move(buffer);
    return kStatusOk;
  }
  if (inputLength < kSecureDocHeaderSize) {
    *outSize = kSecureDocHeaderSize;
    return kStatusInputTooShort;
  }
  if (LoadHeaderKey(headerKey_) != kStatusOk) return kStatusHeaderKey;
  // This fills header_ but does not start streaming; Decrypt reads the header again for itself, so
  // calling this first is optional.
  int status = ReadHeader(input, header_, kStatusHeaderDecipher);
  if (status != kStatusOk) return status;
  *outSize = header_.paddedLength;
  return kStatusOk;
}

int EncryptionSession::IsPassphraseRequired(const uint8_t* input, uint32_t inputLength, int32_t* outRequired) {
  if (!input || !outRequired) return kStatusNullArgument;
  if (inputLength < kSecureDocHeaderSize) return kStatusInputTooShort;
  if (LoadHeaderKey(headerKey_) != kStatusOk) return kStatusHeaderKey;
  // A local header is used so that the question leaves header_ as it was. streamState_ is not
  // looked at, so input must begin with a document header and not a stream record. On failure
  // *outRequired is not written.
  SecureDocHeader header;
  int status = ReadHeader(input, header, kStatusHeaderEncipher);
  if (status == kStatusOk) *outRequired = header.keyMode == kKeyModePassphrase ? 1 : 0;
  SecureWipe(&header, sizeof header);
  return status;
}

}  // namespace zrkt
