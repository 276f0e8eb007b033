// The journal writer: every byte of a journal leaves the recorder through here. A
// 16 KB buffer in front of the job (WritePrinter) or the journal file (WriteFile), a
// memory mode for bytes that must wait, and an error latch that turns every later
// write into nothing. Also the services the recording code shares: the object tables
// through which fonts, clips and escape answers are reused, the byte builder in which
// bitmaps and brushes are coded, the bitmap-size table and small integer helpers.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstdint>

namespace journal {

inline constexpr DWORD kJournalBufferSize = 16384;
inline constexpr DWORD kObjectTableBuckets = 89;
inline constexpr DWORD kBuilderScratchSize = 4096;

enum ObjectTableKind : int {
  OTK_Fonts = 0,
  OTK_EscapeAnswers = 1,
  OTK_Clips = 2,
  OTK_UnnamedFonts = 3,  // fonts without an iUniq: kept, never looked up
  OTK_Count = 4,
};

// The clip description a clip entry keeps (24 bytes in the journal's terms).
struct ClipShape {
  DWORD dwId;
  RECTL rclBounds;
  BYTE iComplexity;
};

struct ObjectEntry {
  DWORD dwKey;
  ClipShape* pClip;  // owned; clips only
  DWORD dwValue;
  ObjectEntry* pNext;
};

typedef BOOL (*PFN_SameObject)(const ClipShape* stored, const ClipShape* probe);

struct ObjectTable {
  ObjectEntry* apBuckets[kObjectTableBuckets];
  PFN_SameObject pfnSame;
};

// The writer's part of a recorder PDEV. Zero it, set hPrinter (and the owner hooks),
// and free it with FreeJournalWriter.
struct JournalWriterState {
  DWORD dwError;        // first failed write's error; 0 = none; never cleared
  DWORD cbWritten;      // journal bytes so far: the offset of the next record's type byte
  DWORD cbFill;
  BYTE* pBuffer;        // kJournalBufferSize bytes from the first buffered write
  DWORD fMemoryMode;
  BYTE* pMemory;
  DWORD cbMemory;
  DWORD fFileMode;
  HANDLE hJournalFile;
  HANDLE hPrinter;
  // The owner's page state, for the record-type write that opens a page.
  void* pOwner;
  BOOL (*pfnHeaderWritten)(void* owner);
  BOOL (*pfnPageOpen)(void* owner);
  DWORD (*pfnOpenPageNode)(void* owner);
  ObjectTable* apTables[OTK_Count];
  DWORD cBitmapCapacity;
  DWORD cBitmaps;
  DWORD* pBitmapSizes;
  alignas(16) BYTE abScratch[kBuilderScratchSize];
};

// ---------------------------------------------------------------- writing
BOOL WriteJournalOutput(JournalWriterState* s, const BYTE* data, DWORD length, DWORD* written, DWORD* error);
DWORD FlushJournalBuffer(JournalWriterState* s);
DWORD WriteJournalBytes(JournalWriterState* s, const void* data, DWORD length);
DWORD WriteJournalOpcode(JournalWriterState* s, BYTE recordType);
DWORD WriteBufferedJournal(JournalWriterState* s, const BYTE* data, DWORD length);
DWORD WriteMemoryJournal(JournalWriterState* s, const BYTE* data, DWORD length);
// Little-endian helpers over WriteJournalBytes.
DWORD WriteJournalU16(JournalWriterState* s, WORD v);
DWORD WriteJournalU32(JournalWriterState* s, DWORD v);
// Frees the buffer, the memory block, the object tables and the bitmap-size table.
void FreeJournalWriter(JournalWriterState* s);

// ---------------------------------------------------------------- object tables
ObjectTable* CreateObjectTable(DWORD buckets, PFN_SameObject same);
BOOL FreeObjectTable(ObjectTable* table);
void FreeObjectTables(JournalWriterState* s);
BOOL AddObjectEntry(JournalWriterState* s, DWORD key, const void* value, int kind);
ObjectEntry* FindObjectEntry(JournalWriterState* s, DWORD key, const ClipShape* probe, int kind);
DWORD LookupObjectValue(JournalWriterState* s, DWORD key, const ClipShape* probe, int kind);
BOOL SameClipShape(const ClipShape* stored, const ClipShape* probe);

// ---------------------------------------------------------------- byte builder
struct JournalByteBuilder {
  BYTE* pData;
  DWORD fOwned;
  DWORD cbLength;
  DWORD cbCapacity;
  INT32 iMark;
};
void InitByteBuilder(JournalWriterState* s, JournalByteBuilder* b);
void GrowByteBuilder(JournalByteBuilder* b, DWORD extra);
void AppendToBuilder(JournalByteBuilder* b, const void* data, DWORD length);
void ReserveBuilderBytes(JournalByteBuilder* b, DWORD n, DWORD extra);
void PatchBuilderMark(JournalByteBuilder* b, const void* data, DWORD length);
DWORD BuilderLength(const JournalByteBuilder* b);
// Writes the builder's bytes to the journal when a writer is given; not final: the
// builder is emptied for reuse; final: its heap block is freed.
void EmitByteBuilder(JournalByteBuilder* b, JournalWriterState* s, BOOL final);

// ---------------------------------------------------------------- bitmap sizes, arithmetic
DWORD AppendBitmapSize(JournalWriterState* s, DWORD value);  // 0, or 14 (ERROR_OUTOFMEMORY)
DWORD BitmapSizeCount(const JournalWriterState* s);
void ClearBitmapSizes(JournalWriterState* s);
DWORD IntegerSqrt(ULONGLONG a);
DWORD IntegerHypot(INT32 x, INT32 y);
void TransformPoint(XFORMOBJ* transform, POINTL* point);

}  // namespace journal
