// The allocator plumbing shared by the encoders, and the table of encoder kinds.
#include "FilterEncoder.h"

#include <cstdlib>

#include "DctFilter.h"
#include "FlateFilter.h"
#include "LzwEncoder.h"
#include "TextEncoders.h"

namespace {

// Zero counts are turned away first because what calloc returns for them depends on the runtime.
// Otherwise calloc supplies the zero-filled block that the allocator contract promises, and a
// product too large for memory comes back as NULL.
void* RuntimeAlloc(void*, unsigned cItems, unsigned cbItem) {
  if (cItems == 0 || cbItem == 0) return nullptr;
  return std::calloc(cItems, cbItem);
}

void RuntimeFree(void*, void* pBlock) { std::free(pBlock); }

const FilterAllocator g_runtimeAllocator = {RuntimeAlloc, RuntimeFree, nullptr};

// The uniform operations over each kind's typed functions.
template <class State, BOOL (*Init)(State**, const FilterAllocator*)>
BOOL InitNoArg(void** ppState, const FilterAllocator* pAlloc, const FilterSink*, const void*) {
  // The typed local is needed because a State** cannot be passed as void**. The sink and the
  // argument are ignored: these kinds neither write at init nor take parameters.
  State* p = nullptr;
  BOOL ok = Init(&p, pAlloc);
  *ppState = p;
  return ok;
}

template <class State, BOOL (*Fn)(State*, const FilterSink*, const BYTE*, DWORD)>
BOOL WriteOp(void* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb) {
  return Fn(static_cast<State*>(pState), pSink, pb, cb);
}

template <class State, BOOL (*Fn)(State*, const FilterSink*)>
BOOL StateOp(void* pState, const FilterSink* pSink) {
  return Fn(static_cast<State*>(pState), pSink);
}

// This is the one init here that hands the sink on. pArg is cast unchecked, so the caller must
// pass a DctParams for this kind.
BOOL InitDctOp(void** ppState, const FilterAllocator* pAlloc, const FilterSink* pSink, const void* pArg) {
  DctState* p = nullptr;
  BOOL ok = InitDctFilter(&p, pAlloc, pSink, static_cast<const DctParams*>(pArg));
  *ppState = p;
  return ok;
}

BOOL InitFlateOp(void** ppState, const FilterAllocator* pAlloc, const FilterSink*, const void* pArg) {
  FlateState* p = nullptr;
  BOOL ok = InitFlateFilter(&p, pAlloc, static_cast<const FlateParams*>(pArg));
  *ppState = p;
  return ok;
}

// Each row binds a kind's typed functions as template arguments, so the casts from void* stay in
// the adapters above. The state passed to a row's operations must come from the init of the same
// row.
const EncoderOps g_encoders[] = {
    {FILTER_RUNLENGTH, InitNoArg<RunLengthState, InitRunLengthFilter>, WriteOp<RunLengthState, RunLengthWrite>,
     StateOp<RunLengthState, RunLengthFlush>, StateOp<RunLengthState, RunLengthClose>},
    {FILTER_ASCII85, InitNoArg<Ascii85State, InitAscii85Filter>, WriteOp<Ascii85State, Ascii85Write>,
     StateOp<Ascii85State, Ascii85Flush>, StateOp<Ascii85State, Ascii85Close>},
    {FILTER_TBCP, InitNoArg<TbcpState, InitTbcpFilter>, WriteOp<TbcpState, TbcpWrite>, StateOp<TbcpState, TbcpFlush>,
     StateOp<TbcpState, TbcpClose>},
    {FILTER_LZW, InitNoArg<LzwState, InitLzwFilter>, WriteOp<LzwState, LzwWrite>, StateOp<LzwState, LzwFlush>,
     StateOp<LzwState, LzwClose>},
    {FILTER_PSSTRING, InitNoArg<PsStringState, InitPsStringFilter>, WriteOp<PsStringState, PsStringWrite>,
     StateOp<PsStringState, PsStringFlush>, StateOp<PsStringState, PsStringClose>},
    {FILTER_ASCIIHEX, InitNoArg<AsciiHexState, InitAsciiHexFilter>, WriteOp<AsciiHexState, AsciiHexWrite>,
     StateOp<AsciiHexState, AsciiHexFlush>, StateOp<AsciiHexState, AsciiHexClose>},
    {FILTER_DCT, InitDctOp, WriteOp<DctState, DctWrite>, StateOp<DctState, DctFlush>, StateOp<DctState, DctClose>},
    {FILTER_FLATE, InitFlateOp, WriteOp<FlateState, FlateWrite>, StateOp<FlateState, FlateFlush>,
     StateOp<FlateState, FlateClose>},
};

}  // namespace

const FilterAllocator* DefaultFilterAllocator() { return &g_runtimeAllocator; }

void* FilterAlloc(const FilterAllocator& alloc, SIZE_T cb) {
  // The allocator takes 32-bit sizes, so a larger request is refused rather than cut: 0x100000010
  // would otherwise become a block of 16 bytes.
  if (cb == 0 || cb > 0xFFFFFFFFu || !alloc.pfnAlloc) return nullptr;
  return alloc.pfnAlloc(alloc.pOpaque, 1, static_cast<unsigned>(cb));
}

// A NULL block is skipped here, so the cleanup paths can release a state whose buffers were only
// partly allocated.
void FilterFree(const FilterAllocator& alloc, void* pBlock) {
  if (pBlock && alloc.pfnFree) alloc.pfnFree(alloc.pOpaque, pBlock);
}

const EncoderOps* FindEncoderOps(WORD kind) {
  for (const EncoderOps& ops : g_encoders) {
    // The match is exact, so a mask of several kinds, such as 3, finds nothing. The result points
    // into the static table and is never freed.
    if (ops.kind == kind) return &ops;
  }
  return nullptr;
}
