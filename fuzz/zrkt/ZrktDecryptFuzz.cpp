// Fuzzes the kit's readers: ZRKT_IsPassphraseRequired, ZRKT_GetBlockSize and
// ZRKT_Decrypt on arbitrary bytes.
//
// Random bytes almost never decipher to a valid header, so most inputs carry a plain
// header that the harness enciphers under the header key; the checks behind the
// header (lengths, key derivation, payload, MAC) and stream mode are reached that way.
//
// Input: byte 0 chooses the way, the rest is the material.
//   way & 3 == 0: the material as it is, a whole document;
//   way & 3 == 1: 64 bytes of plain header, enciphered by the harness, then the payload;
//                 with way & 4 the header's padded length is set to the payload's size;
//   way & 3 == 2: a stream chunk after a valid document: the material as it is, or
//                 with way & 4 enciphered under the document key (its record's padded
//                 length set to the chunk's size when way & 8);
//   way & 3 == 3: a stream chunk's size query and read, raw, after a valid document.
#include <cstdint>
#include <cstring>
#include <vector>

#include "BlockCipher.h"
#include "KitTrace.h"
#include "SecureDoc.h"
#include "ZRKTdll.h"

namespace {

constexpr const char* kPassphrase = "fuzz";

void ReadAll(const uint8_t* data, size_t size) {
  int required = 0;
  DWORD blockSize = 0;
  BYTE* plain = nullptr;
  int plainLength = 0;
  ZRKT_IsPassphraseRequired(data, DWORD(size), &required);
  ZRKT_GetBlockSize(data, DWORD(size), &blockSize);
  if (ZRKT_Decrypt(data, DWORD(size), kPassphrase, &plain, &plainLength) == 0 && plain && plainLength > 0) {
    // The plaintext handed out must be readable over its whole length.
    volatile uint8_t sink = 0;
    for (int i = 0; i < plainLength; ++i) sink = uint8_t(sink ^ plain[i]);
    (void)sink;
  }
}

// Puts the decrypt session in stream state with a document of the given algorithm.
bool StartStream(int algorithm) {
  const uint8_t text[] = "a small document to start the stream";
  BYTE *cipher = nullptr, *header = nullptr;
  DWORD cipherLength = 0, headerLength = 0;
  if (ZRKT_Encrypt(2, algorithm, 256, kPassphrase, text, sizeof text, &cipher, &cipherLength, &header,
                   &headerLength) != 0)
    return false;
  std::vector<uint8_t> doc(header, header + headerLength);
  doc.insert(doc.end(), cipher, cipher + cipherLength);
  BYTE* plain = nullptr;
  int plainLength = 0;
  return ZRKT_Decrypt(doc.data(), DWORD(doc.size()), kPassphrase, &plain, &plainLength) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (zrkt::SetTraceHook([](std::string_view) {}), true);
  (void)quiet;
  if (size == 0) return 0;
  const uint8_t way = data[0];
  const uint8_t* material = data + 1;
  const size_t length = size - 1;
  ZRKT_Initialize();

  switch (way & 3) {
    case 0:
      ReadAll(material, length);
      break;
    case 1: {
      zrkt::SecureDocHeader header = {};
      std::memcpy(&header, material, length < sizeof header ? length : sizeof header);
      const size_t payload = length > sizeof header ? length - sizeof header : 0;
      if (way & 4) header.paddedLength = uint32_t(payload);
      std::vector<uint8_t> doc(zrkt::kSecureDocHeaderSize);
      zrkt::CipherKey headerKey;
      if (zrkt::LoadHeaderKey(headerKey) != 0 || zrkt::EncipherHeader(header, headerKey, doc.data()) != 0) break;
      doc.insert(doc.end(), material + sizeof header, material + sizeof header + payload);
      ReadAll(doc.data(), doc.size());
      break;
    }
    case 2:
    case 3: {
      const int algorithm = (way & 16) ? 1 : 2;
      if (!StartStream(algorithm)) break;
      std::vector<uint8_t> chunk(material, material + length);
      if ((way & 3) == 2 && (way & 4) && !chunk.empty()) {
        if ((way & 8) && chunk.size() >= zrkt::kStreamRecordSize) {
          uint32_t padded = uint32_t(chunk.size() - zrkt::kStreamRecordSize);
          std::memcpy(chunk.data() + offsetof(zrkt::SecureDocStreamRecord, paddedLength), &padded, 4);
        }
        zrkt::CipherKey key;
        key.SetLength(algorithm == 1 ? 24 : 32);
        zrkt::DeriveKeyFromPassphrase(kPassphrase, key);
        zrkt::KitBuffer enciphered;
        if (zrkt::CipherBufferEcb(algorithm, key, zrkt::kEncipher, chunk.data(), chunk.size(), enciphered) != 0) break;
        // Keep the input's length: a partial last block stays partial.
        std::memcpy(chunk.data(), enciphered.data(), chunk.size() / zrkt::BlockSizeOf(algorithm) *
                                                         zrkt::BlockSizeOf(algorithm));
      }
      DWORD blockSize = 0;
      ZRKT_GetBlockSize(chunk.data(), DWORD(chunk.size()), &blockSize);
      BYTE* plain = nullptr;
      int plainLength = 0;
      if (ZRKT_Decrypt(chunk.data(), DWORD(chunk.size()), nullptr, &plain, &plainLength) == 0 && plain) {
        volatile uint8_t sink = 0;
        for (int i = 0; i < plainLength; ++i) sink = uint8_t(sink ^ plain[i]);
        (void)sink;
      }
      break;
    }
  }
  ZRKT_Destroy();
  return 0;
}
