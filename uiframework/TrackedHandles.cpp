/*
 * Keeps a hash table of handles under one critical section, each stored with the kind that says
 * how to release it. Track adds a handle, Untrack takes it out and may release it, and ReleaseAll
 * empties the table. Create has to run first: until then the other methods do nothing. The free
 * functions at the end forward to a single table for the process.
 */
#include "TrackedHandles.h"

#include <algorithm>

namespace uicore {
namespace {

class Guard {
 public:
  explicit Guard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Guard() { LeaveCriticalSection(cs_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

TrackedHandles& TheTable() {
  static TrackedHandles table;  // detach deletes its lock
  return table;
}

}  // namespace

void TrackedHandles::Create() {
  if (created_) return;
  InitializeCriticalSection(&lock_);
  created_ = true;
}

void TrackedHandles::Delete() {
  if (!created_) return;
  for (auto& b : buckets_) b.clear();
  DeleteCriticalSection(&lock_);
  created_ = false;
}

int TrackedHandles::BucketOf(HANDLE handle) {
  const DWORD h = DWORD(reinterpret_cast<ULONG_PTR>(handle));
  // Folds the high half of the low 32 bits into the low half. For 0x00120034, 0x12 ^ 0x34 is 38,
  // and 38 % 17 gives bucket 4.
  return int((((h >> 16) ^ h) & 0xFFFF) % kBuckets);
}

BOOL TrackedHandles::Track(DWORD kind, HANDLE handle) {
  if (!created_ || handle == nullptr) return FALSE;
  Guard guard(&lock_);
  auto& bucket = buckets_[BucketOf(handle)];
  // Duplicates are judged by the handle alone, so the same value under another kind is refused
  // too.
  if (std::any_of(bucket.begin(), bucket.end(), [&](const Node& n) { return n.handle == handle; })) return FALSE;
  bucket.push_back({handle, kind == kTrackGlobal ? kStoredGlobal : kStoredLibrary});
  return TRUE;
}

BOOL TrackedHandles::Untrack(DWORD kind, HANDLE handle, BOOL fFree) {
  if (!created_ || handle == nullptr) return FALSE;
  Node node{};
  {
    Guard guard(&lock_);
    auto& bucket = buckets_[BucketOf(handle)];
    auto it = std::find_if(bucket.begin(), bucket.end(), [&](const Node& n) { return n.handle == handle; });
    if (it == bucket.end()) return FALSE;
    // The node is copied out and erased under the lock but released after it, so freeing a
    // library, which can run its detach code, does not happen while the lock is held.
    node = *it;
    bucket.erase(it);
  }
  // The caller's kind merely permits the release; the stored kind decides how it is done.
  if (fFree && (kind == kTrackGlobal || kind == kTrackLibrary)) Release(node);
  return TRUE;
}

void TrackedHandles::Release(const Node& node) {
  switch (node.kind) {
    case kStoredGlobal:
      GlobalUnlock(node.handle);
      GlobalFree(node.handle);
      break;
    case kStoredLibrary:
      FreeLibrary(static_cast<HMODULE>(node.handle));
      break;
    default:
      break;
  }
}

void TrackedHandles::ReleaseAll() {
  if (!created_) return;
  std::vector<Node> all;
  {
    Guard guard(&lock_);
    for (auto& b : buckets_) {
      all.insert(all.end(), b.begin(), b.end());
      b.clear();
    }
  }
  // Runs outside the lock, for the same reason as in Untrack.
  for (const Node& n : all) Release(n);
}

bool TrackedHandles::IsTracked(HANDLE handle) {
  if (!created_) return false;
  Guard guard(&lock_);
  const auto& bucket = buckets_[BucketOf(handle)];
  return std::any_of(bucket.begin(), bucket.end(), [&](const Node& n) { return n.handle == handle; });
}

void CreateTrackedHandleLock() { TheTable().Create(); }
void DeleteTrackedHandleLock() { TheTable().Delete(); }
BOOL TrackHandle(DWORD kind, HANDLE handle) { return TheTable().Track(kind, handle); }
BOOL UntrackHandle(DWORD kind, HANDLE handle, BOOL fFree) { return TheTable().Untrack(kind, handle, fFree); }
void ReleaseTrackedHandles() { TheTable().ReleaseAll(); }

}  // namespace uicore
