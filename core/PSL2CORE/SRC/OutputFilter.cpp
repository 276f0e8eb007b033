// The output filter chain: nodes, the device and pass-through kinds, the adapter
// that runs an encoder of the filter library as a node, and the compressed section.
#include "OutputFilter.h"

#include <cstring>
#include <new>

#include "DrvHeap.h"
#include "DscComments.h"
#include "FlateFilter.h"
#include "ModelGetters.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SpoolStream.h"

namespace {

// ---------------------------------------------------------------- device node
BOOL DeviceSend(PsPdev* pdev, const BYTE* pb, DWORD cb) {
  if (cb == 0) return TRUE;
  if (pdev->output.spool.fRecordMode) return WriteSpoolData(pdev, cb, pb) != 0;
  return SendToSpooler(pdev, pb, cb) > 0;
}

BOOL DeviceWrite(PsPdev* pdev, OutputFilter* node, const BYTE* pb, DWORD cb) {
  if (cb == 0 || pb == nullptr) return TRUE;
  auto* st = static_cast<DeviceFilterState*>(node->pState);
  if (cb <= st->cbCapacity - st->cbCount) {
    std::memcpy(st->abBuffer + st->cbCount, pb, cb);
    st->cbCount += cb;
    st->dwWritePos = st->cbCount;
    return TRUE;
  }
  // Fill the buffer and send it, then send whole slices straight from the caller.
  const DWORD fill = st->cbCapacity - st->cbCount;
  std::memcpy(st->abBuffer + st->cbCount, pb, fill);
  st->cbCount = st->dwWritePos = st->cbCapacity;
  if (!DeviceSend(pdev, st->abBuffer, st->cbCapacity)) return FALSE;
  st->cbCount = st->dwWritePos = 0;
  pb += fill;
  cb -= fill;
  while (cb > st->cbCapacity) {
    if (!DeviceSend(pdev, pb, st->cbCapacity)) return FALSE;
    pb += st->cbCapacity;
    cb -= st->cbCapacity;
  }
  std::memcpy(st->abBuffer, pb, cb);  // at most a whole buffer stays held
  st->cbCount = st->dwWritePos = cb;
  return TRUE;
}

BOOL DeviceFlush(PsPdev* pdev, OutputFilter* node) {
  auto* st = static_cast<DeviceFilterState*>(node->pState);
  if (st->cbCount == 0) return TRUE;
  if (!DeviceSend(pdev, st->abBuffer, st->cbCount)) return FALSE;  // the buffer stays as it was
  st->cbCount = st->dwWritePos = 0;
  return TRUE;
}

BOOL DeviceClose(PsPdev* pdev, OutputFilter* node) {
  const BOOL ok = node->pfnFlush(pdev, node);
  DrvHeapFree(node->pState);
  node->pState = nullptr;
  return ok;
}

BOOL DeviceInit(PsPdev*, OutputFilter* node, const void*) {
  auto* st = static_cast<DeviceFilterState*>(DrvHeapAllocZeroed(sizeof(DeviceFilterState)));
  if (st == nullptr) return FALSE;
  st->cbCapacity = kDeviceFilterCapacity;
  node->pState = st;
  node->pfnWrite = DeviceWrite;
  node->pfnInit = DeviceInit;
  node->pfnFlush = DeviceFlush;
  node->pfnClose = DeviceClose;
  return TRUE;
}

// ---------------------------------------------------------------- pass-through node
BOOL PassThroughWrite(PsPdev* pdev, OutputFilter* node, const BYTE* pb, DWORD cb) {
  if (cb == 0 || pb == nullptr) return TRUE;
  auto* target = static_cast<PassThroughTarget*>(node->pState);
  if (target->pfnCallback) target->pfnCallback(pdev, target->context, pb, cb);
  return TRUE;
}

BOOL PassThroughFlush(PsPdev*, OutputFilter*) { return TRUE; }

BOOL PassThroughClose(PsPdev*, OutputFilter* node) {
  DrvHeapFree(node->pState);
  node->pState = nullptr;
  return TRUE;
}

BOOL PassThroughInit(PsPdev*, OutputFilter* node, const void* arg) {
  if (arg == nullptr) return FALSE;
  auto* target = static_cast<PassThroughTarget*>(DrvHeapAllocZeroed(sizeof(PassThroughTarget)));
  if (target == nullptr) return FALSE;
  *target = *static_cast<const PassThroughTarget*>(arg);
  node->pState = target;
  node->pfnWrite = PassThroughWrite;
  node->pfnInit = PassThroughInit;
  node->pfnFlush = PassThroughFlush;
  node->pfnClose = PassThroughClose;
  return TRUE;
}

// ---------------------------------------------------------------- encoder nodes
// An encoder writes to a sink; a node's sink is the node below it at the moment of
// the call.
struct NodeSinkContext {
  PsPdev* pdev;
  OutputFilter* below;
};

BOOL SinkToNodeWrite(void* context, const BYTE* pb, DWORD cb) {
  auto* c = static_cast<NodeSinkContext*>(context);
  if (c->below == nullptr) return FALSE;
  return c->below->pfnWrite(c->pdev, c->below, pb, cb);
}

BOOL SinkToNodeFlush(void* context) {
  auto* c = static_cast<NodeSinkContext*>(context);
  if (c->below == nullptr) return FALSE;
  return c->below->pfnFlush(c->pdev, c->below);
}

const FilterAllocator kCoreHeapAllocator = {DrvHeapZAlloc, DrvHeapZFree, nullptr};

BOOL EncoderWrite(PsPdev* pdev, OutputFilter* node, const BYTE* pb, DWORD cb) {
  NodeSinkContext c{pdev, node->next};
  const FilterSink sink{SinkToNodeWrite, SinkToNodeFlush, &c};
  return node->pEncoder->pfnWrite(node->pState, &sink, pb, cb);
}

BOOL EncoderFlush(PsPdev* pdev, OutputFilter* node) {
  NodeSinkContext c{pdev, node->next};
  const FilterSink sink{SinkToNodeWrite, SinkToNodeFlush, &c};
  return node->pEncoder->pfnFlush(node->pState, &sink);
}

BOOL EncoderClose(PsPdev* pdev, OutputFilter* node) {
  NodeSinkContext c{pdev, node->next};
  const FilterSink sink{SinkToNodeWrite, SinkToNodeFlush, &c};
  const BOOL ok = node->pEncoder->pfnClose(node->pState, &sink);  // frees the state in every case
  node->pState = nullptr;
  return ok;
}

BOOL EncoderInit(PsPdev* pdev, OutputFilter* node, const void* arg) {
  const EncoderOps* ops = FindEncoderOps(node->kind);
  if (ops == nullptr) return FALSE;
  FlateParams flate{};
  if (node->kind == FILTER_FLATE && arg == nullptr) {
    flate.iLevel = PsGetFlateLevel(pdev);  // 1..9 from the settings, else the library's default
    arg = &flate;
  }
  // Until it is linked, the node's sink is the current head, which becomes its next.
  NodeSinkContext c{pdev, pdev->output.pFilterChain};
  const FilterSink sink{SinkToNodeWrite, SinkToNodeFlush, &c};
  void* state = nullptr;
  if (!ops->pfnInit(&state, &kCoreHeapAllocator, &sink, arg)) return FALSE;
  node->pEncoder = ops;
  node->pState = state;
  node->pfnWrite = EncoderWrite;
  node->pfnInit = EncoderInit;
  node->pfnFlush = EncoderFlush;
  node->pfnClose = EncoderClose;
  return TRUE;
}

BOOL DropWrite(void*, const BYTE*, DWORD) { return TRUE; }
BOOL DropFlush(void*) { return TRUE; }

// Takes back nodes of a stretch that could not be set up: their states are freed and
// nothing they would write at their close reaches the node below.
void DiscardOutputFilters(PsPdev* pdev, OutputFilter* stop) {
  const FilterSink drop{DropWrite, DropFlush, nullptr};
  while (pdev->output.pFilterChain != nullptr && pdev->output.pFilterChain != stop) {
    OutputFilter* node = pdev->output.pFilterChain;
    if (node->pEncoder != nullptr)
      node->pEncoder->pfnClose(node->pState, &drop);
    else
      DrvHeapFree(node->pState);
    pdev->output.pFilterChain = node->next;
    DrvHeapFree(node);
  }
}

PFN_FILTER_INIT ConstructorOf(WORD kind) {
  if (kind == FILTER_DEVICE) return DeviceInit;
  if (kind == FILTER_PASSTHROUGH) return PassThroughInit;
  if (FindEncoderOps(kind) != nullptr) return EncoderInit;
  return nullptr;  // not a kind of this chain
}

}  // namespace

BOOL IsKnownFilterKind(WORD kind) { return ConstructorOf(kind) != nullptr; }

BOOL PushOutputFilter(PsPdev* pdev, WORD kind, const void* arg, OutputFilter** ppPrevious) {
  OutputFilter* head = pdev ? pdev->output.pFilterChain : nullptr;
  if (ppPrevious) *ppPrevious = head;
  if (pdev == nullptr) return FALSE;
  const PFN_FILTER_INIT construct = ConstructorOf(kind);
  if (construct == nullptr) return FALSE;
  auto* node = static_cast<OutputFilter*>(DrvHeapAllocZeroed(sizeof(OutputFilter)));
  if (node == nullptr) return FALSE;
  node->kind = kind;
  if (!construct(pdev, node, arg)) {
    DrvHeapFree(node);
    return FALSE;
  }
  node->next = head;
  pdev->output.pFilterChain = node;
  return TRUE;
}

void PopOutputFilters(PsPdev* pdev, OutputFilter* stop) {
  if (pdev == nullptr) return;
  while (pdev->output.pFilterChain != nullptr && pdev->output.pFilterChain != stop) {
    OutputFilter* node = pdev->output.pFilterChain;
    if (node->pfnClose) node->pfnClose(pdev, node);  // its result does not stop the pop
    pdev->output.pFilterChain = node->next;
    DrvHeapFree(node);
  }
}

void PopAllOutputFilters(PsPdev* pdev) { PopOutputFilters(pdev, nullptr); }

BOOL WriteOutputChain(PsPdev* pdev, const BYTE* pb, DWORD cb) {
  OutputFilter* head = pdev ? pdev->output.pFilterChain : nullptr;
  if (head == nullptr) return FALSE;
  return head->pfnWrite(pdev, head, pb, cb);
}

BOOL WriteToNextFilter(PsPdev* pdev, const BYTE* pb, DWORD cb) {
  OutputFilter* head = pdev ? pdev->output.pFilterChain : nullptr;
  if (head == nullptr || head->next == nullptr) return FALSE;
  return head->next->pfnWrite(pdev, head->next, pb, cb);
}

BOOL FlushOutputChannel(PsPdev* pdev) {
  OutputFilter* head = pdev ? pdev->output.pFilterChain : nullptr;
  if (head == nullptr) return FALSE;
  BOOL ok = head->pfnFlush(pdev, head);
  if (pdev->output.spool.fRecordMode && !FlushSpoolBuffer(pdev)) ok = FALSE;
  return ok;
}

BOOL PushEncodedStretch(PsPdev* pdev, const WORD* kinds, const void* const* args, int count, const char* decode,
                        DWORD cbDecode, OutputFilter** ppPrevious) {
  OutputFilter* base = pdev ? pdev->output.pFilterChain : nullptr;
  if (ppPrevious) *ppPrevious = base;
  if (pdev == nullptr || base == nullptr) return FALSE;
  // The write's own preparation (page output, wrapper) happens before any node is
  // in place, so that nothing of it is encoded.
  if (!PsBeginWrite(pdev, pdev->wrapper.iDataKind)) return FALSE;
  for (int i = 0; i < count; ++i) {
    OutputFilter* ignored;
    if (!PushOutputFilter(pdev, kinds[i], args ? args[i] : nullptr, &ignored)) {
      DiscardOutputFilters(pdev, base);
      return FALSE;
    }
  }
  if (cbDecode != 0 && !base->pfnWrite(pdev, base, reinterpret_cast<const BYTE*>(decode), cbDecode)) {
    // The decode text did not go out: nothing may be encoded behind it.
    DiscardOutputFilters(pdev, base);
    return FALSE;
  }
  return TRUE;
}

void BeginCompressedSection(PsPdev* pdev) {
  if (pdev == nullptr || !pdev->output.fCompressedSectionSwitch) return;
  const INT32 lzw = PsGetLZW(pdev);
  const INT32 protocol = PsGetOutputProtocol(pdev);
  if (lzw == 0 || protocol > 1 || pdev->output.fFilterSection) return;
  const bool flate = lzw == 2;
  char decode[96] = "\ncurrentfile ";
  if (protocol == 1) std::strcat(decode, "/ASCII85Decode filter ");
  std::strcat(decode, flate ? "/FlateDecode" : "/LZWDecode");
  std::strcat(decode, " filter cvx exec\n");
  WORD kinds[2];
  int n = 0;
  if (protocol == 1) kinds[n++] = FILTER_ASCII85;
  kinds[n++] = flate ? FILTER_FLATE : FILTER_LZW;
  // A structured job declares the compressed bytes: they are counted and go out
  // behind "%%BeginData:" (the decoding line and the data up to its end marker).
  CountedData* counted = nullptr;
  if (PsGetDSC(pdev) > 0 && PsBeginWrite(pdev, pdev->wrapper.iDataKind)) {
    counted = new (std::nothrow) CountedData{};
    if (counted != nullptr && !BeginCountedData(pdev, counted)) {
      delete counted;
      counted = nullptr;
    }
  }
  OutputFilter* base = nullptr;
  if (!PushEncodedStretch(pdev, kinds, nullptr, n, decode, static_cast<DWORD>(std::strlen(decode)), &base)) {
    if (counted != nullptr) {
      EndCountedData(pdev, counted, CountedDataSize(counted));  // whatever came, unbracketed
      delete counted;
    }
    return;
  }
  pdev->output.pSectionBase = base;
  pdev->pSectionCount = counted;
  pdev->output.fFilterSection = 1;
}

void EndCompressedSection(PsPdev* pdev) {
  if (pdev == nullptr || !pdev->output.fFilterSection) return;
  PopOutputFilters(pdev, pdev->output.pSectionBase);
  pdev->output.fFilterSection = 0;
  pdev->output.pSectionBase = nullptr;
  if (CountedData* counted = pdev->pSectionCount) {
    pdev->pSectionCount = nullptr;
    // The decoding line's leading line end stays before the bracket.
    EndCountedData(pdev, counted, 1);
    delete counted;
    return;
  }
  PsWrite(pdev, "\n", 1, kDataKindKeep);
}
