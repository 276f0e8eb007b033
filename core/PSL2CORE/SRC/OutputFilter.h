// The PDEV's output channel: a stack of filter nodes whose head is pFilterChain.
// Each node transforms what it receives and writes the result to the node below;
// the bottom node (FILTER_DEVICE) buffers 4096 bytes and hands them to the spool
// record stream. Code that needs an encoding for a stretch of output pushes nodes,
// writes, and pops back to the head it found; closing a node writes its end marker.
#pragma once

#include <windows.h>

#include "FilterEncoder.h"  // the FILTER_* kinds

struct PsPdev;
struct OutputFilter;
struct EncoderOps;

typedef BOOL (*PFN_FILTER_WRITE)(PsPdev* pdev, OutputFilter* node, const BYTE* pb, DWORD cb);
typedef BOOL (*PFN_FILTER_INIT)(PsPdev* pdev, OutputFilter* node, const void* arg);
typedef BOOL (*PFN_FILTER_FLUSH)(PsPdev* pdev, OutputFilter* node);
typedef BOOL (*PFN_FILTER_CLOSE)(PsPdev* pdev, OutputFilter* node);

struct OutputFilter {
  WORD kind;
  OutputFilter* next;          // the node below; NULL for the device node
  PFN_FILTER_WRITE pfnWrite;
  PFN_FILTER_INIT pfnInit;
  PFN_FILTER_FLUSH pfnFlush;
  PFN_FILTER_CLOSE pfnClose;   // writes what is held and the end marker, frees pState
  void* pState;
  const EncoderOps* pEncoder;  // the encoder behind an encoding node, else NULL
};

// The device node's buffer.
inline constexpr DWORD kDeviceFilterCapacity = 4096;
struct DeviceFilterState {
  DWORD cbCapacity;
  DWORD dwWritePos;
  DWORD cbCount;
  BYTE abBuffer[kDeviceFilterCapacity];
};

// The pass-through node's argument: every byte written to the node goes to the
// callback, and nothing goes further down.
typedef void (*PFN_PASSTHROUGH_TARGET)(PsPdev* pdev, DWORD context, const BYTE* pb, DWORD cb);
struct PassThroughTarget {
  PFN_PASSTHROUGH_TARGET pfnCallback;
  DWORD context;
};

// Pushes a node of `kind` on the PDEV's chain. *ppPrevious always receives the head
// before the call, so that the caller can pop back to it. FALSE, with the chain
// unchanged, when the kind is unknown, memory runs out or the kind's constructor
// fails: a caller must then not write the decode text that announces the encoding.
// Callers push first and write the matching decode text only after a push succeeded.
[[nodiscard]] BOOL PushOutputFilter(PsPdev* pdev, WORD kind, const void* arg, OutputFilter** ppPrevious);
// Closes and frees nodes from the head until `stop` is the head; NULL pops all.
void PopOutputFilters(PsPdev* pdev, OutputFilter* stop);
// An encoded stretch: prepares the write (page output, wrapper), pushes `count`
// nodes bottom to top, and only once every node is in place writes `decode` (the
// PostScript that tells the printer how to decode) to the node beneath them. Any
// failure pops what it pushed and writes no decode text: FALSE. *ppPrevious is
// the head to pop back to afterwards.
[[nodiscard]] BOOL PushEncodedStretch(PsPdev* pdev, const WORD* kinds, const void* const* args, int count,
                                      const char* decode, DWORD cbDecode, OutputFilter** ppPrevious);
void PopAllOutputFilters(PsPdev* pdev);

// Writes to the head of the chain; FALSE when the chain is empty or a node failed.
BOOL WriteOutputChain(PsPdev* pdev, const BYTE* pb, DWORD cb);
// Writes to the node below the head (the JPEG compressor's output).
BOOL WriteToNextFilter(PsPdev* pdev, const BYTE* pb, DWORD cb);
// Flushes the whole chain (the head's flush reaches the device node), then sends
// the spool buffer.
BOOL FlushOutputChannel(PsPdev* pdev);

// The compressed section the command-sequence player opens around PostScript text.
void BeginCompressedSection(PsPdev* pdev);
void EndCompressedSection(PsPdev* pdev);

// The node kinds this chain can build: the device and pass-through nodes and every
// encoding the encoders' table knows.
BOOL IsKnownFilterKind(WORD kind);
