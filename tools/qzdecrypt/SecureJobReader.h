// Reads a secure job back: the two secure documents the printer UI DLL's spool filter
// writes (the PJL header under a random key, then the job data under the pass phrase
// or a random key) and the stream records that continue the data document, and
// checks that they make the whole job. A job with nothing after its language line is
// the header's document alone. Built on the reading of the document format with the
// secure document kit's own code (SecureDocFormat.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qz {

struct SecureJob {
  std::vector<uint8_t> header;  // the PJL header's plain text
  std::vector<uint8_t> data;    // the job data's plain text
  uint32_t dataKeyMode = 0;     // 1 random key, 2 the pass phrase
  // Where each stream record lies in the job file, and where its plain text lies in
  // `data`.
  struct Record {
    size_t offset, length, plainOffset, plainLength;
  };
  std::vector<Record> records;
};

// What the texts say when a job is refused.
inline constexpr char kJobAltered[] = "the job is incomplete or was altered";
inline constexpr char kJobNotOpened[] = "the pass phrase does not open the job, or the job is damaged";
inline constexpr char kNoPassphrase[] = "no pass phrase was given, and the job is enciphered under one";
inline constexpr char kJobRecordOutOfPlace[] = "a stream record of the job belongs to another job or another place";
inline constexpr char kJobMixedHeader[] = "the job's PJL header names another job than its data";

// The job, or nullopt with the reason in *error: not a secure job; a document or
// record that does not decipher to its digest (kJobNotOpened); an empty pass phrase
// for a document enciphered under one (kNoPassphrase); a record whose place (its
// random field, bound to its document and its number) is not where it stands
// (kJobRecordOutOfPlace); deciphered pieces that do not make the whole job they
// promise (kJobAltered): the PJL header followed by the PostScript job, which ends
// with its end-of-file comment, one whole PJL end of job and the closing universal
// exit, and whose pages are the ones it counts, in order; or a PJL header whose job
// name is not the title the data carries (kJobMixedHeader).
std::optional<SecureJob> ReadSecureJob(const std::vector<uint8_t>& job, const std::string& passphrase,
                                       std::string* error = nullptr);
// The same, read from a job file of `size` bytes through `read` (n bytes from `at`, or
// false): each document and record is read once the pieces before it held and its
// declared length (a record's, and its place, deciphered from its head) fits what
// remains, so that a file is refused without being read on past where it fails.
std::optional<SecureJob> ReadSecureJob(const std::function<bool(uint64_t at, uint8_t* into, size_t n)>& read,
                                       uint64_t size, const std::string& passphrase, std::string* error = nullptr);

// Whether a job file can be a secure job from its first bytes: `head` holds the first
// `n` of its `fileSize` bytes (the header of its first document, kSecureJobHeadBytes,
// is enough to tell; a file of unknown size: UINT64_MAX). False with the reason
// ReadSecureJob would give for a file that cannot, so that its reader refuses it
// before reading on.
inline constexpr size_t kSecureJobHeadBytes = 64;
bool SecureJobStart(const uint8_t* head, size_t n, uint64_t fileSize, std::string* error = nullptr);

// The deciphered pieces alone (their records in place), without asking that they make
// a whole PostScript job:
// for the spool filter's own checks, whose jobs carry whatever body they were given.
std::optional<SecureJob> DecipherSecureJob(const std::vector<uint8_t>& job, const std::string& passphrase,
                                           std::string* error = nullptr);

}  // namespace qz
