// The encoders of the core's output channel. Each encoder is a streaming object with
// four operations (init, write, flush, close) over a state of its own; the filter
// chain wraps one encoder in each OutputFilter node. An encoder never knows the node
// or the PDEV: every operation is handed the sink that its output goes to (the node
// below), and all of its memory comes from the allocator given at init.
#pragma once

#include <windows.h>

// Node kinds of the output channel. The values are bit flags, so a set of wanted
// encodings fits in one mask; a node has exactly one kind.
inline constexpr WORD FILTER_DEVICE = 0;
inline constexpr WORD FILTER_RUNLENGTH = 1;
inline constexpr WORD FILTER_ASCII85 = 2;
inline constexpr WORD FILTER_TBCP = 4;
inline constexpr WORD FILTER_LZW = 8;
inline constexpr WORD FILTER_PSSTRING = 16;
inline constexpr WORD FILTER_ASCIIHEX = 32;
inline constexpr WORD FILTER_DCT = 64;
inline constexpr WORD FILTER_FLATE = 128;
inline constexpr WORD FILTER_PASSTHROUGH = 4096;

// Where an encoder's output goes. pfnWrite consumes cb bytes (nonzero: success);
// pfnFlush pushes out what the sink holds and reaches the bottom of the channel.
// Neither may throw.
typedef BOOL (*PFN_FILTER_SINK_WRITE)(void* pContext, const BYTE* pb, DWORD cb);
typedef BOOL (*PFN_FILTER_SINK_FLUSH)(void* pContext);
struct FilterSink {
  PFN_FILTER_SINK_WRITE pfnWrite;
  PFN_FILTER_SINK_FLUSH pfnFlush;
  void* pContext;
};

inline BOOL SinkWrite(const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  return pSink->pfnWrite(pSink->pContext, pb, cb);
}
inline BOOL SinkFlush(const FilterSink* pSink) {
  return pSink->pfnFlush(pSink->pContext);
}

// Memory of the encoders' states and buffers, and of zlib's deflate stream. The
// signatures are zlib's: pfnAlloc returns a zero-filled block of cItems x cbItem bytes
// or NULL; pfnFree takes back a block of pfnAlloc (and ignores NULL). The core plugs
// its private heap in here; a NULL allocator at init means the C runtime's heap.
typedef void* (*PFN_FILTER_ALLOC)(void* pOpaque, unsigned cItems, unsigned cbItem);
typedef void (*PFN_FILTER_FREE)(void* pOpaque, void* pBlock);
struct FilterAllocator {
  PFN_FILTER_ALLOC pfnAlloc;
  PFN_FILTER_FREE pfnFree;
  void* pOpaque;
};

// The C runtime's heap in the shape above.
const FilterAllocator* DefaultFilterAllocator();

// Helpers for the encoders: a zeroed block of cb bytes, and its release.
void* FilterAlloc(const FilterAllocator& alloc, SIZE_T cb);
void FilterFree(const FilterAllocator& alloc, void* pBlock);

// One encoder's operations in the uniform shape the chain's node adapter calls.
// - pfnInit: builds the state from the kind's argument (see each kind's header) and
//   stores it in *ppState. FALSE when the encoder cannot be set up (memory, a bad
//   argument, the JPEG library refusing its parameters); then nothing is allocated,
//   nothing is written, *ppState is NULL, and the caller must not use the encoder.
// - pfnWrite: encodes cb bytes. 0 bytes or a NULL pointer: TRUE, nothing written.
//   FALSE when the sink failed (or the data does not fit the encoder: DCT).
// - pfnFlush: pushes out what the encoder may emit so far, then flushes the sink.
// - pfnClose: writes what is held and the end marker, then frees the state in every
//   case. FALSE when the stream could not be ended properly.
// Every operation except init takes the state that init returned and the sink of the
// moment; the sink may differ from call to call (the chain may move to another PDEV).
struct EncoderOps {
  WORD kind;
  BOOL (*pfnInit)(void** ppState, const FilterAllocator* pAlloc, const FilterSink* pSink, const void* pArg);
  BOOL (*pfnWrite)(void* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
  BOOL (*pfnFlush)(void* pState, const FilterSink* pSink);
  BOOL (*pfnClose)(void* pState, const FilterSink* pSink);
};

// The operations of an encoding kind; NULL for FILTER_DEVICE, FILTER_PASSTHROUGH
// (the chain's own kinds) and for any value that is not a kind.
const EncoderOps* FindEncoderOps(WORD kind);
