// Settings snapshots.
#include "Snapshots.h"

#include <cstring>

#include "DrvHeap.h"
#include "PsPdev.h"

namespace {

// Keeps a PDEV's saved settings in two linked structures: a doubly linked list that owns one block
// per distinct content, and an index array whose slots point into those blocks in the order taken.
// A block's cRefs equals the number of slots pointing at it. Taking appends a slot; dropping
// removes one and frees the block along with its last slot. The store is made by the first take,
// and lookups treat its absence as empty.
SnapshotStore* Store(PsPdev* pdev) { return pdev->pSnapshots; }

SnapshotStore* EnsureStore(PsPdev* pdev) {
  if (pdev->pSnapshots == nullptr) {
    auto* s = static_cast<SnapshotStore*>(DrvHeapAllocZeroed(sizeof(SnapshotStore)));
    if (s == nullptr) return nullptr;
    pdev->pSnapshots = s;
  }
  return Store(pdev);
}

// The 0-based index of entry n, or -1.
INT64 EntryIndex(const SnapshotStore* s, INT32 n) {
  // With three entries, 3 and kSnapshotLast both give 2, while 0 and 4 give -1. kSnapshotAll gives
  // -1 too, so DropSnapshot has to handle it before coming here.
  if (s == nullptr || s->cIndex == 0) return -1;
  if (n == kSnapshotLast) return s->cIndex - 1;
  if (n >= 1 && static_cast<DWORD>(n) <= s->cIndex) return n - 1;
  return -1;
}

void Unlink(SnapshotStore* s, SettingsSnapshot* snap) {
  if (snap->pPrev) snap->pPrev->pNext = snap->pNext;
  if (snap->pNext) snap->pNext->pPrev = snap->pPrev;
  if (s->pHead == snap) s->pHead = snap->pNext;
  DrvHeapFree(snap);
}

void DropIndex(SnapshotStore* s, DWORD i) {
  SettingsSnapshot* snap = s->ppIndex[i];
  if (snap->cRefs > 0) --snap->cRefs;
  if (snap->cRefs == 0) Unlink(s, snap);
  // Closing the gap renumbers the later entries: with three entries, dropping index 0 moves two
  // pointers and the old entry 2 becomes entry 1.
  std::memmove(s->ppIndex + i, s->ppIndex + i + 1, (s->cIndex - i - 1) * sizeof(SettingsSnapshot*));
  --s->cIndex;
}

}  // namespace

BOOL TakeSnapshot(PsPdev* pdev, const BYTE* settings) {
  if (pdev == nullptr || settings == nullptr) return FALSE;
  SnapshotStore* s = EnsureStore(pdev);
  if (s == nullptr) return FALSE;
  const DWORD size = pdev->cbSettings;
  // The slot's room is secured before a block is linked in; the other way round, a failed
  // allocation would leave a block in the list that no slot counts.
  if (s->cIndex == s->cCapacity) {
    const DWORD capacity = s->cCapacity + kSnapshotIndexGrowth;
    auto* grown = static_cast<SettingsSnapshot**>(DrvHeapAlloc(capacity * sizeof(SettingsSnapshot*)));
    if (grown == nullptr) return FALSE;
    if (s->cIndex) std::memcpy(grown, s->ppIndex, s->cIndex * sizeof(SettingsSnapshot*));
    DrvHeapFree(s->ppIndex);
    s->ppIndex = grown;
    s->cCapacity = capacity;
  }
  SettingsSnapshot* snap = s->pHead;
  while (snap != nullptr && std::memcmp(snap->Settings(), settings, size) != 0) snap = snap->pNext;
  if (snap == nullptr) {
    snap = static_cast<SettingsSnapshot*>(DrvHeapAlloc(sizeof(SettingsSnapshot) + size));
    if (snap == nullptr) return FALSE;
    snap->cRefs = 0;
    snap->pPrev = nullptr;
    snap->pNext = s->pHead;
    if (s->pHead) s->pHead->pPrev = snap;
    s->pHead = snap;
    std::memcpy(snap->Settings(), settings, size);
  }
  ++snap->cRefs;
  s->ppIndex[s->cIndex++] = snap;
  return TRUE;
}

BYTE* FindSnapshot(PsPdev* pdev, INT32 n) {
  if (pdev == nullptr) return nullptr;
  const INT64 i = EntryIndex(Store(pdev), n);
  // The pointer leads into the shared block itself: it dies with the block's last reference, and a
  // write through it changes every entry that shares it.
  return i < 0 ? nullptr : Store(pdev)->ppIndex[i]->Settings();
}

BOOL DropSnapshot(PsPdev* pdev, INT32 n) {
  if (pdev == nullptr) return FALSE;
  SnapshotStore* s = Store(pdev);
  if (n == kSnapshotAll) {
    while (s != nullptr && s->cIndex > 0) DropIndex(s, s->cIndex - 1);
    return TRUE;
  }
  const INT64 i = EntryIndex(s, n);
  if (i < 0) return FALSE;
  DropIndex(s, static_cast<DWORD>(i));
  return TRUE;
}

DWORD SnapshotCount(PsPdev* pdev) { return pdev && Store(pdev) ? Store(pdev)->cIndex : 0; }

DWORD SnapshotRefs(PsPdev* pdev, INT32 n) {
  if (pdev == nullptr) return 0;
  const INT64 i = EntryIndex(Store(pdev), n);
  return i < 0 ? 0 : Store(pdev)->ppIndex[i]->cRefs;
}

void InitSnapshots(PsPdev* pdev) {
  if (pdev) pdev->pSnapshots = nullptr;
}

void FreeSnapshots(PsPdev* pdev) {
  if (pdev == nullptr || Store(pdev) == nullptr) return;
  SnapshotStore* s = Store(pdev);
  SettingsSnapshot* snap = s->pHead;
  // Walks the list and not the index, since a shared block sits in several slots and would be
  // freed more than once.
  while (snap != nullptr) {
    SettingsSnapshot* next = snap->pNext;
    DrvHeapFree(snap);
    snap = next;
  }
  DrvHeapFree(s->ppIndex);
  DrvHeapFree(s);
  pdev->pSnapshots = nullptr;
}

void MoveSnapshots(PsPdev* pdevNew, PsPdev* pdevOld) {
  if (pdevNew == nullptr || pdevOld == nullptr) return;
  FreeSnapshots(pdevNew);
  // Snapshots are settings buffers of one size; a PDEV of another size starts empty.
  if (pdevNew->cbSettings == pdevOld->cbSettings) {
    pdevNew->pSnapshots = pdevOld->pSnapshots;
  } else {
    FreeSnapshots(pdevOld);
  }
  // The list now has one owner; left in place, the old PDEV's FreeSnapshots would free it under
  // the new one.
  pdevOld->pSnapshots = nullptr;
}
