// Arbitrary bytes as a journal file, in a block of exactly their size: judged in memory
// and read from a file as the tools read one, with one verdict in the same words.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "JournalReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  journal::JournalInfo info;
  std::string error;
  const bool sound = journal::ParseJournal(bytes.data(), bytes.size(), info, error);
  journal::LoadedJournal loaded;
  std::string refused;
  const journal::JournalLoad load = journal::LoadJournal(
      size,
      [&bytes](ULONGLONG offset, BYTE* into, size_t n) {
        if (offset > bytes.size() || n > bytes.size() - offset) return false;
        std::memcpy(into, bytes.data() + offset, n);
        return true;
      },
      loaded, refused);
  if (sound != (load == journal::JournalLoad::kLoaded) || (!sound && refused != error)) std::abort();
  if (sound && loaded.info.pages.size() != info.pages.size()) std::abort();
  return 0;
}
