// Settings snapshots: when the model's command lists open a spool file, the job's
// settings at that moment are kept, so that a later replay of the file writes its
// PostScript with the settings that were in force when it was made. Identical
// settings share one snapshot; an index of references numbers them from 1.
#pragma once

#include <windows.h>

struct PsPdev;

struct SettingsSnapshot {
  DWORD cRefs;
  SettingsSnapshot* pNext;
  SettingsSnapshot* pPrev;
  // then the settings (the PDEV's settings size)
  BYTE* Settings() { return reinterpret_cast<BYTE*>(this + 1); }
};

struct SnapshotStore {
  SettingsSnapshot* pHead;
  SettingsSnapshot** ppIndex;
  DWORD cIndex;
  DWORD cCapacity;
};
inline constexpr DWORD kSnapshotIndexGrowth = 25;

// Special entry numbers: the last entry, and (for DropSnapshot) every entry.
inline constexpr INT32 kSnapshotLast = -1;
inline constexpr INT32 kSnapshotAll = -2;

BOOL TakeSnapshot(PsPdev* pdev, const BYTE* settings);
// Entry n (1-based); -1 the last; any other number outside 1..count: NULL.
BYTE* FindSnapshot(PsPdev* pdev, INT32 n);
// Drops entry n (1-based); -1 the last, -2 all. FALSE for any other number outside
// 1..count.
BOOL DropSnapshot(PsPdev* pdev, INT32 n);
DWORD SnapshotCount(PsPdev* pdev);
// The reference count of the snapshot behind entry n, 0 when there is none.
DWORD SnapshotRefs(PsPdev* pdev, INT32 n);

void InitSnapshots(PsPdev* pdev);
void FreeSnapshots(PsPdev* pdev);
void MoveSnapshots(PsPdev* pdevNew, PsPdev* pdevOld);
