// Arbitrary bytes as a journal file, in a block of exactly their size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "JournalReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  journal::JournalInfo info;
  std::string error;
  journal::ParseJournal(bytes.data(), bytes.size(), info, error);
  return 0;
}
