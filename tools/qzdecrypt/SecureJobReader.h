// Reads a secure job back: the two secure documents the printer UI DLL's spool filter
// writes (the PJL header under a random key, then the job data under the pass phrase
// or a random key) and the stream records that continue the data document. A job
// with nothing after its language line is the header's document alone. Built on
// the independent reading of the document format (OpenSSL's ciphers, none of the
// kit's code), so it also checks what the kit wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qz {

struct SecureJob {
  std::vector<uint8_t> header;  // the PJL header's plain text
  std::vector<uint8_t> data;    // the job data's plain text
  uint32_t dataKeyMode = 0;     // 1 random key, 2 the pass phrase
};

// The job, or nullopt with the reason in *error (not a secure job, damaged, or a
// pass phrase that does not open it).
std::optional<SecureJob> ReadSecureJob(const std::vector<uint8_t>& job, const std::string& passphrase,
                                       std::string* error = nullptr);

}  // namespace qz
