// Handles that must outlive the call that made them (page arrays, template copies, sheet
// records, the help library): the core tracks them so that the DLL's detach releases what
// is still held.
#pragma once

#include <windows.h>

#include <vector>

namespace uicore {

// Kinds as callers give them.
enum : DWORD {
  kTrackGlobal = 1,   // global memory, locked
  kTrackLibrary = 2,  // a library module (TrackHandle takes any kind but 1 as a library)
};

class TrackedHandles {
 public:
  static constexpr int kBuckets = 17;
  // Kinds as stored.
  enum StoredKind : DWORD { kStoredGlobal = 3, kStoredLibrary = 4 };

  TrackedHandles() = default;
  ~TrackedHandles() { Delete(); }
  TrackedHandles(const TrackedHandles&) = delete;
  TrackedHandles& operator=(const TrackedHandles&) = delete;

  void Create();
  // Deletes the lock (the handles still tracked are forgotten, not freed).
  void Delete();

  // FALSE when the handle is already tracked.
  BOOL Track(DWORD kind, HANDLE handle);
  // FALSE when the handle is not tracked. With fFree the handle is released by its kind:
  // global memory is unlocked and freed, a library freed.
  BOOL Untrack(DWORD kind, HANDLE handle, BOOL fFree);
  // Releases every tracked handle by its stored kind and empties the table.
  void ReleaseAll();

  bool IsTracked(HANDLE handle);
  static int BucketOf(HANDLE handle);

 private:
  struct Node {
    HANDLE handle;
    DWORD kind;  // StoredKind
  };
  static void Release(const Node& node);

  CRITICAL_SECTION lock_{};
  bool created_ = false;
  std::vector<Node> buckets_[kBuckets];
};

// The process's table, guarded by the tracked-handle lock (created at DLL attach).
void CreateTrackedHandleLock();
void DeleteTrackedHandleLock();
BOOL TrackHandle(DWORD kind, HANDLE handle);
BOOL UntrackHandle(DWORD kind, HANDLE handle, BOOL fFree);
void ReleaseTrackedHandles();

}  // namespace uicore
