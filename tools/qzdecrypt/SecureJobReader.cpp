#include "SecureJobReader.h"

#include <exception>

#include "IndependentDoc.h"

namespace qz {

namespace {

using zrkt::test::Bytes;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr size_t kHeaderBytes = 64, kRecordBytes = 32;

// The fields the document's header may hold: anything else is not read on.
bool SoundFields(const zrkt::test::DocFields& f) {
  if (f.keyMode != 1 && f.keyMode != 2) return false;
  const uint32_t block = f.algorithm == 1 ? 8 : f.algorithm == 2 ? 16 : 0;
  if (block == 0) return false;
  if (f.algorithm == 1 ? f.keyBits != 192 : (f.keyBits != 128 && f.keyBits != 192 && f.keyBits != 256)) return false;
  return f.paddedLength % block == 0 && f.plainLength <= f.paddedLength;
}

std::optional<SecureJob> Read(const Bytes& out, const std::string& passphrase, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return std::nullopt;
  };
  SecureJob job;
  size_t pos = 0;
  Bytes dataKey;
  uint32_t dataAlgorithm = 0;
  for (int doc = 0; doc < 2; ++doc) {
    // A job with nothing after its language line ends with its header's document.
    if (doc == 1 && pos == out.size()) return job;
    if (out.size() - pos < kHeaderBytes) return fail("the job ends inside a secure document's header");
    const Bytes head(out.begin() + long(pos), out.begin() + long(pos + kHeaderBytes));
    const auto fields = zrkt::test::PeerReadHeader(head);
    if (!SoundFields(fields)) return fail("not a secure document (or a damaged one)");
    const size_t length = kHeaderBytes + size_t(fields.paddedLength);
    if (out.size() - pos < length) return fail("the job ends inside a secure document");
    const auto read =
        zrkt::test::PeerRead(Bytes(out.begin() + long(pos), out.begin() + long(pos + length)), &passphrase);
    if (!read) return fail(fields.keyMode == 2 ? "the pass phrase does not open the job" : "a damaged secure document");
    (doc == 0 ? job.header : job.data) = read->plain;
    if (doc == 1) {
      job.dataKeyMode = fields.keyMode;
      dataKey = read->documentKey;
      dataAlgorithm = fields.algorithm;
    }
    pos += length;
  }
  const size_t block = dataAlgorithm == 1 ? 8 : 16;
  while (pos < out.size()) {
    if (out.size() - pos < kRecordBytes) return fail("the job ends inside a stream record");
    const Bytes record = zrkt::test::PeerEcb(
        dataAlgorithm, dataKey, Bytes(out.begin() + long(pos), out.begin() + long(pos + kRecordBytes)), false);
    const size_t padded = Le32(&record[24]);
    if (padded % block != 0 || out.size() - pos - kRecordBytes < padded) return fail("a damaged stream record");
    const size_t length = kRecordBytes + padded;
    const auto chunk = zrkt::test::PeerReadChunk(dataAlgorithm, dataKey,
                                                 Bytes(out.begin() + long(pos), out.begin() + long(pos + length)));
    if (!chunk) return fail("a stream record does not match its digest");
    job.data.insert(job.data.end(), chunk->begin(), chunk->end());
    pos += length;
  }
  return job;
}

}  // namespace

std::optional<SecureJob> ReadSecureJob(const std::vector<uint8_t>& job, const std::string& passphrase,
                                       std::string* error) {
  try {
    return Read(job, passphrase, error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace qz
