#include "PrivateHeap.h"

#include <cstring>

namespace uicore {
namespace {

constexpr DWORD kInUse = 1;
constexpr DWORD kSentinel = kInUse;  // an in-use word of size 0 at both ends of a span
constexpr SIZE_T kWord = sizeof(DWORD);

// A region starts with its sentinel word; the first block's header follows, so that the
// data of every block (block + 4, blocks of multiples of 8) is 8-byte aligned.
constexpr SIZE_T kSpanOffset = kWord;

DWORD Word(const BYTE* at) {
  DWORD v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
void SetWord(BYTE* at, DWORD v) { std::memcpy(at, &v, sizeof v); }

DWORD SizeOf(const BYTE* block) { return Word(block) & ~kInUse; }
bool InUse(const BYTE* block) { return (Word(block) & kInUse) != 0; }
void Mark(BYTE* block, DWORD size, bool inUse) {
  const DWORD v = size | (inUse ? kInUse : 0);
  SetWord(block, v);
  SetWord(block + size - kWord, v);
}

// The links of a free block, in its data.
struct Links {
  BYTE* next;
  BYTE* prev;
};
Links* LinksOf(BYTE* block) { return reinterpret_cast<Links*>(block + kWord); }
const Links* LinksOf(const BYTE* block) { return reinterpret_cast<const Links*>(block + kWord); }

SIZE_T RoundUp(SIZE_T n, SIZE_T to) { return (n + to - 1) / to * to; }


}  // namespace

void PrivateHeap::Create() {
  if (created_) return;
  InitializeCriticalSection(&lock_);
  created_ = true;
}

void PrivateHeap::Destroy() {
  if (!created_) return;
  for (int i = 0; i < regionCount_; ++i) {
    if (regions_[i].committed != 0) VirtualFree(regions_[i].start, regions_[i].committed, MEM_DECOMMIT);
    VirtualFree(regions_[i].start, 0, MEM_RELEASE);
    regions_[i] = {};
  }
  regionCount_ = 0;
  current_ = -1;
  rover_ = nullptr;
  DeleteCriticalSection(&lock_);
  created_ = false;
}

DWORD PrivateHeap::BlockSizeFor(SIZE_T cb) {
  if (cb == 0 || cb > kLargestRequest) return 0;
  const SIZE_T need = RoundUp(cb, 8) + 2 * kWord;
  return DWORD(need < kMinBlock ? kMinBlock : need);
}

DWORD PrivateHeap::BlockSizeOf(const void* data) {
  return data ? SizeOf(static_cast<const BYTE*>(data) - kWord) : 0;
}

void* PrivateHeap::Alloc(SIZE_T cb) {
  const DWORD need = BlockSizeFor(cb);
  if (need == 0 || !created_) return nullptr;
  EnterCriticalSection(&lock_);
  void* data = AllocLocked(need);
  if (data == nullptr && Grow(need)) data = AllocLocked(need);
  LeaveCriticalSection(&lock_);
  return data;
}

void* PrivateHeap::AllocLocked(DWORD need) {
  if (rover_ == nullptr) return nullptr;
  BYTE* best = nullptr;
  DWORD bestSize = 0;
  BYTE* b = rover_;
  do {
    const DWORD size = SizeOf(b);
    if (size >= need && size - need < kExactFit) {
      Unlink(b);
      Mark(b, size, true);
      return b + kWord;
    }
    if (size >= need + kExactFit && (best == nullptr || size < bestSize)) {
      best = b;
      bestSize = size;
    }
    b = LinksOf(b)->next;
  } while (b != rover_);
  if (best == nullptr) return nullptr;

  // Split: the front is handed out, the rest takes the block's place in the list.
  BYTE* rest = best + need;
  Links links = *LinksOf(best);
  Mark(best, need, true);
  Mark(rest, bestSize - need, false);
  if (links.next == best) {
    links.next = links.prev = rest;
  } else {
    LinksOf(links.prev)->next = rest;
    LinksOf(links.next)->prev = rest;
  }
  *LinksOf(rest) = links;
  rover_ = rest;
  return best + kWord;
}

void PrivateHeap::Free(void* data) {
  if (data == nullptr || !created_) return;
  EnterCriticalSection(&lock_);
  FreeLocked(static_cast<BYTE*>(data) - kWord);
  LeaveCriticalSection(&lock_);
}

void PrivateHeap::FreeLocked(BYTE* block) {
  DWORD size = SizeOf(block);
  BYTE* next = block + size;
  if (!InUse(next)) {
    Unlink(next);
    size += SizeOf(next);
  }
  const DWORD before = Word(block - kWord);  // the preceding block's footer, or a sentinel
  if ((before & kInUse) == 0) {
    BYTE* prev = block - (before & ~kInUse);
    Mark(prev, SizeOf(prev) + size, false);  // already on the list
    return;
  }
  Mark(block, size, false);
  Link(block);
}

void PrivateHeap::Link(BYTE* block) {
  if (rover_ == nullptr) {
    *LinksOf(block) = {block, block};
    rover_ = block;
    return;
  }
  BYTE* prev = LinksOf(rover_)->prev;
  *LinksOf(block) = {rover_, prev};
  LinksOf(prev)->next = block;
  LinksOf(rover_)->prev = block;
}

void PrivateHeap::Unlink(BYTE* block) {
  const Links links = *LinksOf(block);
  if (links.next == block) {
    rover_ = nullptr;
    return;
  }
  LinksOf(links.prev)->next = links.next;
  LinksOf(links.next)->prev = links.prev;
  if (rover_ == block) rover_ = links.next;
}

bool PrivateHeap::CommitPages(BYTE* at, SIZE_T size) {
  for (SIZE_T done = 0; done < size; done += kPage) {
    if (VirtualAlloc(at + done, kPage, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      if (done != 0) VirtualFree(at, done, MEM_DECOMMIT);
      return false;
    }
  }
  return true;
}

DWORD PrivateHeap::AddSpan(BYTE* block, SIZE_T size) {
  // The old end sentinel (or the region's first header word) becomes the block's header.
  SetWord(block + size, kSentinel);
  Mark(block, DWORD(size), true);
  const bool mergesBack = (Word(block - kWord) & kInUse) == 0;
  BYTE* merged = mergesBack ? block - (Word(block - kWord) & ~kInUse) : block;
  FreeLocked(block);
  return SizeOf(merged);
}

bool PrivateHeap::Grow(DWORD need) {
  // Room for the block and the sentinels of a new span.
  const SIZE_T n = RoundUp(SIZE_T(need) + 2 * kWord, kGrowStep);
  SIZE_T added = 0;
  if (current_ >= 0) {
    Region& r = regions_[current_];
    const SIZE_T room = r.reserved - r.committed;
    if (room != 0) {
      const SIZE_T take = room < n ? room : n;
      BYTE* end = r.start + r.committed;
      if (!CommitPages(end, take)) return false;
      r.committed += take;
      added = take;
      if (AddSpan(end - kWord, take) >= need) return true;
    }
  }
  if (regionCount_ == kMaxRegions) return false;
  const SIZE_T reserve = RoundUp(n, kGranularity);
  BYTE* start = static_cast<BYTE*>(VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS));
  if (start == nullptr) return false;
  // A region right after the current one, which is then fully committed, continues its span.
  const bool continues = current_ >= 0 && regions_[current_].start + regions_[current_].reserved == start &&
                         regions_[current_].committed == regions_[current_].reserved;
  const SIZE_T commit = continues && added < n ? n - added : n;
  if (!CommitPages(start, commit)) {
    VirtualFree(start, 0, MEM_RELEASE);
    return false;
  }
  regions_[regionCount_] = {start, commit, reserve};
  current_ = regionCount_++;
  if (continues) {
    AddSpan(start - kWord, commit);
  } else {
    SetWord(start, kSentinel);
    AddSpan(start + kSpanOffset, commit - kSpanOffset - kWord);
  }
  return true;
}

std::vector<DWORD> PrivateHeap::FreeBlockSizes() const {
  std::vector<DWORD> out;
  if (rover_ == nullptr) return out;
  const BYTE* b = rover_;
  do {
    out.push_back(SizeOf(b));
    b = LinksOf(b)->next;
  } while (b != rover_ && out.size() < 1000000);
  return out;
}

bool PrivateHeap::CheckFreeList() const {
  if (rover_ == nullptr) return true;
  const BYTE* b = rover_;
  size_t count = 0;
  do {
    const DWORD size = SizeOf(b);
    if (InUse(b) || size < kMinBlock || Word(b) != Word(b + size - kWord)) return false;
    if (!InUse(b + size) || (Word(b - kWord) & kInUse) == 0) return false;  // neighbours merged
    const BYTE* next = LinksOf(b)->next;
    if (LinksOf(next)->prev != b) return false;
    b = next;
    if (++count > 10000000) return false;
  } while (b != rover_);
  return true;
}

PrivateHeap& ProcessPrivateHeap() {
  // A static object, not a leaked one: the module may be unloaded before the process ends.
  // Detach destroys it; its destructor then has nothing left to do.
  static PrivateHeap heap;
  return heap;
}

void CreatePrivateHeap() { ProcessPrivateHeap().Create(); }
void DestroyPrivateHeap() { ProcessPrivateHeap().Destroy(); }
void* PrivateAlloc(SIZE_T cb) { return ProcessPrivateHeap().Alloc(cb); }
void PrivateFree(void* block) { ProcessPrivateHeap().Free(block); }

}  // namespace uicore
