// The DCT encoder's state and row discipline; DctJpeg.c makes the library calls.
#include "DctFilter.h"

#include "DctJpeg.h"
#include "FilterState.h"

// C entry point for the library's destination callbacks. It is noexcept so that an exception from
// the sink ends the process instead of unwinding through the library's C frames.
extern "C" int DctSinkWrite(const void* pSink, const unsigned char* pb, unsigned cb) noexcept {
  return SinkWrite(static_cast<const FilterSink*>(pSink), pb, cb) ? 1 : 0;
}

namespace {

// Also takes a half-built state from InitDctFilter. The compressor is destroyed first, because
// DctJpegDestroy still reads the compressor and its error handler, both released below.
void DctFree(DctState* s) {
  if (s->pCompressor) DctJpegDestroy(s->pCompressor);
  FilterAllocator alloc = s->alloc;
  FilterFree(alloc, s->pbBlock);
  FilterFree(alloc, s->pDestination);
  FilterFree(alloc, s->pErrorHandler);
  FilterFree(alloc, s->pCompressor);
  DeleteFilterState(s);
}

// Lends the call's sink to the destination for the length of one library call.
class SinkLoan {
 public:
  SinkLoan(DctState* s, const FilterSink* pSink) : m_pDest(s->pDestination) { DctJpegSetSink(m_pDest, pSink); }
  // Clears the pointer so that no sink outlives the call that supplied it. This writes to the
  // destination, so a loan must end before DctFree runs.
  ~SinkLoan() { DctJpegSetSink(m_pDest, nullptr); }
  SinkLoan(const SinkLoan&) = delete;
  SinkLoan& operator=(const SinkLoan&) = delete;

 private:
  DctDestination* m_pDest;
};

}  // namespace

BOOL InitDctFilter(DctState** ppState, const FilterAllocator* pAlloc, const FilterSink* pSink,
                   const DctParams* pParams) {
  *ppState = nullptr;
  if (!pParams) return FALSE;
  DctState* s = NewFilterState<DctState>(pAlloc);
  if (!s) return FALSE;
  s->pCompressor = static_cast<jpeg_compress_struct*>(FilterAlloc(s->alloc, DctJpegCompressorSize()));
  s->pErrorHandler = static_cast<DctErrorHandler*>(FilterAlloc(s->alloc, DctJpegErrorHandlerSize()));
  s->pDestination = static_cast<DctDestination*>(FilterAlloc(s->alloc, DctJpegDestinationSize()));
  s->pbBlock = static_cast<BYTE*>(FilterAlloc(s->alloc, DCT_OUTPUT_BLOCK));
  if (!s->pCompressor || !s->pErrorHandler || !s->pDestination || !s->pbBlock) {
    DctFree(s);
    return FALSE;
  }
  DctJpegSetBlock(s->pDestination, s->pbBlock);
  const DctJpegSetup setup = {pParams->dwWidth, pParams->dwHeight, pParams->fColor != 0,
                              pParams->iQuality, pParams->fFastDct != 0, pParams->iSmoothing};
  BOOL started;
  {
    SinkLoan loan(s, pSink);
    started = DctJpegStart(s->pCompressor, s->pErrorHandler, s->pDestination, &setup);
  }
  if (!started) {
    // A compressor the library refused is no encoder: the caller must not push it.
    DctFree(s);
    return FALSE;
  }
  // Computed once the library has accepted the width: its limit of 65500 keeps width times 3
  // within a DWORD. A colour row of 200 pixels gives 600 bytes.
  s->cbRow = pParams->fColor ? pParams->dwWidth * 3 : pParams->dwWidth;
  s->cRows = pParams->dwHeight;
  *ppState = s;
  return TRUE;
}

BOOL DctWrite(DctState* s, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  if (!pb || cb == 0) return TRUE;
  size_t cbUsed = 0;
  if (!s->fError) {
    SinkLoan loan(s, pSink);
    unsigned cRows = s->cRowsWritten;
    int ok = DctJpegWriteRows(s->pCompressor, pb, cb, s->cbRow, &cRows, &cbUsed);
    // Copied back before the result is tested, so rows compressed ahead of a failure stay counted.
    s->cRowsWritten = cRows;
    if (!ok) {
      s->fError = TRUE;
      return FALSE;
    }
  }
  // After an earlier library failure cbUsed is still 0, so the write is rejected here. With
  // 600-byte rows, 1500 bytes use 1200; the 300 left over set fShortData, and DctClose then does
  // not end the stream.
  if (cbUsed < cb) {
    s->fShortData = TRUE;
    return FALSE;
  }
  return TRUE;
}

BOOL DctFlush(DctState*, const FilterSink* pSink) { return SinkFlush(pSink); }

BOOL DctClose(DctState* s, const FilterSink* pSink) {
  BOOL ok = FALSE;
  if (!s->fError && !s->fShortData && s->cRowsWritten == s->cRows && DctJpegClean(s->pCompressor)) {
    SinkLoan loan(s, pSink);
    ok = DctJpegFinish(s->pCompressor);
  }
  DctFree(s);
  return ok;
}
