// An independent reading and writing of secure documents, built in the tests from
// the format alone: the header key, the key derivation and the MAC, with OpenSSL's
// library for the ciphers and the digest so that none of the kit's code is involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TestHelpers.h"

namespace zrkt::test {

struct DocFields {
  uint32_t keyMode = 0, algorithm = 0, blockBits = 0, keyBits = 0, keySeed = 0;
  uint32_t plainLength = 0, paddedLength = 0, random = 0;
  Bytes macBlock;  // enciphered, 32 bytes
};

// The 24-byte header key every reader and writer shares.
Bytes IndependentHeaderKey();

// SHA-1 with OpenSSL.
Bytes PeerSha1(const Bytes& data);
// ECB without padding with OpenSSL: algorithm 1 Triple-DES, 2 AES (key size picks AES-128/192/256).
Bytes PeerEcb(uint32_t algorithm, const Bytes& key, const Bytes& data, bool encipher);
// The 32 derived key bytes: byte i is byte (i mod 20) of D(i+2), D1 = SHA-1(input), D(n+1) = SHA-1(Dn).
Bytes PeerDeriveKey(const Bytes& input);
Bytes SeedBytes(uint32_t seed);
Bytes PassphraseBytes(const std::string& passphrase);

// Deciphers a header with the header key; nothing checked.
DocFields PeerReadHeader(const Bytes& doc, const Bytes& headerKey = IndependentHeaderKey());
Bytes PeerHeaderBytes(const DocFields& f);  // the 64 plain header bytes

struct PeerDocument {
  DocFields fields;
  Bytes documentKey;  // keyBits / 8 bytes
  Bytes plain;
};
// Reads a whole document; nullopt when its MAC does not match.
std::optional<PeerDocument> PeerRead(const Bytes& doc, const std::string* passphrase,
                                     const Bytes& headerKey = IndependentHeaderKey());

// Writes a document. keyMode 1 uses seed; keyMode 2 the pass phrase.
Bytes PeerWrite(uint32_t keyMode, uint32_t algorithm, uint32_t keyBits, uint32_t seed, const std::string& passphrase,
                const Bytes& plain);

// A stream chunk under a document key: record (plain length, SHA-1, padded length,
// random) and the chunk's ciphertext, with zero filler.
Bytes PeerWriteChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& plain);
// Reads a stream chunk; nullopt when the digest does not match.
std::optional<Bytes> PeerReadChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& chunk);

}  // namespace zrkt::test
