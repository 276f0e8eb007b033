// LZW compression into a 4096-byte output buffer over a 4096-byte input stage.
#include "LzwEncoder.h"

#include <cstdint>
#include <cstring>

#include "FilterState.h"

namespace {

// Multiplicative hash: the product wraps at 32 bits and its top 13 bits become the slot, so key 1
// goes to slot 5062.
inline DWORD LzwSlotOf(DWORD key) { return (key * 2654435761u) >> (32 - 13); }
static_assert(kLzwHashSlots == 1u << 13, "the slot hash gives 13 bits");

// Zero can mark an empty slot because every stored entry carries a code of at least 258, even for
// key 0.
void LzwClearTable(LzwState* s) { std::memset(s->adwHash, 0, sizeof(s->adwHash)); }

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
  // As a SHORT this is -1, below 258, which makes LzwCompress send a clear code before its first
  // string.
  s->sNextCode = static_cast<SHORT>(0xFFFF);
  s->wEarlyChange = 1;
  s->wThreshold = static_cast<WORD>(512 - s->wEarlyChange);
  LzwClearTable(s);
}

DWORD LzwHashLookup(const LzwState* s, WORD wPrefix, BYTE c) {
  const DWORD key = (DWORD(wPrefix) << 8) | c;
  DWORD slot = LzwSlotOf(key);
  // Linear probing that wraps at the table's end. It stops at the matching key or at an empty
  // slot, and a table that is never full guarantees one.
  for (DWORD e; (e = s->adwHash[slot]) != 0 && (e >> 12) != key;) slot = (slot + 1) & (kLzwHashSlots - 1);
  return slot;
}

// Moves whole bytes out before it appends, so at most 7 + 12 = 19 bits are held afterwards. A call
// with cBits 0 only empties whole bytes. It does not check the room in pbOut; the caller must
// provide it.
void LzwPutCode(LzwState* s, WORD wCode, WORD cBits) {
  while (s->cBitsHeld >= 8) {
    s->pbOut[s->cbOut++] = static_cast<BYTE>(s->dwBits >> (s->cBitsHeld - 8));
    s->cBitsHeld = static_cast<WORD>(s->cBitsHeld - 8);
  }
  s->dwBits = (s->dwBits << cBits) | wCode;
  s->cBitsHeld = static_cast<WORD>(s->cBitsHeld + cBits);
}

// The encoder's state lives in locals while it runs (the output bytes would otherwise
// make the compiler reload every field after each store); whole bytes go out as soon
// as they are complete, so at most 7 bits are held between calls.
void LzwCompress(LzwState* s) {
  const BYTE* pb = s->pbIn;
  const DWORD cb = s->cbIn;
  BYTE* const out = s->pbOut;
  DWORD cbOut = s->cbOut;
  // The room is tested once per input byte. One byte can cause three 12-bit codes, which with 7
  // held bits make 43 bits, or 5 whole bytes, well inside the 16 kept free.
  const DWORD cbStop = s->cbOutCapacity - kLzwOutputMargin;
  DWORD* const table = s->adwHash;
  uint64_t bits = s->dwBits;
  unsigned held = s->cBitsHeld;
  unsigned width = s->cCodeBits;
  unsigned threshold = s->wThreshold;
  DWORD prefix = s->wPrefix;
  int next = s->sNextCode;  // below 258 before the first clear
  auto put = [&](DWORD code) {
    bits = (bits << width) | code;
    held += width;
    while (held >= 8) {
      held -= 8;
      out[cbOut++] = static_cast<BYTE>(bits >> held);
    }
  };
  auto restart = [&] {
    width = 9;
    threshold = 512 - s->wEarlyChange;
    next = kLzwFirstCode;
    LzwClearTable(s);
  };

  DWORD i = 0;
  while (i < cb && cbOut < cbStop) {
    const DWORD c = pb[i++];
    if (prefix == kLzwNoPrefix) {
      // Only the first string after a reset or a finish gets here with a low code. After a full
      // table, restart has already set 258, so no second clear is sent.
      if (next < int(kLzwFirstCode)) {
        put(kLzwClear);
        restart();
      }
      prefix = c;
      continue;
    }
    const DWORD key = (prefix << 8) | c;
    DWORD slot = LzwSlotOf(key), e;
    while ((e = table[slot]) != 0 && (e >> 12) != key) slot = (slot + 1) & (kLzwHashSlots - 1);
    if (e != 0) {
      // The longer string is known, so its code becomes the prefix and nothing is written yet.
      prefix = e & 0xFFF;
      continue;
    }
    put(prefix);
    // The width grows after the prefix has gone out at the old width. With next at 511, that code
    // still takes 9 bits, later ones take 10, and the threshold becomes 511 * 2 + 1 = 1023.
    if (unsigned(next) >= threshold && next < int(kLzwLastCode) && width < 12) {
      ++width;
      threshold = threshold * 2 + s->wEarlyChange;
    }
    if (next == int(kLzwLastCode)) {
      // The table is full: the byte goes out as its own code, then a clear.
      put(c);
      put(kLzwClear);
      restart();
      prefix = kLzwNoPrefix;
      continue;
    }
    // For prefix 0x41, byte 0x42 and code 258 the entry is 0x04142102. The slot is still the empty
    // one found by the probe, since nothing has changed the table since.
    table[slot] = (key << 12) | DWORD(next);
    ++next;
    prefix = c;
  }
  s->cbOut = cbOut;
  s->dwBits = static_cast<DWORD>(bits & ((1u << held) - 1));
  s->cBitsHeld = static_cast<WORD>(held);
  s->cCodeBits = static_cast<WORD>(width);
  s->wThreshold = static_cast<WORD>(threshold);
  s->wPrefix = static_cast<WORD>(prefix);
  s->sNextCode = static_cast<SHORT>(next);
  s->cbIn = cb - i;
  // Input remains only when the output margin stopped the loop. It moves to the front so that
  // LzwWrite can append behind it; the ranges may overlap, hence memmove.
  if (i > 0 && s->cbIn > 0) std::memmove(s->pbIn, pb + i, s->cbIn);
}

// A pass that starts with an empty output buffer and produces no byte has used up all staged
// input, so an empty buffer ends the loop.
BOOL LzwDrain(LzwState* s, const FilterSink* pSink) {
  LzwCompress(s);
  while (s->cbOut > 0) {
    if (!LzwWriteOutput(s, pSink)) return FALSE;
    LzwCompress(s);
  }
  return TRUE;
}

// Sends the last prefix, the end code and zero bits up to a byte boundary. With 12 bits held, the
// first padding call stores one byte and pads the other 4 bits to 8, and the second, with 0 bits,
// stores that byte.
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
  // Older output goes first, which keeps the byte order and gives LzwCompress an empty buffer.
  if (s->cbOut > 0 && !LzwWriteOutput(s, pSink)) return FALSE;
  while (cb > 0) {
    DWORD take = s->cbInCapacity - s->cbIn;
    if (take > cb) take = cb;
    std::memcpy(s->pbIn + s->cbIn, pb, take);
    s->cbIn += take;
    pb += take;
    cb -= take;
    // Input that did not fit the output stays staged, so the next round takes less. What remains
    // after the last round waits for a later write, flush or close.
    LzwCompress(s);
    if (!LzwWriteOutput(s, pSink)) return FALSE;
  }
  return TRUE;
}

// The current prefix and up to 7 bits stay held, so a flush does not change the code stream.
BOOL LzwFlush(LzwState* s, const FilterSink* pSink) {
  if (!LzwDrain(s, pSink)) return FALSE;
  return SinkFlush(pSink);
}

BOOL LzwClose(LzwState* s, const FilterSink* pSink) {
  BOOL ok = LzwDrain(s, pSink);
  if (ok) {
    LzwFinish(s);
    // The stage is empty by now, so this drain only writes the bytes that LzwFinish put in the
    // buffer.
    ok = LzwDrain(s, pSink);
  }
  LzwFree(s);
  return ok;
}
