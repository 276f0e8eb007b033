// Deflate compression through zlib.
#include "FlateFilter.h"

#include "FilterState.h"

namespace {

// Releases the buffer before the state that holds its pointer. It does not end the zlib stream, so
// once deflateInit2 has succeeded, deflateEnd must run first.
void FlateFree(FlateState* s) {
  FilterAllocator alloc = s->alloc;
  FilterFree(alloc, s->pbOut);
  DeleteFilterState(s);
}

void FlateResetOutput(FlateState* s) {
  s->stream.next_out = s->pbOut;
  s->stream.avail_out = s->cbOut;
}

}  // namespace

BOOL InitFlateFilter(FlateState** ppState, const FilterAllocator* pAlloc, const FlateParams* pParams) {
  *ppState = nullptr;
  FlateState* s = NewFilterState<FlateState>(pAlloc);
  if (!s) return FALSE;
  s->pbOut = static_cast<BYTE*>(FilterAlloc(s->alloc, kFlateBuffer));
  if (!s->pbOut) {
    FlateFree(s);
    return FALSE;
  }
  s->cbOut = kFlateBuffer;
  s->stream.next_in = Z_NULL;
  s->stream.avail_in = 0;
  FlateResetOutput(s);
  // zlib reads these three fields inside deflateInit2, so they must be set before that call. From
  // then on its internal memory comes from the same allocator as the state.
  s->stream.zalloc = s->alloc.pfnAlloc;
  s->stream.zfree = s->alloc.pfnFree;
  s->stream.opaque = s->alloc.pOpaque;
  int level = Z_DEFAULT_COMPRESSION;
  if (pParams && pParams->iLevel >= 1 && pParams->iLevel <= 9) level = pParams->iLevel;
  if (deflateInit2(&s->stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    FlateFree(s);
    return FALSE;
  }
  *ppState = s;
  return TRUE;
}

BOOL FlateWrite(FlateState* s, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  s->stream.next_in = const_cast<Bytef*>(pb);
  s->stream.avail_in = cb;
  BOOL ok = TRUE;
  while (ok) {
    // Each pass starts with input left and room in the buffer, so deflate can make progress and
    // anything but Z_OK is a real error.
    if (deflate(&s->stream, Z_NO_FLUSH) != Z_OK) {
      ok = FALSE;
      break;
    }
    if (s->stream.avail_out == 0) {
      ok = SinkWrite(pSink, s->pbOut, s->cbOut);
      // The buffer is emptied even when the sink failed, so the next deflate call has room again.
      FlateResetOutput(s);
    }
    if (s->stream.avail_in == 0) break;
  }
  // The caller's buffer is not kept: what a failure left unread is dropped.
  s->stream.next_in = Z_NULL;
  s->stream.avail_in = 0;
  return ok;
}

BOOL FlateFlush(FlateState*, const FilterSink* pSink) { return SinkFlush(pSink); }

// Z_FINISH returns Z_OK as long as output is left over and Z_STREAM_END once the trailer is out.
// With 20000 bytes to go, counting those already buffered, the sink receives 8192, 8192 and 3616
// bytes.
BOOL FlateClose(FlateState* s, const FilterSink* pSink) {
  BOOL ok = TRUE;
  for (;;) {
    int rc = deflate(&s->stream, Z_FINISH);
    DWORD cb = s->cbOut - s->stream.avail_out;
    if (cb > 0 && !SinkWrite(pSink, s->pbOut, cb)) {
      ok = FALSE;
      break;
    }
    FlateResetOutput(s);
    if (rc != Z_OK) {
      ok = rc == Z_STREAM_END;
      break;
    }
  }
  // zlib frees its memory through the allocator fields in the stream, so this must come before the
  // state is released.
  deflateEnd(&s->stream);
  FlateFree(s);
  return ok;
}
