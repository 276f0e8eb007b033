// The LZW encoder: codes of 9 to 12 bits packed most significant bit first, 256
// clears the table, 257 ends the data, new strings from 258, early change 1. Its
// output is what LZWDecode reads with its default parameters. No init argument.
#pragma once

#include "FilterEncoder.h"

inline constexpr WORD kLzwClear = 256;
inline constexpr WORD kLzwEod = 257;
inline constexpr WORD kLzwFirstCode = 258;
inline constexpr WORD kLzwLastCode = 4095;
inline constexpr WORD kLzwNoPrefix = 0xFFFF;
// The string table is an open-addressed hash of (prefix code, byte) -> code: each slot
// holds key << 12 | code, where the key is prefix << 8 | byte (20 bits), 0 when empty.
// At most 3838 strings live at once, so the table stays under half full.
inline constexpr DWORD kLzwHashSlots = 8192;
inline constexpr DWORD kLzwBuffer = 4096;
inline constexpr DWORD kLzwOutputMargin = 16;  // compression stops this close to a full buffer

struct LzwState {
  DWORD dwBits;          // the accumulator: pending code bits in its low bits
  WORD cBitsHeld;
  WORD cCodeBits;        // 9 to 12
  WORD wPrefix;          // the code of the string matched so far, or kLzwNoPrefix
  SHORT sNextCode;       // the next new code; below 258 (0xFFFF) before the first clear
  WORD wThreshold;       // next code at which the width grows: 511, 1023, 2047, 4095
  WORD wEarlyChange;     // always 1
  DWORD adwHash[kLzwHashSlots];
  BYTE* pbOut;
  DWORD cbOutCapacity;
  DWORD cbOut;
  BYTE* pbIn;
  DWORD cbInCapacity;
  DWORD cbIn;
  FilterAllocator alloc;
};

BOOL InitLzwFilter(LzwState** ppState, const FilterAllocator* pAlloc);
BOOL LzwWrite(LzwState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL LzwFlush(LzwState* pState, const FilterSink* pSink);
BOOL LzwClose(LzwState* pState, const FilterSink* pSink);

// The steps of the encoder, for the node methods above and for tests.
void LzwReset(LzwState* pState);
// The slot holding (wPrefix, c), or the empty slot where it would go.
DWORD LzwHashLookup(const LzwState* pState, WORD wPrefix, BYTE c);
void LzwPutCode(LzwState* pState, WORD wCode, WORD cBits);
void LzwCompress(LzwState* pState);
BOOL LzwDrain(LzwState* pState, const FilterSink* pSink);
void LzwFinish(LzwState* pState);
