// Throughput of the encryption kit: each cipher over a buffer, SHA-1, and whole
// documents in the secure-print filter's 8192-byte chunks.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "AesEngine.h"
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

// The same ECB work done by OpenSSL's EVP interface, for the ratio in the same run.
// Args: algorithm, key bytes, buffer size.
void BM_OpenSslEcb(benchmark::State& state) {
  const int32_t algorithm = int32_t(state.range(0));
  const int keyBytes = int(state.range(1));
  const EVP_CIPHER* cipher = algorithm == zrkt::kAlgorithmTripleDes ? EVP_des_ede3_ecb()
                             : keyBytes == 16                       ? EVP_aes_128_ecb()
                             : keyBytes == 24                       ? EVP_aes_192_ecb()
                                                                    : EVP_aes_256_ecb();
  std::vector<uint8_t> key(static_cast<size_t>(keyBytes));
  for (int i = 0; i < keyBytes; ++i) key[size_t(i)] = uint8_t(i * 17 + 3);
  const auto data = Data(size_t(state.range(2)));
  std::vector<uint8_t> out(data.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    // A fresh key schedule each time, as the kit's buffer call does.
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(2));
}
BENCHMARK(BM_OpenSslEcb)
    ->ArgNames({"alg", "keybytes", "size"})
    ->Args({zrkt::kAlgorithmTripleDes, 24, 1 << 20})
    ->Args({zrkt::kAlgorithmAes, 16, 1 << 20})
    ->Args({zrkt::kAlgorithmAes, 32, 8192})
    ->Args({zrkt::kAlgorithmAes, 32, 1 << 20});

// The kit's AES on its portable, constant-time path (used where the processor has no
// AES instructions), for comparison.
void BM_PortableAes256(benchmark::State& state) {
  if (zrkt::ActiveAesPath() != zrkt::AesPath::kPortable) {
    state.SkipWithError("run with ZRKT_AES=portable to measure the portable path");
    return;
  }
  zrkt::CipherKey key;
  key.SetLength(32);
  const auto data = Data(1 << 16);
  for (auto _ : state) {
    zrkt::KitBuffer out;
    benchmark::DoNotOptimize(zrkt::CipherBufferEcb(zrkt::kAlgorithmAes, key, zrkt::kEncipher, data.data(),
                                                   data.size(), out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_PortableAes256);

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
