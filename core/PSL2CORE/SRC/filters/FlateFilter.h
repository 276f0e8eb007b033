// The Flate encoder: a zlib stream (header, deflate data, Adler-32) from zlib's
// deflate, written 8192 bytes at a time. Its memory comes from the init allocator.
#pragma once

#include <zlib.h>

#include "FilterEncoder.h"

inline constexpr DWORD kFlateBuffer = 8192;

// The init argument (may be NULL: the library's default level). A level from 1 to 9
// is used as it is; any other value means the library's default.
struct FlateParams {
  INT iLevel;
};

struct FlateState {
  z_stream stream;
  BYTE* pbOut;
  DWORD cbOut;           // the buffer's size
  FilterAllocator alloc;
};

BOOL InitFlateFilter(FlateState** ppState, const FilterAllocator* pAlloc, const FlateParams* pParams);
BOOL FlateWrite(FlateState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL FlateFlush(FlateState* pState, const FilterSink* pSink);
BOOL FlateClose(FlateState* pState, const FilterSink* pSink);
