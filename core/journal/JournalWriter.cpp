/*
 * Takes journal bytes from the recording code and sends them to the printer job, to a file or into
 * a memory block. WriteJournalBytes is the common gate: it drops everything once an error is
 * latched, then picks the memory block or the buffer, which WriteJournalOutput empties. The buffer
 * is not flushed on release, so FlushJournalBuffer must run before FreeJournalWriter or the last
 * bytes are lost. The object tables, byte builder and bitmap-size table hang on the same
 * JournalWriterState, and builders start in its single scratch block.
 */
#include "JournalWriter.h"

#include <winspool.h>

#include <cstring>
#include <new>

#include "DrvHeap.h"

namespace journal {
namespace {

// A failed call may leave the last error at 0, which callers here would read as success, so the
// fallback stands in.
DWORD ErrorOr(DWORD fallback) {
  const DWORD e = GetLastError();
  return e ? e : fallback;
}

// Writes every byte or fails: a short write is continued, one that makes no progress
// is a failure.
template <typename WriteFn>
BOOL WriteAll(WriteFn write, const BYTE* data, DWORD length, DWORD* error) {
  DWORD done = 0;
  while (done < length) {
    DWORD n = 0;
    if (!write(data + done, length - done, &n)) {
      *error = ErrorOr(ERROR_WRITE_FAULT);
      return FALSE;
    }
    // A count above what was asked for would make the remaining length wrap below zero, so it
    // fails like no progress.
    if (n == 0 || n > length - done) {
      *error = ERROR_WRITE_FAULT;
      return FALSE;
    }
    done += n;
  }
  return TRUE;
}

// Returns the first error latched, which may differ from the one passed in.
DWORD Latch(JournalWriterState* s, DWORD error) {
  if (s->dwError == 0) s->dwError = error ? error : ERROR_WRITE_FAULT;
  return s->dwError;
}

DWORD WriteDirect(JournalWriterState* s, const BYTE* data, DWORD length) {
  DWORD written = 0, error = 0;
  if (!WriteJournalOutput(s, data, length, &written, &error)) return Latch(s, error);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- writing
BOOL WriteJournalOutput(JournalWriterState* s, const BYTE* data, DWORD length, DWORD* written, DWORD* error) {
  *written = 0;
  *error = 0;
  // On failure `written` stays 0 even if part of the data went out.
  if (s->fFileMode) {
    if (s->hJournalFile == nullptr || s->hJournalFile == INVALID_HANDLE_VALUE) {
      *error = ERROR_PRINT_CANCELLED;
      return FALSE;
    }
    auto toFile = [&](const BYTE* p, DWORD n, DWORD* w) { return WriteFile(s->hJournalFile, p, n, w, nullptr); };
    if (!WriteAll(toFile, data, length, error)) return FALSE;
    // The empty write keeps the spooler's job informed and reports a cancelled job.
    DWORD none = 0;
    if (WritePrinter(s->hPrinter, const_cast<BYTE*>(data), 0, &none) != 1) {
      *error = ErrorOr(ERROR_PRINT_CANCELLED);
      return FALSE;
    }
  } else {
    auto toJob = [&](const BYTE* p, DWORD n, DWORD* w) {
      return WritePrinter(s->hPrinter, const_cast<BYTE*>(p), n, w);
    };
    if (!WriteAll(toJob, data, length, error)) return FALSE;
  }
  *written = length;
  return TRUE;
}

DWORD FlushJournalBuffer(JournalWriterState* s) {
  if (s == nullptr || s->dwError != 0 || s->cbFill == 0) return 0;
  const DWORD fill = s->cbFill;
  // Emptied before the write, so bytes of a failed write are not sent a second time by a later
  // flush.
  s->cbFill = 0;
  return WriteDirect(s, s->pBuffer, fill);
}

DWORD WriteBufferedJournal(JournalWriterState* s, const BYTE* data, DWORD length) {
  if (s->pBuffer == nullptr) {
    s->pBuffer = static_cast<BYTE*>(DrvHeapAlloc(kJournalBufferSize));
    s->cbFill = 0;
    if (s->pBuffer == nullptr) return Latch(s, ERROR_OUTOFMEMORY);
  }
  if (s->dwError) return s->dwError;
  // A piece larger than the buffer goes out directly, after the buffered bytes so that the journal
  // keeps its order. One of exactly 16,384 bytes still takes the buffered path.
  if (length > kJournalBufferSize) {
    if (DWORD e = FlushJournalBuffer(s)) return e;
    if (DWORD e = WriteDirect(s, data, length)) return e;
    s->cbWritten += length;
    return 0;
  }
  // With 16,000 bytes held and 1,000 coming, 384 fill the buffer, it is written, and the other 616
  // start the next one. The comparison is strict, so a buffer may stay exactly full until the next
  // write or flush.
  while (length > kJournalBufferSize - s->cbFill) {
    const DWORD room = kJournalBufferSize - s->cbFill;
    std::memcpy(s->pBuffer + s->cbFill, data, room);
    s->cbFill = 0;
    s->cbWritten += room;
    data += room;
    length -= room;
    if (DWORD e = WriteDirect(s, s->pBuffer, kJournalBufferSize)) return e;
  }
  std::memcpy(s->pBuffer + s->cbFill, data, length);
  s->cbFill += length;
  s->cbWritten += length;
  return 0;
}

DWORD WriteMemoryJournal(JournalWriterState* s, const BYTE* data, DWORD length) {
  // Keeps the new total within a DWORD. Memory mode does not advance cbWritten, so these bytes do
  // not move the journal offset.
  if (length > 0xFFFFFFFFu - s->cbMemory) return Latch(s, ERROR_OUTOFMEMORY);
  if (s->pMemory == nullptr) s->cbMemory = 0;
  // Held in a separate pointer so that a failed growth does not lose the block pMemory still owns.
  auto* grown = static_cast<BYTE*>(DrvHeapRealloc(s->pMemory, SIZE_T(s->cbMemory) + length));
  if (grown == nullptr) return Latch(s, ERROR_OUTOFMEMORY);
  s->pMemory = grown;
  std::memcpy(s->pMemory + s->cbMemory, data, length);
  s->cbMemory += length;
  return 0;
}

DWORD WriteJournalBytes(JournalWriterState* s, const void* data, DWORD length) {
  if (length == 0 || data == nullptr || s->dwError) return s->dwError;
  const auto* p = static_cast<const BYTE*>(data);
  return s->fMemoryMode ? WriteMemoryJournal(s, p, length) : WriteBufferedJournal(s, p, length);
}

DWORD WriteJournalOpcode(JournalWriterState* s, BYTE t) {
  // Types 1 to 4 may stand outside a page. For any other type, once the header is written and no
  // page is open, the owner opens one first, so that its record precedes this type byte. Without
  // all three hooks no page is opened here.
  if (s->pfnHeaderWritten && s->pfnPageOpen && s->pfnOpenPageNode && s->pfnHeaderWritten(s->pOwner) &&
      !s->pfnPageOpen(s->pOwner) && (t < 1 || t > 4)) {
    if (DWORD e = s->pfnOpenPageNode(s->pOwner)) return e;
  }
  if (s->dwError) return s->dwError;
  return WriteJournalBytes(s, &t, 1);
}

DWORD WriteJournalU16(JournalWriterState* s, WORD v) {
  const BYTE b[2] = {BYTE(v), BYTE(v >> 8)};
  return WriteJournalBytes(s, b, 2);
}

DWORD WriteJournalU32(JournalWriterState* s, DWORD v) {
  const BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  return WriteJournalBytes(s, b, 4);
}

void FreeJournalWriter(JournalWriterState* s) {
  DrvHeapFree(s->pBuffer);
  // Pointers and counts are reset so that a second call finds nothing left to release. The error
  // latch and cbWritten keep their values.
  s->pBuffer = nullptr;
  s->cbFill = 0;
  DrvHeapFree(s->pMemory);
  s->pMemory = nullptr;
  s->cbMemory = 0;
  FreeObjectTables(s);
  DrvHeapFree(s->pBitmapSizes);
  s->pBitmapSizes = nullptr;
  s->cBitmaps = s->cBitmapCapacity = 0;
}

// ---------------------------------------------------------------- object tables
ObjectTable* CreateObjectTable(DWORD buckets, PFN_SameObject same) {
  // The bucket array has a fixed size and the hashing uses the same constant, so no other count
  // can work.
  if (buckets != kObjectTableBuckets) return nullptr;
  auto* t = new (std::nothrow) ObjectTable{};
  if (t) t->pfnSame = same;
  return t;
}

BOOL FreeObjectTable(ObjectTable* table) {
  if (table == nullptr) return TRUE;
  for (ObjectEntry*& head : table->apBuckets) {
    for (ObjectEntry* e = head; e;) {
      ObjectEntry* next = e->pNext;
      delete e->pClip;
      delete e;
      e = next;
    }
    head = nullptr;
  }
  delete table;
  return TRUE;
}

void FreeObjectTables(JournalWriterState* s) {
  for (ObjectTable*& t : s->apTables) {
    FreeObjectTable(t);
    t = nullptr;
  }
}

// dwId is left out because it is the answer a lookup wants, not part of the shape.
BOOL SameClipShape(const ClipShape* a, const ClipShape* b) {
  return a && b && a->iComplexity == b->iComplexity && a->rclBounds.left == b->rclBounds.left &&
         a->rclBounds.top == b->rclBounds.top && a->rclBounds.right == b->rclBounds.right &&
         a->rclBounds.bottom == b->rclBounds.bottom;
}

// Returns TRUE even when nothing was stored: the tables are only a cache, and a miss costs a
// repeated record rather than the job. Entries with the same key are not merged; the newest goes
// to the head of its bucket and is found first.
BOOL AddObjectEntry(JournalWriterState* s, DWORD key, const void* value, int kind) {
  if (kind < 0 || kind >= OTK_Count || value == nullptr) return TRUE;
  ObjectTable*& table = s->apTables[kind];
  if (table == nullptr) {
    table = CreateObjectTable(kObjectTableBuckets, kind == OTK_Clips ? SameClipShape : nullptr);
    if (table == nullptr) return TRUE;  // left uncached; the recording goes on
  }
  auto* e = new (std::nothrow) ObjectEntry{};
  if (e == nullptr) return TRUE;
  DWORD v;
  // `value` must point at no fewer than four bytes, and for clips at a whole ClipShape.
  std::memcpy(&v, value, sizeof v);
  switch (kind) {
    // The roles are swapped for this kind: `value` points at the escape code to search by, and
    // `key` is the number a lookup gives back.
    case OTK_EscapeAnswers:
      e->dwKey = v;  // the escape code
      e->dwValue = key;
      break;
    case OTK_Clips:
      e->dwKey = key;
      // The table keeps its own copy, deleted in FreeObjectTable, so the caller's shape may go
      // away.
      e->pClip = new (std::nothrow) ClipShape(*static_cast<const ClipShape*>(value));
      if (e->pClip == nullptr) {
        delete e;
        return TRUE;
      }
      e->dwValue = e->pClip->dwId;
      break;
    default:
      e->dwKey = key;
      e->dwValue = v;
      break;
  }
  ObjectEntry*& head = table->apBuckets[e->dwKey % kObjectTableBuckets];
  e->pNext = head;
  head = e;
  return TRUE;
}

ObjectEntry* FindObjectEntry(JournalWriterState* s, DWORD key, const ClipShape* probe, int kind) {
  if (kind < 0 || kind >= OTK_Count || s->apTables[kind] == nullptr) return nullptr;
  const ObjectTable* table = s->apTables[kind];
  for (ObjectEntry* e = table->apBuckets[key % kObjectTableBuckets]; e; e = e->pNext) {
    if (e->dwKey != key) continue;
    // Only the newest entry of a key is compared.
    if (table->pfnSame && !table->pfnSame(e->pClip, probe)) return nullptr;
    return e;
  }
  return nullptr;
}

// 0 means not found, so an entry stored with the value 0 looks the same as a missing one.
DWORD LookupObjectValue(JournalWriterState* s, DWORD key, const ClipShape* probe, int kind) {
  const ObjectEntry* e = FindObjectEntry(s, key, probe, kind);
  return e ? e->dwValue : 0;
}

// ---------------------------------------------------------------- byte builder
void InitByteBuilder(JournalWriterState* s, JournalByteBuilder* b) {
  // Builders of one writer share this scratch block until they grow onto the heap, so two in use
  // at once would overwrite each other.
  b->pData = s->abScratch;
  b->fOwned = 0;
  b->cbLength = 0;
  b->cbCapacity = kBuilderScratchSize;
  b->iMark = -1;
}

void GrowByteBuilder(JournalByteBuilder* b, DWORD extra) {
  if (b->pData == nullptr) return;
  // The 8,192 leaves room for the rounding below. A null pData marks the builder as failed: later
  // appends do nothing and its length reads as 0.
  if (extra > 0xFFFFFFFFu - 8192 - b->cbLength) {
    if (b->fOwned) DrvHeapFree(b->pData);
    b->pData = nullptr;
    return;
  }
  const DWORD need = b->cbLength + extra;
  if (need < b->cbCapacity) return;
  // Rounds up to a multiple of 8,192 that is larger than the need: 5,000 gives 8,192, and exactly
  // 8,192 gives 16,384.
  const DWORD capacity = (need + 8192) / 8192 * 8192;
  if (b->fOwned) {
    auto* grown = static_cast<BYTE*>(DrvHeapRealloc(b->pData, capacity));
    if (grown == nullptr) DrvHeapFree(b->pData);
    b->pData = grown;
  } else {
    // The first growth copies out of the scratch block, which belongs to the writer and is not
    // freed here.
    auto* block = static_cast<BYTE*>(DrvHeapAlloc(capacity));
    if (block) std::memcpy(block, b->pData, b->cbLength);
    b->pData = block;
    b->fOwned = 1;
  }
  b->cbCapacity = capacity;
}

void AppendToBuilder(JournalByteBuilder* b, const void* data, DWORD length) {
  GrowByteBuilder(b, length);
  if (b->pData == nullptr || length == 0) return;
  std::memcpy(b->pData + b->cbLength, data, length);
  b->cbLength += length;
}

void ReserveBuilderBytes(JournalByteBuilder* b, DWORD n, DWORD extra) {
  GrowByteBuilder(b, n + extra);
  if (b->pData == nullptr || n == 0) return;
  // There is one mark, so a second reservation forgets the first. The placeholder bytes hold the
  // count itself: four reserved bytes read 04 04 04 04 until patched. `extra` only makes room for
  // what follows.
  b->iMark = static_cast<INT32>(b->cbLength);
  std::memset(b->pData + b->cbLength, static_cast<BYTE>(n), n);
  b->cbLength += n;
}

void PatchBuilderMark(JournalByteBuilder* b, const void* data, DWORD length) {
  // A patch that would run past the bytes written is dropped. The mark is cleared either way, so a
  // reservation can be patched once.
  if (b->pData && b->iMark >= 0 && DWORD(b->iMark) + length <= b->cbLength)
    std::memcpy(b->pData + b->iMark, data, length);
  b->iMark = -1;
}

DWORD BuilderLength(const JournalByteBuilder* b) { return b->pData ? b->cbLength : 0; }

void EmitByteBuilder(JournalByteBuilder* b, JournalWriterState* s, BOOL final) {
  // A write error is not returned here; it stays in the writer's dwError.
  if (s && b->pData && b->cbLength) WriteJournalBytes(s, b->pData, b->cbLength);
  // A heap block is kept with its capacity for the next use, but a failed builder stays failed
  // until InitByteBuilder.
  if (!final) {
    b->cbLength = 0;
    b->iMark = -1;
    return;
  }
  if (b->fOwned) DrvHeapFree(b->pData);
  b->pData = nullptr;
  b->fOwned = 0;
  b->cbLength = b->cbCapacity = 0;
}

// ---------------------------------------------------------------- bitmap sizes, arithmetic
DWORD AppendBitmapSize(JournalWriterState* s, DWORD value) {
  if (s->cBitmaps == s->cBitmapCapacity) {
    // The capacity goes 1,024, 2,048, 4,096 and so on; this limit keeps the doubled table below 2
    // GB. The error is returned, not latched.
    if (s->cBitmapCapacity > 0x0FFFFFFFu) return ERROR_OUTOFMEMORY;
    const DWORD capacity = s->cBitmapCapacity <= 1023 ? s->cBitmapCapacity + 1024 : s->cBitmapCapacity * 2;
    auto* grown = static_cast<DWORD*>(DrvHeapAlloc(SIZE_T(capacity) * sizeof(DWORD)));
    if (grown == nullptr) return ERROR_OUTOFMEMORY;
    if (s->cBitmaps) std::memcpy(grown, s->pBitmapSizes, SIZE_T(s->cBitmaps) * sizeof(DWORD));
    DrvHeapFree(s->pBitmapSizes);
    s->pBitmapSizes = grown;
    s->cBitmapCapacity = capacity;
  }
  s->pBitmapSizes[s->cBitmaps++] = value;
  return 0;
}

DWORD BitmapSizeCount(const JournalWriterState* s) { return s->cBitmaps; }

void ClearBitmapSizes(JournalWriterState* s) { s->cBitmaps = 0; }

// Digit by digit, rounded to the nearest integer; 64-bit so that hypotenuses of any
// two 32-bit values are exact.
DWORD IntegerSqrt(ULONGLONG a) {
  ULONGLONG r = 0;
  // Tries each bit from the highest down and keeps it while the square still fits, leaving r as
  // the largest integer whose square is no more than a.
  for (ULONGLONG d = 1ull << 31; d != 0; d >>= 1) {
    const ULONGLONG t = r + d;
    if (t * t <= a) {
      if (t * t == a) return static_cast<DWORD>(t);
      r = t;
    }
  }
  // The next integer would be 2^32, whose square wraps to 0 in 64 bits and which no DWORD holds.
  if (r == 0xFFFFFFFFull) return static_cast<DWORD>(r);
  // Picks the nearer neighbour. For 7, r is 2, the distances are 3 and 2, and the result is 3; for
  // 6 they are 2 and 3, and it stays 2.
  const ULONGLONG below = a - r * r, above = (r + 1) * (r + 1) - a;
  return static_cast<DWORD>(below > above ? r + 1 : r);
}

DWORD IntegerHypot(INT32 x, INT32 y) {
  // The largest sum, from two values of -2^31, is 2^63 and fits the unsigned type.
  const ULONGLONG xx = ULONGLONG(LONGLONG(x) * LONGLONG(x)), yy = ULONGLONG(LONGLONG(y) * LONGLONG(y));
  return IntegerSqrt(xx + yy);
}

void TransformPoint(XFORMOBJ* transform, POINTL* point) {
  if (transform == nullptr || point == nullptr) return;
  // The transform writes to a copy, so the caller's point keeps its value when it fails.
  POINTL result = *point;
  if (XFORMOBJ_bApplyXform(transform, XF_LTOL, 1, point, &result)) *point = result;
}

}  // namespace journal
