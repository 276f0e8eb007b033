// The core's private heap: block sizes, reuse, double frees, large requests, teardown
// and concurrent use.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "DrvHeap.h"

namespace {

class Heap : public ::testing::Test {
 protected:
  void SetUp() override { DrvHeapInit(); }
  void TearDown() override { DrvHeapDestroy(); }
  static DrvHeapStats Stats() {
    DrvHeapStats s;
    DrvHeapGetStats(&s);
    return s;
  }
};

TEST_F(Heap, ARequestForZeroBytesGetsNoBlock) { EXPECT_EQ(DrvHeapAlloc(0), nullptr); }

TEST_F(Heap, BlocksAreAlignedAndSizedInSixteenByteSteps) {
  // The smallest block holds 16 bytes; every further 16 bytes take one more step.
  struct Case {
    SIZE_T request, block;
  } cases[] = {{1, 32}, {7, 32}, {8, 32}, {16, 32}, {17, 48}, {32, 48}, {33, 64}, {1000, 1024}};
  for (const Case& c : cases) {
    void* p = DrvHeapAlloc(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << c.request;
    EXPECT_EQ(DrvHeapBlockSize(p), c.block) << c.request;
    std::memset(p, 0xAB, c.request);  // the whole request is usable
    DrvHeapFree(p);
  }
  EXPECT_EQ(Stats().cLiveBlocks, 0u);
}

TEST_F(Heap, DoubleFreeAndForeignAddressesAreIgnored) {
  void* a = DrvHeapAlloc(40);
  void* b = DrvHeapAlloc(40);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Stats().cLiveBlocks, 2u);
  DrvHeapFree(a);
  DrvHeapFree(a);  // second time: nothing
  EXPECT_EQ(Stats().cLiveBlocks, 1u);
  int local = 0;
  DrvHeapFree(&local);                               // not the heap's
  DrvHeapFree(static_cast<BYTE*>(b) + 16);           // inside a block
  DrvHeapFree(nullptr);
  EXPECT_EQ(Stats().cLiveBlocks, 1u);
  EXPECT_EQ(DrvHeapBlockSize(b), 64u);
  DrvHeapFree(b);
  EXPECT_EQ(Stats().cLiveBlocks, 0u);
}

TEST_F(Heap, FreedBlocksMergeAndAreReused) {
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(DrvHeapAlloc(100));
  const SIZE_T committed = Stats().cbCommitted;
  // Free neighbours; their space merges and serves a request of their total size
  // without the heap growing.
  for (int i = 2; i < 6; ++i) DrvHeapFree(blocks[i]);
  void* big = DrvHeapAlloc(4 * 128 - 16);
  EXPECT_EQ(big, blocks[5]);  // the merged hole, lowest of the four
  EXPECT_EQ(Stats().cbCommitted, committed);
  // Best fit: a freed 128-byte hole is taken for a small request rather than cutting
  // into the large free rest of the region.
  DrvHeapFree(blocks[1]);
  void* small = DrvHeapAlloc(100);
  EXPECT_EQ(small, blocks[1]);
  for (void* p : {blocks[0], blocks[6], blocks[7], big, small}) DrvHeapFree(p);
  EXPECT_EQ(Stats().cLiveBlocks, 0u);
}

TEST_F(Heap, LargeRequestsReserveWholeGranules) {
  EXPECT_EQ(Stats().cbReserved, 0u);
  void* small = DrvHeapAlloc(10);
  EXPECT_EQ(Stats().cbReserved, kDrvHeapGranule);
  EXPECT_EQ(Stats().cbCommitted, kDrvHeapCommitStep);  // small jobs touch little memory
  const SIZE_T nine = 9u << 20;
  void* large = DrvHeapAlloc(nine);
  ASSERT_NE(large, nullptr);
  std::memset(large, 1, nine);
  EXPECT_EQ(Stats().cbReserved, kDrvHeapGranule + 2 * kDrvHeapGranule);  // 16 MB for 9 MB
  EXPECT_EQ(Stats().cRegions, 2u);
  DrvHeapFree(large);
  DrvHeapFree(small);
  EXPECT_EQ(DrvHeapAlloc(SIZE_T(1) << 50), nullptr);  // beyond any reservation
}

TEST_F(Heap, DestroyReleasesEverythingAndInitStartsAgain) {
  for (int i = 0; i < 100; ++i) DrvHeapAlloc(1000);  // left allocated on purpose
  EXPECT_EQ(Stats().cLiveBlocks, 100u);
  DrvHeapDestroy();
  EXPECT_FALSE(Stats().fStarted);
  EXPECT_EQ(DrvHeapAlloc(10), nullptr);  // not started
  DrvHeapInit();
  EXPECT_EQ(Stats().cLiveBlocks, 0u);
  EXPECT_EQ(Stats().cbReserved, 0u);
  void* p = DrvHeapAlloc(10);
  EXPECT_NE(p, nullptr);
  DrvHeapFree(p);
}

TEST_F(Heap, ZlibAllocationsComeZeroed) {
  auto* p = static_cast<BYTE*>(DrvHeapZAlloc(nullptr, 300, 7));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 2100; ++i) ASSERT_EQ(p[i], 0);
  DrvHeapZFree(nullptr, p);
  EXPECT_EQ(Stats().cLiveBlocks, 0u);
}

TEST_F(Heap, ZlibAllocationsRefuseAnOverflowingSize) {
  EXPECT_EQ(DrvHeapZAlloc(nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);
}

TEST_F(Heap, ThreadsAllocateConcurrently) {
  auto worker = [](int seed) {
    std::vector<BYTE*> mine;
    for (int round = 0; round < 2000; ++round) {
      const SIZE_T n = 1 + (round * 37 + seed * 11) % 700;
      auto* p = static_cast<BYTE*>(DrvHeapAlloc(n));
      ASSERT_NE(p, nullptr);
      std::memset(p, seed, n);
      mine.push_back(p);
      if (mine.size() > 20) {
        BYTE* q = mine[round % mine.size()];
        ASSERT_EQ(q[0], static_cast<BYTE>(seed));
        DrvHeapFree(q);
        mine.erase(mine.begin() + static_cast<long>(round % mine.size()));
      }
    }
    for (BYTE* p : mine) DrvHeapFree(p);
  };
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(Stats().cLiveBlocks, 0u);
}

}  // namespace
