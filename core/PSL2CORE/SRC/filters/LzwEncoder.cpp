// LZW compression into a 4096-byte output buffer over a 4096-byte input stage.
#include "LzwEncoder.h"

#include <cstring>

#include "FilterState.h"

namespace {

void LzwResetTable(LzwState* s) {
  s->cCodeBits = 9;
  s->wThreshold = static_cast<WORD>(512 - s->wEarlyChange);
  s->sNextCode = static_cast<SHORT>(kLzwFirstCode);
  std::memset(s->awHash, 0, sizeof(s->awHash));
}

BOOL LzwWriteOutput(LzwState* s, const FilterSink* pSink) {
  DWORD cb = s->cbOut;
  s->cbOut = 0;  // what fails to go out is dropped
  return SinkWrite(pSink, s->pbOut, cb);
}

void LzwFree(LzwState* s) {
  FilterAllocator alloc = s->alloc;
  FilterFree(alloc, s->pbIn);
  FilterFree(alloc, s->pbOut);
  DeleteFilterState(s);
}

}  // namespace

void LzwReset(LzwState* s) {
  s->dwBits = 0;
  s->cBitsHeld = 0;
  s->cCodeBits = 9;
  s->wPrefix = kLzwNoPrefix;
  s->sNextCode = static_cast<SHORT>(0xFFFF);
  s->wEarlyChange = 1;
  s->wThreshold = static_cast<WORD>(512 - s->wEarlyChange);
  std::memset(s->awHash, 0, sizeof(s->awHash));
}

WORD LzwHashLookup(const LzwState* s, WORD wPrefix, BYTE c) {
  DWORD slot = ((DWORD(c) * 32 + wPrefix) * 2) % kLzwHashSlots;
  const DWORD step = DWORD(c) + 1;
  for (;;) {
    WORD code = s->awHash[slot];
    if (code == 0) return static_cast<WORD>(slot);
    DWORD i = code - kLzwFirstCode;
    if (s->awCodePrefix[i] == wPrefix && s->abCodeByte[i] == c) return static_cast<WORD>(slot);
    slot += step;
    if (slot >= kLzwHashSlots) slot -= kLzwHashSlots;
  }
}

void LzwPutCode(LzwState* s, WORD wCode, WORD cBits) {
  while (s->cBitsHeld >= 8) {
    s->pbOut[s->cbOut++] = static_cast<BYTE>(s->dwBits >> (s->cBitsHeld - 8));
    s->cBitsHeld = static_cast<WORD>(s->cBitsHeld - 8);
  }
  s->dwBits = (s->dwBits << cBits) | wCode;
  s->cBitsHeld = static_cast<WORD>(s->cBitsHeld + cBits);
}

void LzwCompress(LzwState* s) {
  const BYTE* pb = s->pbIn;
  const DWORD cb = s->cbIn;
  const DWORD cbStop = s->cbOutCapacity - kLzwOutputMargin;
  DWORD i = 0;
  while (i < cb && s->cbOut < cbStop) {
    const BYTE c = pb[i++];
    if (s->wPrefix == kLzwNoPrefix) {
      if (s->sNextCode < static_cast<SHORT>(kLzwFirstCode)) {
        LzwPutCode(s, kLzwClear, s->cCodeBits);
        LzwResetTable(s);
      }
      s->wPrefix = c;
      continue;
    }
    const WORD slot = LzwHashLookup(s, s->wPrefix, c);
    if (s->awHash[slot] != 0) {
      s->wPrefix = s->awHash[slot];
      continue;
    }
    LzwPutCode(s, s->wPrefix, s->cCodeBits);
    const WORD next = static_cast<WORD>(s->sNextCode);
    if (next >= s->wThreshold && next < kLzwLastCode && s->cCodeBits < 12) {
      s->cCodeBits = static_cast<WORD>(s->cCodeBits + 1);
      s->wThreshold = static_cast<WORD>(s->wThreshold * 2 + s->wEarlyChange);
    }
    if (next == kLzwLastCode) {
      // The table is full: the byte goes out as its own code, then a clear.
      LzwPutCode(s, c, s->cCodeBits);
      LzwPutCode(s, kLzwClear, s->cCodeBits);
      LzwResetTable(s);
      s->wPrefix = kLzwNoPrefix;
      continue;
    }
    s->awCodePrefix[next - kLzwFirstCode] = s->wPrefix;
    s->abCodeByte[next - kLzwFirstCode] = c;
    s->awHash[slot] = next;
    s->sNextCode = static_cast<SHORT>(next + 1);
    s->wPrefix = c;
  }
  s->cbIn = cb - i;
  if (i > 0 && s->cbIn > 0) std::memmove(s->pbIn, pb + i, s->cbIn);
}

BOOL LzwDrain(LzwState* s, const FilterSink* pSink) {
  LzwCompress(s);
  while (s->cbOut > 0) {
    if (!LzwWriteOutput(s, pSink)) return FALSE;
    LzwCompress(s);
  }
  return TRUE;
}

void LzwFinish(LzwState* s) {
  if (s->wPrefix != kLzwNoPrefix) {
    LzwPutCode(s, s->wPrefix, s->cCodeBits);
    s->wPrefix = kLzwNoPrefix;
  }
  s->sNextCode = static_cast<SHORT>(0xFFFF);
  LzwPutCode(s, kLzwEod, s->cCodeBits);
  while (s->cBitsHeld > 0) LzwPutCode(s, 0, static_cast<WORD>((8 - s->cBitsHeld % 8) % 8));
}

BOOL InitLzwFilter(LzwState** ppState, const FilterAllocator* pAlloc) {
  *ppState = nullptr;
  LzwState* s = NewFilterState<LzwState>(pAlloc);
  if (!s) return FALSE;
  s->pbOut = static_cast<BYTE*>(FilterAlloc(s->alloc, kLzwBuffer));
  s->pbIn = static_cast<BYTE*>(FilterAlloc(s->alloc, kLzwBuffer));
  if (!s->pbOut || !s->pbIn) {
    LzwFree(s);
    return FALSE;
  }
  s->cbOutCapacity = kLzwBuffer;
  s->cbInCapacity = kLzwBuffer;
  LzwReset(s);
  *ppState = s;
  return TRUE;
}

BOOL LzwWrite(LzwState* s, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  if (s->cbOut > 0 && !LzwWriteOutput(s, pSink)) return FALSE;
  while (cb > 0) {
    DWORD take = s->cbInCapacity - s->cbIn;
    if (take > cb) take = cb;
    std::memcpy(s->pbIn + s->cbIn, pb, take);
    s->cbIn += take;
    pb += take;
    cb -= take;
    LzwCompress(s);
    if (!LzwWriteOutput(s, pSink)) return FALSE;
  }
  return TRUE;
}

BOOL LzwFlush(LzwState* s, const FilterSink* pSink) {
  if (!LzwDrain(s, pSink)) return FALSE;
  return SinkFlush(pSink);
}

BOOL LzwClose(LzwState* s, const FilterSink* pSink) {
  BOOL ok = LzwDrain(s, pSink);
  if (ok) {
    LzwFinish(s);
    ok = LzwDrain(s, pSink);
  }
  LzwFree(s);
  return ok;
}
