// Replays a fuzz target's seed corpus through its entry point, as an ordinary test:
// every file of the corpus folder (and an empty input) must pass without a crash or a
// sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The folder of the target's seeds: each replaying program defines it (its own small
// source, which the build writes), so that this one is compiled once for them all.
extern const char qzFuzzCorpus[];

TEST(FuzzCorpusReplay, EveryCorpusFilePasses) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(qzFuzzCorpus))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no seed corpus in " << qzFuzzCorpus;
  EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the file's size, so that a read past the input is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(LLVMFuzzerTestOneInput(exact.get(), bytes.size()), 0);
  }
}
