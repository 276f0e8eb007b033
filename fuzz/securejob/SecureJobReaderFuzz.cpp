// Fuzz target: the decrypt tool's reader of secure jobs (qz::ReadSecureJob, qz::DecipherSecureJob).
//
// Random bytes almost never read as a secure document, so most inputs describe a
// genuine job that the harness enciphers with the kit as the spool filter does, then
// damages. Input: a way byte, a header byte, an edit count byte, the edits (each a
// 16-bit offset and a byte to exclusive-or there), then the material.
//   way & 1 == 0: the material as it is, read with the pass phrase;
//   way & 1 == 1: a genuine job: the first (header byte & 0x7F) bytes of the material
//                 as the PJL header's document, the rest as the data in 1 + (way >> 4)
//                 pieces of equal size (the first a document, the others stream
//                 records); way & 2: the data under the pass phrase (else a random
//                 key); way & 4: triple DES (else AES-256); way & 8: the last edit's
//                 offset cuts the job there instead. With header byte & 0x80 the
//                 pieces are framed as a job is: the header between a universal exit
//                 and the line entering PostScript, the data a PostScript job whose
//                 pages are the material's parts between 0xFF bytes, then its end of
//                 file and PJL end of job, so that the reader's checks of a whole
//                 job are reached.
// The oracles: an undamaged genuine job reads back to its header and data; framed,
// and with no '%', '@' or escape in its material, it also reads as a whole job.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzFolder.h"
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

// The header's and the data's plain text of a framed job made of `material`.
void Frame(const uint8_t* material, size_t size, size_t headerLength, Bytes* header, Bytes* plain) {
  const std::string exit = "\x1b%-12345X";
  const size_t h = std::min(headerLength, size);
  const std::string start = exit + "@PJL JOB NAME=\"";
  header->assign(start.begin(), start.end());
  header->insert(header->end(), material, material + h);
  const std::string enter = "\"\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  header->insert(header->end(), enter.begin(), enter.end());
  std::vector<Bytes> pages(1);
  for (size_t i = h; i < size; ++i) {
    if (material[i] == 0xFF && pages.size() < 64) pages.emplace_back();
    else pages.back().push_back(material[i]);
  }
  auto add = [plain](const std::string& text) { plain->insert(plain->end(), text.begin(), text.end()); };
  add("%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages.size()) + "\n");
  for (size_t k = 0; k < pages.size(); ++k) {
    add("%%Page: " + std::to_string(k + 1) + " " + std::to_string(k + 1) + "\n");
    plain->insert(plain->end(), pages[k].begin(), pages[k].end());
    add("\n");
  }
  add("%%EOF\n" + exit + "@PJL EOJ\r\n" + exit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  if (size < 3) return 0;
  const uint8_t way = data[0];
  const size_t headerLength = data[1] & 0x7F;
  const bool framed = (data[1] & 0x80) != 0;
  const size_t edits = std::min<size_t>(data[2], (size - 3) / 3);
  const uint8_t* edit = data + 3;
  const uint8_t* material = edit + edits * 3;
  const size_t materialSize = size - 3 - edits * 3;
  Bytes job;
  Bytes header, plain;
  if ((way & 1) == 0) {
    job.assign(material, material + materialSize);
  } else {
    if (framed) {
      Frame(material, materialSize, headerLength, &header, &plain);
    } else {
      const size_t h = std::min(headerLength, materialSize);
      header.assign(material, material + h);
      plain.assign(material + h, material + materialSize);
    }
    const int algorithm = way & 4 ? 1 : 2;
    const bool priv = way & 2;
    // At most 16 pieces: every piece costs the kit a document or a record, whatever
    // its size, and a record per byte would spend the input on enciphering.
    const size_t pieces = 1 + size_t(way >> 4);
    const size_t block = std::max<size_t>(1, (plain.size() + pieces - 1) / pieces);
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
  // read back exactly whatever its body.
  const auto whole = qz::ReadSecureJob(job, kPassphrase, &error);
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
    const bool plainMaterial = std::none_of(material, material + materialSize, [](uint8_t c) {
      return c == '%' || c == '@' || c == 0x1B;
    });
    if (framed && plainMaterial && !whole) {
      std::fprintf(stderr, "secure_job_reader_fuzz: a whole framed job is refused: %s\n", error.c_str());
      std::abort();
    }
  }
  return 0;
}
