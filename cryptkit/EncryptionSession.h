// One document being enciphered or deciphered, and the calls the exports make on it.
#pragma once

#include <cstdint>
#include <memory>

#include "BlockCipher.h"
#include "RandomSource.h"
#include "SecureDoc.h"
#include "Sha1Digest.h"
#include "Wipe.h"

namespace zrkt {

class EncryptionSession {
 public:
  // A session in first-call state with a fresh random value in its header; NULL when
  // memory or the random source fails.
  static std::unique_ptr<EncryptionSession> Create();
  ~EncryptionSession();
  EncryptionSession(const EncryptionSession&) = delete;
  EncryptionSession& operator=(const EncryptionSession&) = delete;

  // The first call of a session makes a document (or reads one); once it succeeded the
  // session is in stream state and every later call is the next chunk.
  bool InStreamState() const { return streamState_; }

  int Encrypt(int keyMode, int algorithm, int keyBits, const char* passphrase, const uint8_t* data,
              uint32_t dataLength, uint8_t** outCipher, uint32_t* outCipherLength, uint8_t** outHeader,
              uint32_t* outHeaderLength);
  int Decrypt(const uint8_t* input, uint32_t inputLength, const char* passphrase, uint8_t** outPlain,
              int32_t* outPlainLength);
  int GetBlockSize(const uint8_t* input, uint32_t inputLength, uint32_t* outSize);
  int IsPassphraseRequired(const uint8_t* input, uint32_t inputLength, int32_t* outRequired);

 private:
  EncryptionSession() = default;

  int EncryptStream(const uint8_t* data, uint32_t dataLength, uint8_t** outCipher, uint32_t* outCipherLength,
                    uint8_t** outHeader, uint32_t* outHeaderLength);
  int DecryptStream(const uint8_t* input, uint32_t inputLength, uint8_t** outPlain, int32_t* outPlainLength);
  // Deciphers and checks the header at the start of input into header.
  int ReadHeader(const uint8_t* input, SecureDocHeader& header, int decipherFailure);
  void ReleaseBuffers();

  CipherKey documentKey_;
  CipherKey headerKey_;
  BlockCipher cipher_;
  SecureDocHeader header_ = {};
  Sha1Digest digest_;
  RandomSource random_;
  KitBuffer output_;        // the last ciphertext or plaintext handed out
  KitBuffer headerBuffer_;  // the last header or stream record handed out (enciphering)
  bool streamState_ = false;
  uint8_t macFiller_[kMacBlockSize - kMacFillerOffset] = {};  // the document's, for its records' places
  uint32_t recordsMade_ = 0;                                   // stream records since the document
};

}  // namespace zrkt
