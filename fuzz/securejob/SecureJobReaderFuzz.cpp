// Fuzz target: the decrypt tool's reader of secure jobs (qz::ReadSecureJob, qz::DecipherSecureJob).
//
// Random bytes almost never read as a secure document, so most inputs describe a
// genuine job that the harness enciphers with the kit as the spool filter does, then
// damages. Input: a way byte, a header length byte, an edit count byte, the edits
// (each a 16-bit offset and a byte to exclusive-or there), then the material.
//   way & 1 == 0: the material as it is, read with the pass phrase;
//   way & 1 == 1: a genuine job: the first (header length) bytes of the material as
//                 the PJL header's document, the rest as the data in blocks of
//                 1 + (way >> 4) * 512 bytes; way & 2: the data under the pass phrase
//                 (else a random key); way & 4: triple DES (else AES-256); way & 8:
//                 the last edit's offset cuts the job there instead.
// The oracle: an undamaged genuine job reads back to its header and data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SecureJobReader.h"
#include "ZRKTdll.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kPassphrase = "fuzzpass";

bool Encipher(int keyMode, int algorithm, const char* pass, const uint8_t* data, size_t size, Bytes* out) {
  BYTE *cipher = nullptr, *header = nullptr;
  DWORD cipherLength = 0, headerLength = 0;
  if (ZRKT_Encrypt(keyMode, algorithm, 256, pass, data, DWORD(size), &cipher, &cipherLength, &header,
                   &headerLength) != 0)
    return false;
  out->insert(out->end(), header, header + headerLength);
  out->insert(out->end(), cipher, cipher + cipherLength);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t way = data[0];
  const size_t headerLength = data[1];
  const size_t edits = std::min<size_t>(data[2], (size - 3) / 3);
  const uint8_t* edit = data + 3;
  const uint8_t* material = edit + edits * 3;
  const size_t materialSize = size - 3 - edits * 3;
  Bytes job;
  Bytes header, plain;
  if ((way & 1) == 0) {
    job.assign(material, material + materialSize);
  } else {
    const size_t h = std::min(headerLength, materialSize);
    header.assign(material, material + h);
    plain.assign(material + h, material + materialSize);
    const int algorithm = way & 4 ? 1 : 2;
    const bool priv = way & 2;
    const size_t block = 1 + size_t(way >> 4) * 512;
    bool ok = true;
    if (!header.empty()) ok = ZRKT_Initialize() == 0 && Encipher(1, algorithm, nullptr, header.data(), header.size(), &job);
    if (ok && !plain.empty()) {
      ZRKT_Destroy();
      ok = ZRKT_Initialize() == 0;
      for (size_t at = 0; ok && at < plain.size(); at += block)
        ok = Encipher(priv ? 2 : 1, algorithm, priv ? kPassphrase.c_str() : nullptr, plain.data() + at,
                      std::min(block, plain.size() - at), &job);
    }
    ZRKT_Destroy();
    if (!ok) std::abort();
  }
  bool damaged = false;
  for (size_t i = 0; i < edits; ++i) {
    const size_t at = size_t(edit[3 * i] | edit[3 * i + 1] << 8);
    if (job.empty()) break;
    if ((way & 9) == 9 && i + 1 == edits) {
      if (at < job.size()) {
        job.resize(at);
        damaged = true;
      }
    } else if (edit[3 * i + 2] != 0) {
      job[at % job.size()] ^= edit[3 * i + 2];
      damaged = true;
    }
  }
  std::string error;
  // The decrypt tool's whole reading, then the pieces alone: a genuine job's pieces
  // read back exactly whatever its body (the body made here is no PostScript job).
  (void)qz::ReadSecureJob(job, kPassphrase, &error);
  const auto read = qz::DecipherSecureJob(job, kPassphrase, &error);
  if ((way & 1) && !damaged && !header.empty()) {
    if (!read) {
      std::fprintf(stderr, "secure_job_reader_fuzz: a genuine job does not read back: %s\n", error.c_str());
      std::abort();
    }
    if (read->header != header || read->data != plain) {
      std::fprintf(stderr, "secure_job_reader_fuzz: a genuine job reads back changed\n");
      std::abort();
    }
  }
  return 0;
}
