// The core's private heap: every allocation of the core comes from here. Regions are
// reserved with VirtualAlloc 8 MB at a time and committed 64 KB at a time; blocks
// carry boundary tags, and free blocks lie on one circular list searched best-fit
// from a roving start. One critical section guards it.
#pragma once

#include <windows.h>

// Starts the heap: an empty list, nothing reserved. Run by the first GetFuncTable.
void DrvHeapInit();
// A block of at least `bytes` bytes, 16-byte aligned; NULL for 0 bytes, when the heap
// is not started, or when no memory can be had.
void* DrvHeapAlloc(SIZE_T bytes);
// DrvHeapAlloc with the block's bytes set to zero.
void* DrvHeapAllocZeroed(SIZE_T bytes);
// Gives a block back. NULL, a block already free and an address the heap never
// handed out are ignored.
void DrvHeapFree(void* block);
// Resizes a live block in place: shrinking splits off the tail when it is large
// enough to be a block; growing takes what it needs of a free block that follows.
// Returns the block, or NULL (the block unchanged) when it cannot be done in place or
// `bytes` is 0.
void* DrvHeapResize(SIZE_T bytes, void* block);
// A block of `bytes` bytes holding the old block's contents: NULL allocates, 0 bytes
// frees (and returns NULL); in place when possible, else moved into a free block just
// before it or into a new block. NULL when no memory can be had, the old block intact.
void* DrvHeapRealloc(void* block, SIZE_T bytes);
// Releases every region (and so every block still allocated) and the lock. The heap
// must be started again before further use.
void DrvHeapDestroy();

// Allocation callbacks for zlib and libjpeg: a zeroed block of items x size bytes.
void* DrvHeapZAlloc(void* opaque, unsigned items, unsigned size);
void DrvHeapZFree(void* opaque, void* block);

// What tests and diagnostics look at.
struct DrvHeapStats {
  BOOL fStarted;
  DWORD cLiveBlocks;     // blocks allocated and not yet freed
  SIZE_T cbReserved;     // address space reserved
  SIZE_T cbCommitted;    // memory committed
  DWORD cRegions;        // reservations
};
void DrvHeapGetStats(DrvHeapStats* stats);
// The size of a live block including its tags; 0 for anything else.
SIZE_T DrvHeapBlockSize(const void* block);

// Tag bytes and sizes of the block layout.
inline constexpr SIZE_T kDrvHeapTagBytes = 16;      // 8-byte header and 8-byte footer
inline constexpr SIZE_T kDrvHeapMinBlock = 32;      // tags and the two list links
inline constexpr SIZE_T kDrvHeapGranule = 8u << 20; // reservation step
inline constexpr SIZE_T kDrvHeapCommitStep = 64u << 10;
inline constexpr DWORD kDrvHeapMaxRegions = 1024;

// Test hook: after `count` more successful allocations the next one fails (once);
// -1 turns the hook off.
void DrvHeapFailAllocationAfter(LONG count);
