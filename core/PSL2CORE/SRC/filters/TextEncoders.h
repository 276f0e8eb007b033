// The byte and text encoders: RunLength, ASCII85, ASCIIHex, TBCP quoting and the
// escaping of PostScript string literals. None takes an init argument.
#pragma once

#include "FilterEncoder.h"

inline constexpr DWORD kRunLengthBlock = 4096;     // staging and output buffers
inline constexpr DWORD kRunLengthDirect = 2048;    // writes this large skip the stage
inline constexpr BYTE kRunLengthEod = 128;
inline constexpr DWORD kAscii85LineBuffer = 256;
inline constexpr DWORD kAscii85LineBreak = 250;    // a line ends after the group that reaches this
inline constexpr DWORD kAsciiHexBuffer = 4096;
inline constexpr WORD kAsciiHexLineDigits = 250;
inline constexpr DWORD kTbcpBuffer = 4096;
inline constexpr DWORD kPsStringBuffer = 4096;

struct RunLengthState {
  DWORD cStaged;
  BYTE abStage[kRunLengthBlock];
  BYTE abOut[kRunLengthBlock];
  FilterAllocator alloc;
};

struct Ascii85State {
  WORD cPending;            // bytes of the open group, 0 to 3
  BYTE abGroup[4];
  DWORD cchLine;
  BYTE achLine[kAscii85LineBuffer];
  FilterAllocator alloc;
};

struct AsciiHexState {
  DWORD cbCapacity;
  WORD iColumn;             // digits on the current line; survives writes and flushes
  BYTE ab[kAsciiHexBuffer];
  FilterAllocator alloc;
};

struct TbcpState {
  DWORD cbCapacity;
  BYTE ab[kTbcpBuffer];
  FilterAllocator alloc;
};

struct PsStringState {
  DWORD cbCapacity;
  BYTE ab[kPsStringBuffer];
  FilterAllocator alloc;
};

BOOL InitRunLengthFilter(RunLengthState** ppState, const FilterAllocator* pAlloc);
BOOL RunLengthWrite(RunLengthState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL RunLengthFlush(RunLengthState* pState, const FilterSink* pSink);
BOOL RunLengthClose(RunLengthState* pState, const FilterSink* pSink);

BOOL InitAscii85Filter(Ascii85State** ppState, const FilterAllocator* pAlloc);
BOOL Ascii85Write(Ascii85State* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL Ascii85Flush(Ascii85State* pState, const FilterSink* pSink);
BOOL Ascii85Close(Ascii85State* pState, const FilterSink* pSink);

BOOL InitAsciiHexFilter(AsciiHexState** ppState, const FilterAllocator* pAlloc);
BOOL AsciiHexWrite(AsciiHexState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL AsciiHexFlush(AsciiHexState* pState, const FilterSink* pSink);
BOOL AsciiHexClose(AsciiHexState* pState, const FilterSink* pSink);

BOOL InitTbcpFilter(TbcpState** ppState, const FilterAllocator* pAlloc);
BOOL TbcpWrite(TbcpState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL TbcpFlush(TbcpState* pState, const FilterSink* pSink);
BOOL TbcpClose(TbcpState* pState, const FilterSink* pSink);

BOOL InitPsStringFilter(PsStringState** ppState, const FilterAllocator* pAlloc);
BOOL PsStringWrite(PsStringState* pState, const FilterSink* pSink, const BYTE* pb, DWORD cb);
BOOL PsStringFlush(PsStringState* pState, const FilterSink* pSink);
BOOL PsStringClose(PsStringState* pState, const FilterSink* pSink);

// One ASCII85 group: "z" for zero (unless fNoZ), else five digits. Returns the count.
DWORD Ascii85EncodeGroup(const BYTE abGroup[4], BOOL fNoZ, BYTE* pchOut);
