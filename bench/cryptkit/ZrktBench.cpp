// Throughput of the encryption kit: each cipher over a buffer, SHA-1, and whole
// documents in the secure-print filter's 8192-byte chunks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BlockCipher.h"
#include "KitTrace.h"
#include "Sha1Digest.h"
#include "ZRKTdll.h"

namespace {

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + 7);
  return v;
}

// Args: algorithm, key bytes, buffer size.
void BM_CipherBufferEcb(benchmark::State& state) {
  const int32_t algorithm = int32_t(state.range(0));
  zrkt::CipherKey key;
  key.SetLength(uint32_t(state.range(1)));
  for (uint32_t i = 0; i < key.length; ++i) key.bytes[i] = uint8_t(i * 17 + 3);
  const auto data = Data(size_t(state.range(2)));
  for (auto _ : state) {
    zrkt::KitBuffer out;
    int status = zrkt::CipherBufferEcb(algorithm, key, zrkt::kEncipher, data.data(), data.size(), out);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(2));
}
BENCHMARK(BM_CipherBufferEcb)
    ->ArgNames({"alg", "keybytes", "size"})
    ->Args({zrkt::kAlgorithmTripleDes, 24, 8192})
    ->Args({zrkt::kAlgorithmTripleDes, 24, 1 << 20})
    ->Args({zrkt::kAlgorithmAes, 16, 8192})
    ->Args({zrkt::kAlgorithmAes, 16, 1 << 20})
    ->Args({zrkt::kAlgorithmAes, 24, 1 << 20})
    ->Args({zrkt::kAlgorithmAes, 32, 8192})
    ->Args({zrkt::kAlgorithmAes, 32, 1 << 20});

void BM_Sha1(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  uint8_t digest[20];
  for (auto _ : state) {
    zrkt::Sha1(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(8192)->Arg(1 << 20);

// A 1 MiB job through ZRKT_Encrypt in 8192-byte chunks: a document, then stream records.
// Args: algorithm, key bits.
void BM_EncryptJob(benchmark::State& state) {
  zrkt::SetTraceHook([](std::string_view) {});
  const int algorithm = int(state.range(0)), keyBits = int(state.range(1));
  const auto job = Data(1 << 20);
  for (auto _ : state) {
    ZRKT_Initialize();
    for (size_t at = 0; at < job.size(); at += 8192) {
      BYTE *cipher = nullptr, *header = nullptr;
      DWORD cipherLength = 0, headerLength = 0;
      int status = ZRKT_Encrypt(1, algorithm, keyBits, nullptr, job.data() + at, 8192, &cipher, &cipherLength,
                                &header, &headerLength);
      benchmark::DoNotOptimize(status);
    }
    ZRKT_Destroy();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
  zrkt::SetTraceHook(nullptr);
}
BENCHMARK(BM_EncryptJob)->ArgNames({"alg", "keybits"})->Args({1, 192})->Args({2, 128})->Args({2, 256});

}  // namespace
