// The secure document: its header, its stream records, the header key setting and
// the derivation of document keys.
//
// A document is the 64-byte header enciphered with Triple-DES (ECB) under the header
// key, followed by the payload: the plaintext and random filler up to the header's
// padded length, enciphered (ECB) with the document's algorithm and key. Further
// chunks of the same job follow as a 32-byte stream record and the chunk's
// ciphertext, both under the document key. All integers are little-endian.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "BlockCipher.h"

namespace zrkt {

static_assert(std::endian::native == std::endian::little, "the document's integers are stored as the host keeps them");

enum KeyMode : uint32_t {
  kKeyModeSeed = 1,        // the key comes from a random seed carried in the header
  kKeyModePassphrase = 2,  // the key comes from the job's pass phrase
};

constexpr uint32_t kSecureDocHeaderSize = 64;
constexpr uint32_t kStreamRecordSize = 32;
constexpr uint32_t kMacBlockSize = 32;

// The header before it is enciphered.
struct SecureDocHeader {
  uint32_t keyMode;
  uint32_t algorithm;
  uint32_t blockBits;
  uint32_t keyBits;
  uint32_t keySeed;       // key mode 1 only
  uint32_t plainLength;
  uint32_t paddedLength;
  uint32_t random;
  uint8_t macBlock[kMacBlockSize];  // enciphered with the document's cipher
};
static_assert(sizeof(SecureDocHeader) == kSecureDocHeaderSize);
static_assert(offsetof(SecureDocHeader, keyMode) == 0);
static_assert(offsetof(SecureDocHeader, algorithm) == 4);
static_assert(offsetof(SecureDocHeader, blockBits) == 8);
static_assert(offsetof(SecureDocHeader, keyBits) == 12);
static_assert(offsetof(SecureDocHeader, keySeed) == 16);
static_assert(offsetof(SecureDocHeader, plainLength) == 20);
static_assert(offsetof(SecureDocHeader, paddedLength) == 24);
static_assert(offsetof(SecureDocHeader, random) == 28);
static_assert(offsetof(SecureDocHeader, macBlock) == 32);

// The MAC block before it is enciphered: the SHA-1 of the plaintext, then filler.
constexpr uint32_t kMacDigestOffset = 0;
constexpr uint32_t kMacFillerOffset = 20;

// A stream record before it is enciphered. Its random field binds it to its place:
// for the k-th record after its document (k from 1) it holds the first four bytes,
// least significant first, of the SHA-1 of the document's MAC filler (12 bytes, kept
// secret under the document's key) followed by k as four bytes, least significant
// first. A reader of the format needs nothing of it; one that checks it tells a record
// moved within its job, or taken from another job under the same key, from the record
// that belongs there.
struct SecureDocStreamRecord {
  uint32_t plainLength;
  uint8_t digest[20];
  uint32_t paddedLength;
  uint32_t random;
};
static_assert(sizeof(SecureDocStreamRecord) == kStreamRecordSize);
static_assert(offsetof(SecureDocStreamRecord, plainLength) == 0);
static_assert(offsetof(SecureDocStreamRecord, digest) == 4);
static_assert(offsetof(SecureDocStreamRecord, paddedLength) == 24);
static_assert(offsetof(SecureDocStreamRecord, random) == 28);

// ---------------------------------------------------------------- the header key
// Every writer and reader of secure documents enciphers headers under the same
// 24-byte Triple-DES key (bytes 0-7, 8-15 and 16-23 are the three DES keys). It is a
// setting of the machine: HKEY_LOCAL_MACHINE\Software\Qumbera\SecureDocument, string
// value "HeaderKey", 48 hexadecimal digits. Without the value the shared default holds;
// a value that is set but not 48 hexadecimal digits is refused (kStatusHeaderKey), never
// replaced by the default. A process may set its own key over the machine's.
constexpr size_t kHeaderKeyLength = 24;
using SecureDocHeaderKey = std::array<uint8_t, kHeaderKeyLength>;
inline constexpr char16_t kHeaderKeySettingKey[] = u"Software\\Qumbera\\SecureDocument";
inline constexpr char16_t kHeaderKeySettingValue[] = u"HeaderKey";

const SecureDocHeaderKey& DefaultSecureDocHeaderKey();
// The key in force: the process's own, else the machine setting's, else the default.
// kStatusOk, or kStatusHeaderKey for a machine setting that is not a key.
int CurrentSecureDocHeaderKey(SecureDocHeaderKey& key);
// The machine setting's text read as a key: false unless 48 hexadecimal digits.
bool ParseHeaderKeyText(const char16_t* text, size_t length, SecureDocHeaderKey& key);
void SetSecureDocHeaderKey(const SecureDocHeaderKey& key);
void ResetSecureDocHeaderKey();  // back to the machine setting
// Loads the current header key into key (24 bytes).
int LoadHeaderKey(CipherKey& key);

// ---------------------------------------------------------------- key derivation
// D1 = SHA-1(input), D(n+1) = SHA-1(Dn); key byte i is byte (i mod 20) of D(i+2). All
// 32 bytes are derived; the key's length (set apart) decides how many are used.
void DeriveKeyBytes(const uint8_t* input, size_t length, CipherKey& key);
// The seed's four bytes, least significant first.
int DeriveKeyFromSeed(uint32_t seed, CipherKey& key);
// The pass phrase's bytes without the terminating NUL, unchanged. NULL -> 25.
int DeriveKeyFromPassphrase(const char* passphrase, CipherKey& key);

// ---------------------------------------------------------------- header checks
// The first rule broken: key mode (3), block bits (35), key bits (36), algorithm (2),
// padded length below the plain length (37), padded length not whole blocks (38).
int ValidateHeader(const SecureDocHeader& header);

// Enciphers the header under the header key: 64 bytes into out.
int EncipherHeader(const SecureDocHeader& header, const CipherKey& headerKey, uint8_t out[kSecureDocHeaderSize]);
// Deciphers 64 bytes into header (not yet checked).
int DecipherHeader(const uint8_t in[kSecureDocHeaderSize], const CipherKey& headerKey, SecureDocHeader& header);

}  // namespace zrkt
