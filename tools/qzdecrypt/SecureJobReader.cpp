#include "SecureJobReader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "SecureDocFormat.h"

namespace qz {

namespace {

using securedoc::Bytes;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

using securedoc::kHeaderBytes;
using securedoc::kRecordBytes;
static_assert(kSecureJobHeadBytes == kHeaderBytes);

// The fields the document's header may hold: anything else is not read on.
bool SoundFields(const securedoc::DocFields& f) {
  if (f.keyMode != 1 && f.keyMode != 2) return false;
  const uint32_t block = f.algorithm == 1 ? 8 : f.algorithm == 2 ? 16 : 0;
  if (block == 0) return false;
  if (f.algorithm == 1 ? f.keyBits != 192 : (f.keyBits != 128 && f.keyBits != 192 && f.keyBits != 256)) return false;
  return f.paddedLength % block == 0 && f.plainLength <= f.paddedLength;
}

size_t Count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Whether the deciphered pieces make the job they promise: the PJL header ends by
// entering PostScript, the job data is one PostScript job from its first line to its
// end-of-file comment, followed by one whole PJL end of job and the closing
// universal exit, and its pages are the ones its page count gives, numbered in
// order. A record dropped, repeated, moved or cut off breaks one of these.
bool Whole(const SecureJob& job) {
  static constexpr std::string_view kUel = "\x1b%-12345X";
  const std::string_view header(reinterpret_cast<const char*>(job.header.data()), job.header.size());
  const std::string_view data(reinterpret_cast<const char*>(job.data.data()), job.data.size());
  if (header.rfind(kUel, 0) != 0 || header.find("@PJL ENTER LANGUAGE") == std::string_view::npos ||
      header.back() != '\n')
    return false;
  if (data.rfind("%!PS-Adobe-", 0) != 0) return false;
  // The end: the last "%%EOF" (an included figure may have its own), then one
  // "@PJL EOJ" line between universal exits, and nothing after.
  const size_t eof = data.rfind("%%EOF");
  if (eof == std::string_view::npos || Count(data, "@PJL EOJ") != 1) return false;
  std::string_view tail = data.substr(eof + 5);
  const size_t exit = tail.find(kUel);
  if (exit == std::string_view::npos || tail.substr(0, exit).find_first_not_of("\r\n") != std::string_view::npos)
    return false;
  tail.remove_prefix(exit + kUel.size());
  if (tail.rfind("@PJL EOJ", 0) != 0) return false;
  const size_t lineEnd = tail.find('\n');
  if (lineEnd == std::string_view::npos || tail.substr(lineEnd + 1) != kUel) return false;
  // The pages: "%%Pages: N" (the last count given holds) and "%%Page: label k" for
  // k = 1..N, in order.
  size_t pages = 0;
  bool counted = false;
  for (size_t at = data.find("\n%%Pages: "); at != std::string_view::npos; at = data.find("\n%%Pages: ", at + 1)) {
    const std::string_view value = data.substr(at + 10, 12);
    if (value.rfind("(atend)", 0) == 0) continue;
    pages = 0;
    for (char c : value) {
      if (c < '0' || c > '9') break;
      pages = pages * 10 + size_t(c - '0');
    }
    counted = true;
  }
  size_t seen = 0;
  for (size_t at = data.find("\n%%Page:"); at != std::string_view::npos; at = data.find("\n%%Page:", at + 1)) {
    const size_t end = data.find('\n', at + 1);
    if (end == std::string_view::npos) return false;
    std::string_view line = data.substr(at + 1, end - at - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t space = line.rfind(' ');
    if (line.substr(space + 1) != std::to_string(++seen)) return false;
  }
  return !counted || seen == pages;
}

// What the k-th stream record after its document carries in its random field: the
// first four bytes of the SHA-1 of the document's MAC filler and k, least significant
// first. It binds the record to its place in its job.
uint32_t RecordPlace(const Bytes& filler, uint32_t k) {
  Bytes place = filler;
  for (int i = 0; i < 4; ++i) place.push_back(uint8_t(k >> (8 * i)));
  return Le32(securedoc::Sha1(place).data());
}

// The title as the PJL header carries it: its UTF-8 characters as they are; a control
// byte, a byte of no UTF-8 character and the double quote a '*'.
std::string PjlSafe(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    size_t n = c >= 0xC2 && c <= 0xF4 ? (c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2) : 0;
    for (size_t k = 1; k < n; ++k)
      if (i + k >= text.size() || (uint8_t(text[i + k]) & 0xC0) != 0x80) n = 0;
    if (n > 0) {
      i += n - 1;
    } else if (c < 32 || c > 126 || c == '"') {
      text[i] = '*';
    }
  }
  return text;
}

// Whether the PJL header names the job its data is: both carry the document's title,
// the header in its "@PJL JOB NAME" line, the data in its "%%Title:" comment (plain
// text, or a PostScript string when it holds other bytes, cut to 240 characters at a
// character's boundary). A job whose header or data names none is not compared.
bool SameJobNamed(const SecureJob& job) {
  const std::string_view header(reinterpret_cast<const char*>(job.header.data()), job.header.size());
  const std::string_view data(reinterpret_cast<const char*>(job.data.data()), job.data.size());
  static constexpr std::string_view kJobName = "@PJL JOB NAME=\"", kTitle = "\n%%Title: ";
  const size_t name = header.find(kJobName);
  const size_t comments = data.find("\n%%EndComments");
  const size_t title = data.substr(0, comments).find(kTitle);
  if (name == std::string_view::npos || title == std::string_view::npos) return true;
  std::string_view pjl = header.substr(name + kJobName.size());
  pjl = pjl.substr(0, pjl.find('"'));
  std::string_view line = data.substr(title + kTitle.size());
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string text;
  if (!line.empty() && line[0] == '(') {
    for (size_t i = 1; i < line.size() && line[i] != ')'; ++i) {
      if (line[i] != '\\' || i + 1 >= line.size()) {
        text += line[i];
      } else if (line[i + 1] >= '0' && line[i + 1] <= '7') {
        int v = 0, n = 0;
        for (; n < 3 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7'; ++n) v = v * 8 + (line[++i] - '0');
        text += char(v);
      } else {
        text += line[++i];
      }
    }
  } else {
    text = std::string(line);
  }
  text = PjlSafe(text);
  // A title near the comment's length may have been cut there, before a character
  // whose escapes did not fit (four bytes of four characters each at most).
  constexpr size_t kCommentLimit = 240, kLongestCharacter = 16;
  if (line.size() + kLongestCharacter > kCommentLimit) return pjl.substr(0, text.size()) == text;
  return pjl == text;
}

// Why the secure document whose header is at `at` (`have` bytes there, of `left` that
// the file holds from there on) cannot be read, or nullptr; its fields in *fields.
const char* DocumentAt(const uint8_t* at, size_t have, uint64_t left, securedoc::DocFields* fields) {
  if (have < kHeaderBytes) return "the job ends inside a secure document's header";
  const std::optional<securedoc::DocFields> header = securedoc::ReadHeader(Bytes(at, at + kHeaderBytes));
  if (!header || !SoundFields(*header)) return "not a secure document (or a damaged one)";
  *fields = *header;
  if (left < kHeaderBytes + uint64_t(fields->paddedLength)) return "the job ends inside a secure document";
  return nullptr;
}

// The job's bytes, read a piece at a time: `read` gives n bytes from `at`, or false.
struct JobBytes {
  const std::function<bool(uint64_t at, uint8_t* into, size_t n)>& read;
  uint64_t size;
};

constexpr char kJobUnreadable[] = "the job file cannot be read";

// Each piece is read once the pieces before it held and its declared length fits what
// remains: a file is never read on past what it has shown to be.
std::optional<SecureJob> Read(const JobBytes& in, const std::string& passphrase, std::string* error, bool whole) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return std::nullopt;
  };
  auto take = [&in](uint64_t at, size_t n, Bytes& into) {
    into.resize(n);
    return n == 0 || in.read(at, into.data(), n);
  };
  SecureJob job;
  uint64_t pos = 0;
  Bytes dataKey, dataFiller, piece;
  uint32_t dataAlgorithm = 0;
  for (int doc = 0; doc < 2; ++doc) {
    // A job with nothing after its language line ends with its header's document:
    // whether that is the whole job is for the check below (a cut job is not).
    if (doc == 1 && pos == in.size) break;
    securedoc::DocFields fields;
    const size_t have = size_t(std::min<uint64_t>(kHeaderBytes, in.size - pos));
    if (!take(pos, have, piece)) return fail(kJobUnreadable);
    if (const char* why = DocumentAt(piece.data(), have, in.size - pos, &fields)) return fail(why);
    const size_t length = kHeaderBytes + size_t(fields.paddedLength);
    if (fields.keyMode == 2 && passphrase.empty()) return fail(kNoPassphrase);
    if (!take(pos, length, piece)) return fail(kJobUnreadable);
    const auto read = securedoc::Read(piece, passphrase);
    if (!read) return fail(kJobNotOpened);
    (doc == 0 ? job.header : job.data) = read->plain;
    if (doc == 1) {
      job.dataKeyMode = fields.keyMode;
      dataKey = read->documentKey;
      dataAlgorithm = fields.algorithm;
      const Bytes mac = securedoc::Ecb(dataAlgorithm, dataKey, fields.macBlock, false);
      if (mac.size() < 20) return fail(kJobNotOpened);
      dataFiller.assign(mac.begin() + 20, mac.end());
    }
    pos += length;
  }
  const size_t block = dataAlgorithm == 1 ? 8 : 16;
  while (pos < in.size) {
    if (in.size - pos < kRecordBytes) return fail("the job ends inside a stream record");
    if (!take(pos, kRecordBytes, piece)) return fail(kJobUnreadable);
    const Bytes record = securedoc::Ecb(dataAlgorithm, dataKey, piece, false);
    if (record.size() != kRecordBytes) return fail("a damaged stream record");
    const size_t padded = Le32(&record[24]);
    if (padded % block != 0 || in.size - pos - kRecordBytes < padded) return fail("a damaged stream record");
    // Its place, before its text is read.
    if (Le32(&record[28]) != RecordPlace(dataFiller, uint32_t(job.records.size() + 1))) return fail(kJobRecordOutOfPlace);
    const size_t length = kRecordBytes + padded;
    if (!take(pos, length, piece)) return fail(kJobUnreadable);
    const auto chunk = securedoc::ReadChunk(dataAlgorithm, dataKey, piece);
    if (!chunk) return fail(kJobNotOpened);
    job.records.push_back({size_t(pos), length, job.data.size(), chunk->size()});
    job.data.insert(job.data.end(), chunk->begin(), chunk->end());
    pos += length;
  }
  if (whole && !Whole(job)) return fail(kJobAltered);
  if (whole && !SameJobNamed(job)) return fail(kJobMixedHeader);
  return job;
}

}  // namespace

namespace {

std::optional<SecureJob> ReadCatching(const JobBytes& job, const std::string& passphrase, std::string* error,
                                      bool whole) {
  try {
    return Read(job, passphrase, error, whole);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

bool SecureJobStart(const uint8_t* head, size_t n, uint64_t fileSize, std::string* error) {
  securedoc::DocFields fields;
  const char* why = DocumentAt(head, n, fileSize, &fields);
  if (why && error) *error = why;
  return why == nullptr;
}

namespace {

std::function<bool(uint64_t, uint8_t*, size_t)> InMemory(const std::vector<uint8_t>& job) {
  return [&job](uint64_t at, uint8_t* into, size_t n) {
    if (at > job.size() || n > job.size() - at) return false;
    std::memcpy(into, job.data() + at, n);
    return true;
  };
}

}  // namespace

std::optional<SecureJob> ReadSecureJob(const std::vector<uint8_t>& job, const std::string& passphrase,
                                       std::string* error) {
  const auto read = InMemory(job);
  return ReadCatching(JobBytes{read, job.size()}, passphrase, error, true);
}

std::optional<SecureJob> ReadSecureJob(const std::function<bool(uint64_t at, uint8_t* into, size_t n)>& read,
                                       uint64_t size, const std::string& passphrase, std::string* error) {
  return ReadCatching(JobBytes{read, size}, passphrase, error, true);
}

std::optional<SecureJob> DecipherSecureJob(const std::vector<uint8_t>& job, const std::string& passphrase,
                                           std::string* error) {
  const auto read = InMemory(job);
  return ReadCatching(JobBytes{read, job.size()}, passphrase, error, false);
}

}  // namespace qz
