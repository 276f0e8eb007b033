// Helpers of the encoder tests: a sink that records what reaches it and can be made
// to fail, an allocator that counts its blocks and can be made to fail, and runs of
// an encoder kind over a whole input.
#pragma once

#include <FilterEncoder.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace filters_test {

using Bytes = std::vector<BYTE>;

inline Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<BYTE>(x));
  return out;
}
inline Bytes S(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Records every write; fails the write numbered failAt (0-based) and those after it
// while failForever is set, or only that one otherwise.
struct RecordingSink {
  Bytes bytes;
  std::vector<DWORD> writes;  // size of each write, in order
  int flushes = 0;
  long failAt = -1;
  bool failForever = true;

  FilterSink sink() { return FilterSink{&RecordingSink::Write, &RecordingSink::Flush, this}; }

  static BOOL Write(void* ctx, const BYTE* pb, DWORD cb) {
    auto* self = static_cast<RecordingSink*>(ctx);
    long index = static_cast<long>(self->writes.size());
    self->writes.push_back(cb);
    if (self->failAt >= 0 && (index == self->failAt || (self->failForever && index > self->failAt))) return FALSE;
    if (cb) self->bytes.insert(self->bytes.end(), pb, pb + cb);
    return TRUE;
  }
  static BOOL Flush(void* ctx) {
    ++static_cast<RecordingSink*>(ctx)->flushes;
    return TRUE;
  }
};

// Counts live blocks; the allocation numbered failAt (0-based) and all later ones fail.
struct CountingAllocator {
  long allocations = 0;
  long failAt = -1;
  std::set<void*> live;

  FilterAllocator allocator() { return FilterAllocator{&CountingAllocator::Alloc, &CountingAllocator::Free, this}; }

  static void* Alloc(void* opaque, unsigned items, unsigned size) {
    auto* self = static_cast<CountingAllocator*>(opaque);
    long n = self->allocations++;
    if (self->failAt >= 0 && n >= self->failAt) return nullptr;
    void* p = std::calloc(items, size);
    if (p) self->live.insert(p);
    return p;
  }
  static void Free(void* opaque, void* p) {
    auto* self = static_cast<CountingAllocator*>(opaque);
    if (!p) return;
    EXPECT_EQ(self->live.erase(p), 1u) << "freed a block it never handed out";
    std::free(p);
  }
};

// An encoder of one kind writing into a RecordingSink.
class Encoder {
 public:
  explicit Encoder(WORD kind, const void* arg = nullptr, const FilterAllocator* alloc = nullptr)
      : ops_(FindEncoderOps(kind)) {
    EXPECT_NE(ops_, nullptr);
    FilterSink s = out.sink();
    ok_ = ops_ && ops_->pfnInit(&state_, alloc, &s, arg);
  }
  ~Encoder() {
    if (state_) Close();
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool initialised() const { return ok_; }
  void* state() const { return state_; }
  BOOL Write(const Bytes& b) { return Write(b.data(), static_cast<DWORD>(b.size())); }
  BOOL Write(const BYTE* pb, DWORD cb) {
    FilterSink s = out.sink();
    return ops_->pfnWrite(state_, &s, pb, cb);
  }
  // Writes in pieces of `chunk` bytes (the last one shorter); all must succeed.
  void WriteChunked(const Bytes& b, size_t chunk) {
    for (size_t i = 0; i < b.size(); i += chunk) {
      size_t n = std::min(chunk, b.size() - i);
      ASSERT_TRUE(Write(b.data() + i, static_cast<DWORD>(n))) << "at " << i;
    }
  }
  BOOL Flush() {
    FilterSink s = out.sink();
    return ops_->pfnFlush(state_, &s);
  }
  BOOL Close() {
    FilterSink s = out.sink();
    void* st = state_;
    state_ = nullptr;
    return ops_->pfnClose(st, &s);
  }

  RecordingSink out;

 private:
  const EncoderOps* ops_;
  void* state_ = nullptr;
  bool ok_ = false;
};

// The whole output of one kind over `input`, written in pieces of `chunk` bytes.
inline Bytes EncodeAll(WORD kind, const Bytes& input, size_t chunk = SIZE_MAX, const void* arg = nullptr) {
  Encoder e(kind, arg);
  EXPECT_TRUE(e.initialised());
  if (!e.initialised()) return {};
  e.WriteChunked(input, chunk == SIZE_MAX ? std::max<size_t>(input.size(), 1) : chunk);
  EXPECT_TRUE(e.Close());
  return e.out.bytes;
}

// Test data: random bytes, and structured data mixing long runs, zero groups, text
// and noise.
inline Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<BYTE>(rng());
  return out;
}

inline Bytes StructuredBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  const std::string text = "0 0 moveto 100 200 lineto stroke (Hello, world) show showpage\n";
  while (out.size() < n) {
    switch (rng() % 5) {
      case 0: out.insert(out.end(), 1 + rng() % 700, static_cast<BYTE>(rng())); break;  // a run
      case 1: out.insert(out.end(), 4 * (1 + rng() % 40), 0); break;                    // zero groups
      case 2: out.insert(out.end(), text.begin(), text.end()); break;
      case 3: for (int i = 0, k = 1 + rng() % 300; i < k; ++i) out.push_back(static_cast<BYTE>(rng())); break;
      default: for (int i = 0, k = 1 + rng() % 50; i < k; ++i) out.push_back(static_cast<BYTE>(i % 3)); break;
    }
  }
  out.resize(n);
  return out;
}

// A gradient-and-shapes picture for the DCT tests: rows of width x components.
inline Bytes TestImage(DWORD width, DWORD height, int components) {
  Bytes img(size_t(width) * height * components);
  for (DWORD y = 0; y < height; ++y) {
    for (DWORD x = 0; x < width; ++x) {
      bool inDisc = (x - width / 2.0) * (x - width / 2.0) + (y - height / 2.0) * (y - height / 2.0) <
                    (height / 3.0) * (height / 3.0);
      for (int c = 0; c < components; ++c) {
        int v = inDisc ? 200 - 60 * c : static_cast<int>((x * 255 / width + y * 128 / height + 70 * c) % 256);
        img[(size_t(y) * width + x) * components + c] = static_cast<BYTE>(v);
      }
    }
  }
  return img;
}

// Reference LZW decoder for tests (9 to 12 bits, early change 1). Records the codes
// it read; fails the test on a malformed stream.
struct LzwDecoded {
  Bytes bytes;
  std::vector<int> codes;
  std::vector<int> widths;
  bool sawEod = false;
};
LzwDecoded LzwDecodeForTest(const Bytes& in);

}  // namespace filters_test
