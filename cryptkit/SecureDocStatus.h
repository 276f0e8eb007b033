// Status codes of the encryption kit. Every export and every step inside answers
// one of these: 0 for success, otherwise the first failure met.
#pragma once

#include <cstdint>

namespace zrkt {

enum SecureDocStatus : int32_t {
  kStatusOk = 0,
  kStatusNoSession = 1,              // ZRKT_Initialize not called, or the session could not be made
  kStatusBadAlgorithm = 2,           // algorithm other than 1 (Triple-DES) or 2 (AES)
  kStatusBadKeyMode = 3,             // key mode other than 1 (seed) or 2 (pass phrase)
  kStatusKeyTooLong = 4,             // key length over 32 bytes
  kStatusSeedDerivation = 5,         // deriving the key from the seed failed
  kStatusPassphraseDerivation = 6,   // deriving the key from the pass phrase failed (or none given)
  kStatusSetAlgorithm = 7,
  kStatusSetKey = 8,
  kStatusDigest = 9,
  kStatusDigestCopy = 10,
  kStatusMacFill = 11,
  kStatusMacEncipher = 12,           // also a stream record; also an AES key of a wrong size
  kStatusMacMismatch = 13,
  kStatusPayloadEncipher = 14,
  kStatusMacDecipher = 15,
  kStatusHeaderFill = 16,
  kStatusHeaderKey = 17,
  kStatusHeaderEncipher = 18,        // ZRKT_IsPassphraseRequired: deciphering or checking the header
  kStatusHeaderOut = 19,
  kStatusHeaderDecipher = 20,        // deciphering or checking a header or stream record
  kStatusHeaderTooShort = 21,
  kStatusHeaderInvalid = 22,
  kStatusNullArgument = 25,
  kStatusNullData = 26,
  kStatusNullCipherLength = 27,
  kStatusNullHeaderLength = 28,
  kStatusNullCipherBuffer = 29,
  kStatusNullHeaderBuffer = 30,
  kStatusNoPassphrase = 31,
  kStatusZeroLength = 32,
  kStatusInputTooShort = 33,
  kStatusHeaderCopy = 34,
  kStatusBadBlockBits = 35,
  kStatusBadKeyBits = 36,
  kStatusPlainExceedsPadded = 37,
  kStatusBadLength = 38,
  kStatusNotKeyed = 39,
  kStatusNoMemory = 40,
  kStatusWipeCheck = 42,
  kStatusKeyIndex = 44,
  kStatusRandomZeroLength = 11004,
  kStatusRandomUnavailable = 11005,  // the operating system's generator failed
};

}  // namespace zrkt
