#include "PrivateHeap.h"
#include "TrackedHandles.h"

#include <gtest/gtest.h>

#include "TempRoot.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

using uicore::PrivateHeap;

class Heap : public ::testing::Test {
 protected:
  void SetUp() override { heap_.Create(); }
  PrivateHeap heap_;
};

TEST_F(Heap, RequestsTakeAlignedBlocksOfTheirRoundedSize) {
  // {request, block}: the size rounded up to 8, plus header and footer, at least room for
  // the two links of a free block.
  const std::pair<SIZE_T, DWORD> cases[] = {{1, 24}, {7, 24}, {8, 24}, {9, 24}, {16, 24},
                                            {17, 32}, {100, 112}, {4096, 4104}};
  for (auto [request, block] : cases) {
    EXPECT_EQ(PrivateHeap::BlockSizeFor(request), block) << request;
    void* p = heap_.Alloc(request);
    ASSERT_NE(p, nullptr) << request;
    EXPECT_EQ(PrivateHeap::BlockSizeOf(p), block) << request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << request;
    std::memset(p, 0xA5, request);
    heap_.Free(p);
  }
  EXPECT_EQ(heap_.Alloc(0), nullptr);
  EXPECT_EQ(heap_.Alloc(SIZE_T(1) << 40), nullptr);
  heap_.Free(nullptr);
  EXPECT_TRUE(heap_.CheckFreeList());
}

TEST_F(Heap, FreedNeighboursMergeIntoOneBlock) {
  void* a = heap_.Alloc(40);
  void* b = heap_.Alloc(100);
  void* c = heap_.Alloc(8);  // keeps a and b apart from the rest of the span
  ASSERT_TRUE(a && b && c);
  const DWORD sa = PrivateHeap::BlockSizeOf(a), sb = PrivateHeap::BlockSizeOf(b);
  ASSERT_EQ(static_cast<BYTE*>(b), static_cast<BYTE*>(a) + sa);
  const size_t before = heap_.FreeBlockSizes().size();
  heap_.Free(a);
  heap_.Free(b);
  auto sizes = heap_.FreeBlockSizes();
  EXPECT_EQ(sizes.size(), before + 1);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), sa + sb), sizes.end());
  EXPECT_TRUE(heap_.CheckFreeList());
  // Freeing the block between them and the rest of the span leaves one free block.
  heap_.Free(c);
  EXPECT_EQ(heap_.FreeBlockSizes().size(), before);
  EXPECT_TRUE(heap_.CheckFreeList());
}

TEST_F(Heap, BlockAlmostTheNeededSizeIsTakenWhole) {
  void* a = heap_.Alloc(48);  // a block of 56
  void* guard = heap_.Alloc(8);
  heap_.Free(a);
  void* b = heap_.Alloc(40);  // needs 48: the 56-byte hole is less than 32 bigger
  EXPECT_EQ(b, a);
  EXPECT_EQ(PrivateHeap::BlockSizeOf(b), 56u);
  heap_.Free(b);
  heap_.Free(guard);
  EXPECT_TRUE(heap_.CheckFreeList());
}

TEST_F(Heap, GrowsIntoNewRegionsAndKeepsEveryBlockIntact) {
  std::mt19937 rng(7);
  std::map<BYTE*, std::pair<SIZE_T, BYTE>> live;
  auto check = [&](BYTE* p, SIZE_T n, BYTE v) {
    for (SIZE_T i = 0; i < n; i += 97) ASSERT_EQ(p[i], v);
    ASSERT_EQ(p[n - 1], v);
  };
  for (int step = 0; step < 20000; ++step) {
    const bool alloc = live.empty() || rng() % 100 < 55;
    if (alloc) {
      SIZE_T n = 1 + rng() % (rng() % 50 == 0 ? 300000 : 300);
      auto* p = static_cast<BYTE*>(heap_.Alloc(n));
      ASSERT_NE(p, nullptr);
      // No overlap with a live block.
      auto next = live.lower_bound(p);
      if (next != live.end()) ASSERT_LE(p + n, next->first);
      if (next != live.begin()) {
        auto prev = std::prev(next);
        ASSERT_LE(prev->first + prev->second.first, p);
      }
      const BYTE v = BYTE(rng());
      std::memset(p, v, n);
      live[p] = {n, v};
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      check(it->first, it->second.first, it->second.second);
      heap_.Free(it->first);
      live.erase(it);
    }
  }
  EXPECT_TRUE(heap_.CheckFreeList());
  EXPECT_GE(heap_.RegionCount(), 1);
  // A request larger than a region reserves one of its own.
  const int regions = heap_.RegionCount();
  void* big = heap_.Alloc(PrivateHeap::kGranularity + 10);
  ASSERT_NE(big, nullptr);
  EXPECT_GT(heap_.RegionCount(), regions);
  heap_.Free(big);
  for (auto& [p, v] : live) {
    check(p, v.first, v.second);
    heap_.Free(p);
  }
  // With everything freed, each span is one free block again.
  EXPECT_TRUE(heap_.CheckFreeList());
  EXPECT_LE(heap_.FreeBlockSizes().size(), size_t(heap_.RegionCount()));
}

TEST(HeapLifetime, DestroyReleasesTheRegionsAndTheHeapStartsAfresh) {
  PrivateHeap heap;
  EXPECT_EQ(heap.Alloc(8), nullptr);  // not created yet
  heap.Create();
  ASSERT_NE(heap.Alloc(100), nullptr);
  EXPECT_EQ(heap.RegionCount(), 1);
  heap.Destroy();
  EXPECT_EQ(heap.RegionCount(), 0);
  EXPECT_TRUE(heap.FreeBlockSizes().empty());
  heap.Create();
  EXPECT_NE(heap.Alloc(100), nullptr);
}

// ---------------------------------------------------------------- tracked handles

class Tracked : public qz::test::MachineTest {
 protected:
  void SetUp() override { table_.Create(); }
  uicore::TrackedHandles table_;
};

HGLOBAL LockedBlock() {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
  EXPECT_NE(GlobalLock(h), nullptr);
  return h;
}

TEST_F(Tracked, HandleIsTrackedOnceAndUntrackedOnce) {
  HGLOBAL h = LockedBlock();
  EXPECT_TRUE(table_.Track(uicore::kTrackGlobal, h));
  EXPECT_FALSE(table_.Track(uicore::kTrackGlobal, h));
  EXPECT_TRUE(table_.IsTracked(h));
  // Untracking without freeing leaves the block to the caller.
  EXPECT_TRUE(table_.Untrack(uicore::kTrackGlobal, h, FALSE));
  EXPECT_FALSE(table_.IsTracked(h));
  EXPECT_EQ(GlobalSize(h), 64u);
  // A handle that is not tracked: FALSE, and nothing is freed.
  EXPECT_FALSE(table_.Untrack(uicore::kTrackGlobal, h, TRUE));
  EXPECT_EQ(GlobalSize(h), 64u);
  EXPECT_TRUE(table_.Track(uicore::kTrackGlobal, h));
  EXPECT_TRUE(table_.Untrack(uicore::kTrackGlobal, h, TRUE));
  EXPECT_EQ(GlobalSize(h), 0u);  // unlocked and freed
}

TEST_F(Tracked, TeardownReleasesEveryHandleByItsKind) {
  std::vector<HGLOBAL> blocks;
  for (int i = 0; i < 40; ++i) {  // more than the buckets hold one each
    blocks.push_back(LockedBlock());
    ASSERT_TRUE(table_.Track(uicore::kTrackGlobal, blocks.back()));
  }
  HMODULE library = LoadLibraryW(qz::test::TestModulePath(u"QzPaperNames.so").c_str());
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(table_.Track(uicore::kTrackLibrary, library));
  table_.ReleaseAll();
  for (HGLOBAL h : blocks) {
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_FALSE(table_.IsTracked(h));
  }
  EXPECT_EQ(GetModuleHandleW(u"QzPaperNames"), nullptr);
  // The table is empty and takes handles again.
  HGLOBAL h = LockedBlock();
  EXPECT_TRUE(table_.Track(uicore::kTrackGlobal, h));
  table_.ReleaseAll();
}

TEST(TrackedBuckets, BucketFoldsTheHandleWordsModulo17) {
  const std::pair<ULONG_PTR, int> cases[] = {{0, 0}, {17, 0}, {18, 1}, {0x10000, 1}, {0x10001, 0}, {0xFFFF, 0xFFFF % 17}};
  for (auto [h, bucket] : cases)
    EXPECT_EQ(uicore::TrackedHandles::BucketOf(reinterpret_cast<HANDLE>(h)), bucket) << std::hex << h;
}

}  // namespace
