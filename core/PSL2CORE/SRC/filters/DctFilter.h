// The DCT encoder: image rows to a baseline JPEG stream with an Adobe marker, through
// the JPEG library's compressor. Its own objects come from the init allocator; the
// library allocates its working memory itself.
#pragma once

#include "FilterEncoder.h"

struct jpeg_compress_struct;
struct DctErrorHandler;
struct DctDestination;

// The init argument (required).
struct DctParams {
  DWORD dwWidth;       // pixels per row
  DWORD dwHeight;      // rows
  DWORD fColor;        // nonzero: 3 interleaved components (RGB); 0: grey
  INT iQuality;        // the library's quality, with baseline tables
  DWORD fFastDct;      // nonzero: the fast integer DCT; 0: the accurate one
  INT iSmoothing;      // the library's smoothing factor (0: none)
};
static_assert(sizeof(DctParams) == 24);

struct DctState {
  jpeg_compress_struct* pCompressor;
  DctErrorHandler* pErrorHandler;
  DWORD cbRow;
  DWORD cRows;
  DWORD cRowsWritten;
  BOOL fShortData;     // a write left a partial row or rows beyond the height
  BOOL fError;         // the library failed
  DctDestination* pDestination;
  BYTE* pbBlock;       // the destination's 4096-byte block
  FilterAllocator alloc;
};

// Creates the compressor and starts the stream (all tables). Fails, having allocated
// and written nothing, when memory is short, pParams is NULL, or the library refuses
// the parameters (an empty or too large image).
BOOL InitDctFilter(DctState** ppState, const FilterAllocator* pAlloc, const FilterSink* pSink,
                   const DctParams* pParams);
// Whole rows only, and no more rows than the height: anything else fails the write
// (what whole rows it held are still compressed) and the stream will not be ended.
// After a library failure every write fails.
BOOL DctWrite(DctState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
// Flushes the sink only; the compressor keeps what it holds.
BOOL DctFlush(DctState* pState, const FilterSink* pSink);
// Ends the stream (end-of-image marker) when every row was written and nothing
// failed; destroys the compressor and frees the state in every case. FALSE when the
// stream was not ended.
BOOL DctClose(DctState* pState, const FilterSink* pSink);
