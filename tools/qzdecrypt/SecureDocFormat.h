// Reading secure documents: the header key, the key derivation, the MAC and the
// stream records, with the secure document kit's own ciphers, digest, derivation and
// header key (the tests check these readings against a reader of their own made from
// the format alone). Every reader here checks the sizes it is given and answers bad
// input with nothing, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz::securedoc {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeaderBytes = 64;  // a document's enciphered header
inline constexpr size_t kRecordBytes = 32;  // a stream record before its data

struct DocFields {
  uint32_t keyMode = 0, algorithm = 0, blockBits = 0, keyBits = 0, keySeed = 0;
  uint32_t plainLength = 0, paddedLength = 0, random = 0;
  Bytes macBlock;  // enciphered, 32 bytes
};

// SHA-1.
Bytes Sha1(const Bytes& data);
// ECB without padding: algorithm 1 Triple-DES, 2 AES (the key's size picks AES-128,
// 192 or 256). Empty for an unknown algorithm, a key of the wrong size or data that
// is not whole blocks.
Bytes Ecb(uint32_t algorithm, const Bytes& key, const Bytes& data, bool encipher);

// A document's header fields, deciphered with the header key every reader and writer
// shares; nullopt when `doc` is shorter than a header. Nothing else is checked.
std::optional<DocFields> ReadHeader(const Bytes& doc);

struct Document {
  DocFields fields;
  Bytes documentKey;  // keyBits / 8 bytes
  Bytes plain;
};
// A whole document (header and enciphered data, nothing after); nullopt when its
// sizes do not hold or its MAC does not match. `passphrase` for a document whose key
// comes from one (key mode 2).
std::optional<Document> Read(const Bytes& doc, const std::string& passphrase);

// A stream record and its data under a document's key; nullopt when the sizes do
// not hold or the digest does not match.
std::optional<Bytes> ReadChunk(uint32_t algorithm, const Bytes& documentKey, const Bytes& chunk);

}  // namespace qz::securedoc
