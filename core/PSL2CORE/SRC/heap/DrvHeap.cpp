// The core's private heap: boundary-tag blocks on VirtualAlloc regions.
//
// A block is an 8-byte header, the caller's bytes and an 8-byte footer; header and
// footer hold the block size (a multiple of 16, tags included) with bit 0 set while the
// block is in use. Blocks start 8 bytes past a 16-byte boundary, so the caller's
// address is 16-byte aligned. A free block keeps its list links (next, previous) in
// its first two words, on the list of its size class: one class per size below 1 KB,
// then one per power of two, so that an allocation looks at a few blocks of about
// its size and never walks every free block. Each region's committed part is one span that opens with a
// start marker and ends with an end marker (both "size 0, in use"), so that no block
// merges across the span's ends; committing more of a region turns the end marker into
// the header of the new block.
#include "DrvHeap.h"

#include <algorithm>

#include <atomic>

#include <cstdint>
#include <cstring>

namespace {

using Tag = std::uint64_t;
constexpr Tag kInUse = 1;
constexpr Tag kMarker = 1;  // size 0, in use
constexpr SIZE_T kLargestRequest = SIZE_T(1) << 40;

struct Region {
  BYTE* base;
  SIZE_T reserved;
  SIZE_T committed;
};

struct HeapState {
  bool started = false;
  CRITICAL_SECTION lock{};
  Region regions[kDrvHeapMaxRegions]{};
  DWORD regionCount = 0;
  DWORD liveBlocks = 0;
  SIZE_T reserved = 0;
  SIZE_T committed = 0;
};

HeapState g_heap;

// Free lists by size class: sizes below 1 KB one class per 16 bytes, then [2^k, 2^k+1)
// per class from k = 10; the last class takes every larger size.
constexpr DWORD kSmallClasses = 64;
constexpr DWORD kLargeClasses = 40;
constexpr DWORD kClasses = kSmallClasses + kLargeClasses;
constexpr int kLargeScan = 16;  // blocks a large class's best-fit search looks at
BYTE* g_free[kClasses];
std::uint64_t g_nonEmpty[2];  // bit c: class c has a block

Tag ReadTag(const BYTE* p) {
  Tag t;
  std::memcpy(&t, p, sizeof t);
  return t;
}
void WriteTag(BYTE* p, Tag t) { std::memcpy(p, &t, sizeof t); }
SIZE_T SizeOf(Tag t) { return static_cast<SIZE_T>(t & ~Tag(15)); }
void SetTags(BYTE* block, SIZE_T size, bool inUse) {
  const Tag t = Tag(size) | (inUse ? kInUse : 0);
  WriteTag(block, t);
  WriteTag(block + size - 8, t);
}

BYTE* Next(const BYTE* block) {
  BYTE* p;
  std::memcpy(&p, block + 8, sizeof p);
  return p;
}
BYTE* Prev(const BYTE* block) {
  BYTE* p;
  std::memcpy(&p, block + 16, sizeof p);
  return p;
}
void SetNext(BYTE* block, BYTE* next) { std::memcpy(block + 8, &next, sizeof next); }
void SetPrev(BYTE* block, BYTE* prev) { std::memcpy(block + 16, &prev, sizeof prev); }

void ResetList() {
  std::memset(g_free, 0, sizeof g_free);
  std::memset(g_nonEmpty, 0, sizeof g_nonEmpty);
}

DWORD ClassOf(SIZE_T size) {
  if (size < 1024) return static_cast<DWORD>(size / 16);
  const DWORD k = 63 - static_cast<DWORD>(__builtin_clzll(static_cast<unsigned long long>(size)));
  return kSmallClasses + std::min<DWORD>(k - 10, kLargeClasses - 1);
}

void MarkClass(DWORD c, bool nonEmpty) {
  const std::uint64_t bit = std::uint64_t(1) << (c % 64);
  if (nonEmpty) g_nonEmpty[c / 64] |= bit;
  else g_nonEmpty[c / 64] &= ~bit;
}

// The first class after c that holds a block, or kClasses.
DWORD NextClass(DWORD c) {
  for (DWORD at = c + 1; at < kClasses;) {
    const std::uint64_t word = g_nonEmpty[at / 64] >> (at % 64);
    if (word != 0) return at + static_cast<DWORD>(__builtin_ctzll(word));
    at = (at / 64 + 1) * 64;
  }
  return kClasses;
}

// A free block leaves its class's list (its tags still give the size it was filed under).
void Unlink(BYTE* block) {
  const DWORD c = ClassOf(SizeOf(ReadTag(block)));
  BYTE* prev = Prev(block);
  BYTE* next = Next(block);
  if (prev != nullptr) SetNext(prev, next);
  else g_free[c] = next;
  if (next != nullptr) SetPrev(next, prev);
  if (g_free[c] == nullptr) MarkClass(c, false);
}

// A free block, its tags written, joins the front of its class's list.
void Insert(BYTE* block) {
  const DWORD c = ClassOf(SizeOf(ReadTag(block)));
  BYTE* head = g_free[c];
  SetNext(block, head);
  SetPrev(block, nullptr);
  if (head != nullptr) SetPrev(head, block);
  g_free[c] = block;
  MarkClass(c, true);
}

// Frees a block whose tags say "in use": merges with free neighbours and files the
// result under its size.
void ReleaseBlock(BYTE* block) {
  SIZE_T size = SizeOf(ReadTag(block));
  const Tag before = ReadTag(block - 8);
  if (!(before & kInUse)) {
    block -= SizeOf(before);
    Unlink(block);
    size += SizeOf(before);
  }
  BYTE* next = block + size;
  const Tag after = ReadTag(next);
  if (!(after & kInUse)) {
    Unlink(next);
    size += SizeOf(after);
  }
  SetTags(block, size, false);
  Insert(block);
}

// The region whose committed span holds a caller's address, or NULL.
const Region* RegionOf(const BYTE* p) {
  for (DWORD i = 0; i < g_heap.regionCount; ++i) {
    const Region& r = g_heap.regions[i];
    if (p >= r.base + 8 && p < r.base + r.committed) return &r;
  }
  return nullptr;
}

// The block of a caller's address when it is a live block of this heap, else NULL.
BYTE* LiveBlockOf(const void* user) {
  const auto* p = static_cast<const BYTE*>(user);
  if (reinterpret_cast<std::uintptr_t>(p) % 16 != 0) return nullptr;
  const Region* r = RegionOf(p);
  if (r == nullptr) return nullptr;
  BYTE* block = const_cast<BYTE*>(p) - 8;
  if (block < r->base + 8) return nullptr;
  const Tag t = ReadTag(block);
  const SIZE_T size = SizeOf(t);
  if (!(t & kInUse) || size < kDrvHeapMinBlock) return nullptr;
  if (size > static_cast<SIZE_T>(r->base + r->committed - 8 - block)) return nullptr;
  if (ReadTag(block + size - 8) != t) return nullptr;
  return block;
}

bool Commit(BYTE* at, SIZE_T bytes) {
  if (VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  g_heap.committed += bytes;
  return true;
}

// Commits `bytes` more of the last region and frees them into the list as one block.
bool ExtendLastRegion(SIZE_T bytes) {
  Region& r = g_heap.regions[g_heap.regionCount - 1];
  BYTE* oldEnd = r.base + r.committed;
  if (!Commit(oldEnd, bytes)) return false;
  r.committed += bytes;
  BYTE* block = oldEnd - 8;  // the header overwrites the end marker
  WriteTag(r.base + r.committed - 8, kMarker);
  SetTags(block, bytes, true);
  ReleaseBlock(block);
  return true;
}

SIZE_T RoundUp(SIZE_T v, SIZE_T step) { return (v + step - 1) / step * step; }

// Makes a free block of at least `need` bytes available.
bool Grow(SIZE_T need) {
  const SIZE_T step = RoundUp(need, kDrvHeapCommitStep);
  if (g_heap.regionCount > 0) {
    const Region& last = g_heap.regions[g_heap.regionCount - 1];
    const SIZE_T rest = last.reserved - last.committed;
    if (rest >= step) return ExtendLastRegion(step);
    // Not enough room: what is left of the last region still serves later requests.
    if (rest > 0 && !ExtendLastRegion(rest)) return false;
  }
  if (g_heap.regionCount == kDrvHeapMaxRegions) return false;
  const SIZE_T commit = RoundUp(need + 16, kDrvHeapCommitStep);  // the two span markers
  const SIZE_T reserve = RoundUp(commit, kDrvHeapGranule);
  auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS));
  if (base == nullptr) return false;
  if (!Commit(base, commit)) {
    VirtualFree(base, 0, MEM_RELEASE);
    return false;
  }
  g_heap.reserved += reserve;
  g_heap.regions[g_heap.regionCount++] = {base, reserve, commit};
  WriteTag(base, kMarker);
  WriteTag(base + commit - 8, kMarker);
  BYTE* block = base + 8;
  SetTags(block, commit - 16, true);
  ReleaseBlock(block);
  return true;
}

// The best fit among the first blocks of a class; an exact fit ends the search.
BYTE* BestInClass(DWORD c, SIZE_T need) {
  BYTE* best = nullptr;
  SIZE_T bestSize = 0;
  int looked = 0;
  for (BYTE* p = g_free[c]; p != nullptr && looked < kLargeScan; p = Next(p), ++looked) {
    const SIZE_T size = SizeOf(ReadTag(p));
    if (size == need) return p;
    if (size > need && (best == nullptr || size < bestSize)) {
      best = p;
      bestSize = size;
    }
  }
  return best;
}

// A free block of at least `need` bytes: the need's own class (every block of a small
// class has its exact size), then the smallest class above it that holds a block.
BYTE* FindFit(SIZE_T need) {
  const DWORD own = ClassOf(need);
  if (own < kSmallClasses) {
    if (g_free[own] != nullptr) return g_free[own];
  } else if (BYTE* p = BestInClass(own, need)) {
    return p;
  }
  const DWORD c = NextClass(own);
  if (c == kClasses) return nullptr;
  return c < kSmallClasses ? g_free[c] : BestInClass(c, need);
}

class HeapLock {
 public:
  HeapLock() { EnterCriticalSection(&g_heap.lock); }
  ~HeapLock() { LeaveCriticalSection(&g_heap.lock); }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;
};

}  // namespace

void DrvHeapInit() {
  if (g_heap.started) return;
  InitializeCriticalSection(&g_heap.lock);
  g_heap.regionCount = 0;
  g_heap.liveBlocks = 0;
  g_heap.reserved = 0;
  g_heap.committed = 0;
  ResetList();
  g_heap.started = true;
}

namespace {
// Test hook: the allocation that finds this count at 0 fails; -1 never.
std::atomic<LONG> g_allocationsBeforeFailure{-1};
}  // namespace

void DrvHeapFailAllocationAfter(LONG count) { g_allocationsBeforeFailure.store(count); }

void* DrvHeapAlloc(SIZE_T bytes) {
  if (bytes == 0 || bytes > kLargestRequest || !g_heap.started) return nullptr;
  if (g_allocationsBeforeFailure.load() >= 0 && g_allocationsBeforeFailure.fetch_sub(1) == 0) return nullptr;
  SIZE_T need = RoundUp(bytes + kDrvHeapTagBytes, 16);
  if (need < kDrvHeapMinBlock) need = kDrvHeapMinBlock;
  HeapLock guard;
  BYTE* block = FindFit(need);
  if (block == nullptr) {
    if (!Grow(need)) return nullptr;
    block = FindFit(need);
    if (block == nullptr) return nullptr;
  }
  const SIZE_T size = SizeOf(ReadTag(block));
  if (size - need >= kDrvHeapMinBlock) {
    // The front stays free as the remainder, filed under its new size; the caller
    // gets the tail.
    Unlink(block);
    SetTags(block, size - need, false);
    Insert(block);
    block += size - need;
  } else {
    Unlink(block);
    need = size;
  }
  SetTags(block, need, true);
  ++g_heap.liveBlocks;
  return block + 8;
}

void DrvHeapFree(void* user) {
  if (user == nullptr || !g_heap.started) return;
  HeapLock guard;
  BYTE* block = LiveBlockOf(user);
  if (block == nullptr) return;
  --g_heap.liveBlocks;
  ReleaseBlock(block);
}

void DrvHeapDestroy() {
  if (!g_heap.started) return;
  {
    HeapLock guard;
    for (DWORD i = g_heap.regionCount; i-- > 0;) {
      Region& r = g_heap.regions[i];
      VirtualFree(r.base, r.committed, MEM_DECOMMIT);
      VirtualFree(r.base, 0, MEM_RELEASE);
      r = {};
    }
    g_heap.regionCount = 0;
    g_heap.liveBlocks = 0;
    g_heap.reserved = 0;
    g_heap.committed = 0;
    ResetList();
    g_heap.started = false;
  }
  DeleteCriticalSection(&g_heap.lock);
}

void* DrvHeapAllocZeroed(SIZE_T bytes) {
  void* p = DrvHeapAlloc(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

void* DrvHeapZAlloc(void* /*opaque*/, unsigned items, unsigned size) {
  const unsigned long long bytes = static_cast<unsigned long long>(items) * size;
  return DrvHeapAllocZeroed(static_cast<SIZE_T>(bytes));
}

void DrvHeapZFree(void* /*opaque*/, void* block) { DrvHeapFree(block); }

void DrvHeapGetStats(DrvHeapStats* stats) {
  if (stats == nullptr) return;
  *stats = {};
  if (!g_heap.started) return;
  HeapLock guard;
  stats->fStarted = TRUE;
  stats->cLiveBlocks = g_heap.liveBlocks;
  stats->cbReserved = g_heap.reserved;
  stats->cbCommitted = g_heap.committed;
  stats->cRegions = g_heap.regionCount;
}

SIZE_T DrvHeapBlockSize(const void* user) {
  if (user == nullptr || !g_heap.started) return 0;
  HeapLock guard;
  const BYTE* block = LiveBlockOf(user);
  return block ? SizeOf(ReadTag(block)) : 0;
}

namespace {

SIZE_T BlockNeed(SIZE_T bytes) {
  SIZE_T need = RoundUp(bytes + kDrvHeapTagBytes, 16);
  return need < kDrvHeapMinBlock ? kDrvHeapMinBlock : need;
}

// Gives the last `size - keep` bytes of an in-use block back when they make a block.
void TrimBlock(BYTE* block, SIZE_T size, SIZE_T keep) {
  if (size - keep < kDrvHeapMinBlock) return;
  SetTags(block, keep, true);
  BYTE* tail = block + keep;
  SetTags(tail, size - keep, true);
  ReleaseBlock(tail);
}

// In place, with the lock held.
BYTE* ResizeLocked(BYTE* block, SIZE_T need) {
  const SIZE_T size = SizeOf(ReadTag(block));
  if (need == size) return block;
  if (need < size) {
    TrimBlock(block, size, need);
    return block;
  }
  BYTE* next = block + size;
  const Tag after = ReadTag(next);
  if (after & kInUse) return nullptr;  // the span's end marker is "in use" too
  const SIZE_T joined = size + SizeOf(after);
  if (joined < need) return nullptr;
  Unlink(next);
  SetTags(block, joined, true);
  TrimBlock(block, joined, need);
  return block;
}

}  // namespace

void* DrvHeapResize(SIZE_T bytes, void* user) {
  if (bytes == 0 || bytes > kLargestRequest || !g_heap.started) return nullptr;
  HeapLock guard;
  BYTE* block = LiveBlockOf(user);
  if (block == nullptr) return nullptr;
  BYTE* resized = ResizeLocked(block, BlockNeed(bytes));
  return resized ? resized + 8 : nullptr;
}

void* DrvHeapRealloc(void* user, SIZE_T bytes) {
  if (user == nullptr) return DrvHeapAlloc(bytes);
  if (bytes == 0) {
    DrvHeapFree(user);
    return nullptr;
  }
  if (bytes > kLargestRequest || !g_heap.started) return nullptr;
  const SIZE_T need = BlockNeed(bytes);
  {
    HeapLock guard;
    BYTE* block = LiveBlockOf(user);
    if (block == nullptr) return nullptr;
    if (ResizeLocked(block, need)) return user;
    // A free block just before it may make up the difference: the contents move down.
    const SIZE_T size = SizeOf(ReadTag(block));
    const Tag before = ReadTag(block - 8);
    if (!(before & kInUse) && SizeOf(before) + size >= need) {
      BYTE* front = block - SizeOf(before);
      const SIZE_T joined = SizeOf(before) + size;
      Unlink(front);
      std::memmove(front + 8, block + 8, size - kDrvHeapTagBytes);
      SetTags(front, joined, true);
      TrimBlock(front, joined, need);
      return front + 8;
    }
  }
  void* moved = DrvHeapAlloc(bytes);
  if (moved == nullptr) return nullptr;
  const SIZE_T oldData = DrvHeapBlockSize(user) - kDrvHeapTagBytes;
  std::memcpy(moved, user, std::min(oldData, bytes));
  DrvHeapFree(user);
  return moved;
}
