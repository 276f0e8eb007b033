// The UI core's private heap: the small, short-lived objects of the core (strings, item
// copies, snapshots, variable lists) come from address space of its own, reserved in
// regions of 4 MB and committed page by page as the heap grows.
//
// Every block carries its size, with bit 0 as the in-use flag, in a 32-bit header just
// before the data and in a 32-bit footer at its end, so that a freed block merges with
// free neighbours. Free blocks are linked in a circular list with a rover where the next
// search starts. In this 64-bit build a block's data is 8-byte aligned (the core keeps
// pointers in its blocks) and a free block holds two native links, so a request of n bytes
// takes n rounded up to 8, plus the 8 bytes of header and footer, at least 24.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace uicore {

class PrivateHeap {
 public:
  static constexpr SIZE_T kGranularity = 0x400000;  // a region is reserved in multiples of this
  static constexpr SIZE_T kGrowStep = 0x10000;      // the heap grows by multiples of this
  static constexpr SIZE_T kPage = 0x1000;           // committed page by page
  static constexpr int kMaxRegions = 64;
  static constexpr DWORD kMinBlock = 24;
  static constexpr DWORD kExactFit = 32;  // a block smaller than need + this is taken whole
  static constexpr SIZE_T kLargestRequest = 0x7FFF0000;

  PrivateHeap() = default;
  ~PrivateHeap() { Destroy(); }
  PrivateHeap(const PrivateHeap&) = delete;
  PrivateHeap& operator=(const PrivateHeap&) = delete;

  // Creates the lock; the heap reserves nothing until the first allocation.
  void Create();
  // Decommits and releases every region and deletes the lock.
  void Destroy();
  bool IsCreated() const { return created_; }

  // A block of at least cb bytes, not zeroed; NULL for 0 bytes or when the heap cannot grow.
  void* Alloc(SIZE_T cb);
  // NULL is ignored.
  void Free(void* data);

  // The block size a request of cb bytes takes (0 for 0 bytes or an impossible request).
  static DWORD BlockSizeFor(SIZE_T cb);
  // The size of the block that holds data (header, data and footer).
  static DWORD BlockSizeOf(const void* data);

  // For checks: the sizes of the free blocks from the rover on, and whether every free
  // block's header matches its footer, is marked free and is linked both ways.
  std::vector<DWORD> FreeBlockSizes() const;
  bool CheckFreeList() const;
  int RegionCount() const { return regionCount_; }

 private:
  struct Region {
    BYTE* start;
    SIZE_T committed;
    SIZE_T reserved;
  };

  void* AllocLocked(DWORD need);
  void FreeLocked(BYTE* block);
  bool Grow(DWORD need);
  // Adds [block, block + size) as a free block before the end sentinel at block + size;
  // the size of the free block it ends in after merging.
  DWORD AddSpan(BYTE* block, SIZE_T size);
  bool CommitPages(BYTE* at, SIZE_T size);
  void Link(BYTE* block);
  void Unlink(BYTE* block);

  CRITICAL_SECTION lock_{};
  bool created_ = false;
  Region regions_[kMaxRegions]{};
  int regionCount_ = 0;
  int current_ = -1;
  BYTE* rover_ = nullptr;  // a free block, or NULL when there is none
};

// The process's heap, created at DLL attach and destroyed at detach.
PrivateHeap& ProcessPrivateHeap();
void CreatePrivateHeap();
void DestroyPrivateHeap();
void* PrivateAlloc(SIZE_T cb);
void PrivateFree(void* block);

}  // namespace uicore
