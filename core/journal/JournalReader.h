// Reading a whole journal: the trailer, the tail, the document header and every
// page's drawing records, each record's extent found from its type and checked
// against the bytes that remain, and every id checked to point at a record of the
// right type. Nothing is trusted: a journal is outside input.
#pragma once

#include <windows.h>
#include <wingdi.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "JournalCoders.h"
#include "JournalFormat.h"

namespace journal {

struct JournalRecordInfo {
  DWORD dwOffset;  // of the type byte
  BYTE bType;
  DWORD cbPayload;
};

struct JournalPageInfo {
  JournalPageRecord record;
  DWORD dwDevmodeOffset;  // of the page's JREC_PAGE_DEVMODE, 0 when none precedes it
  std::vector<JournalRecordInfo> records;
};

struct JournalInfo {
  size_t cbStart;  // where the journal starts within the bytes given
  JournalTrailer trailer;
  WORD wFlags;
  std::u16string printerName, portName, outputName, documentName, appName;
  WORD awAppVersion[4];
  DWORD cbDevmode;
  DWORD dwDevmodeOffset;       // of the document DEVMODE, from the journal's start
  DWORD dwDocumentNameOffset;  // of the document name, from the journal's start
  DWORD cbQueuedEscapes;
  std::vector<DWORD> bitmapSizes;
  std::vector<JournalPageInfo> pages;
  BYTE abSettings[kJobFinishingSettingsSize];
  DWORD dwSheetCopies;
  DWORD cNupColumns, cNupRows;
  std::vector<DWORD> nupOrderPortrait, nupOrderLandscape;
  DWORD dwPromptId;
  std::string promptText;
  WORD wPageRepeat;
  std::vector<JournalInsertEntry> inserts;
};

// The most a journal may ask for: what the driver writes at most (the DEVMODE rules
// hold the scale to 400 % and the copies to the model's 9,999). A journal asking for
// more is refused, not played into a job of tens of thousands of pages.
inline constexpr WORD kMaxJournalScalePercent = 400;
inline constexpr DWORD kMaxJournalCopies = 9999;

// The most the player draws of one recorded bitmap (its side, its rows' bytes) and of
// one path (its points): a journal asking for more is refused.
inline constexpr LONG kMaxJournalBitmapSide = 1 << 16;
inline constexpr ULONGLONG kMaxJournalBitmapBytes = 256ull << 20;
inline constexpr size_t kMaxJournalPathPoints = 1u << 20;

// Whether the DEVMODE of `size` bytes at `devmode` holds its own header: at least the
// public fields' 72 bytes, and dmSize (no less) with dmDriverExtra within its bytes.
bool DevmodeHolds(const BYTE* devmode, DWORD size);
// Whether a recorded bitmap's head can be played: its size entry in the journal's
// table with data, a known depth and compression, a size within the player's limits.
// False with the reason in `error` ("a bitmap of an unknown depth").
bool JudgeBitmapHead(const JournalBitmapHead& head, const std::vector<DWORD>& bitmapSizes, std::string& error);

// What the player checks where it draws, judged by the same functions when the journal
// is read, in the player's words. False with the reason in `error`.
// A pen's width: 0 to 65535.
bool JudgePenWidth(LONGLONG width, std::string& error);
// The `count` vertex indices of a gradient's mesh at `mesh` (u32 each): every one names
// one of its `vertices`.
bool JudgeGradientMesh(const BYTE* mesh, size_t count, DWORD vertices, std::string& error);
// A masked blit as the platform draws it: its source (the mask itself when it has none)
// in true colour within the player's limit, and, when its two operations differ, a
// monochrome mask that covers the destination's rectangle from (mx, my) and a source
// that covers it from (sx, sy) when either operation reads the source.
struct MaskedBlit {
  WORD rop4;             // the foreground operation's index in the low byte, the background's above it
  LONG width, height;    // the destination's
  LONG sx, sy, mx, my;
  const JournalBitmapHead* source;  // null when the blit has none
  const JournalBitmapHead& mask;
};
bool JudgeMaskedBlit(const MaskedBlit& blit, std::string& error);
// An N-up grid (the settings' N-up flag): of 1 to kJfMaxNupCells cells. `settings`
// holds kJobFinishingSettingsSize bytes.
bool JudgeNupGrid(const BYTE* settings, std::string& error);
// A booklet's signature: none, or of at least four pages. `settings` holds
// kJobFinishingSettingsSize bytes.
bool JudgeBookletSignature(const BYTE* settings, std::string& error);

// A recorded pen (a pen's or a cosmetic pen's record) made as GDI makes it, with the
// brush a geometric pen names; null when GDI makes none of it (a pen of a pattern
// brush, of more than 16 dashes, of a style it does not know).
struct RecordedPenShape {
  bool geometric;
  DWORD style;
  LONG width;
  BYTE attributes;   // a cosmetic pen's caps and joins
  COLORREF colour;   // a cosmetic pen's
  const DWORD* entries;  // a geometric pen's dashes
  DWORD count;
};
HPEN MakeRecordedPen(const RecordedPenShape& pen, const LOGBRUSH& brush);

// One escape of the queued block (those the application sent before its first page)
// at the block's position, the block left past it: its code and data, and of a face
// download its font's id, or (id 0) where the font record behind it lies in the block.
// False, in the player's words, when the escape overshoots the block or a face download
// without a font id lacks its font record.
struct QueuedEscape {
  size_t at = 0;  // of its head, in the block
  WORD code = 0;
  DWORD length = 0;
  const BYTE* data = nullptr;
  DWORD fontId = 0;                          // a face download's font
  size_t fontRecordAt = 0, fontRecordSize = 0;  // its font record in the block; size 0: none
};
bool NextQueuedEscape(ByteReader& block, QueuedEscape& escape, std::string& error);

// Parses a journal that ends where `size` ends (it may sit behind other data).
// False with a reason in `error` when anything is malformed: the frame, every record's
// extent and ids, and what the player reads inside the records (the DEVMODEs, path
// data, bitmaps and their tile streams, brushes): a journal this calls sound is one
// the player plays, judged whole before its first page is drawn.
bool ParseJournal(const BYTE* data, size_t size, JournalInfo& info, std::string& error);
// A journal file as a reader loads it: the trailer first (the file's last bytes), then,
// when it is a journal's and the journal fits the file, the document header it points
// at and the tail (page records and settings), then the journal's drawing, judged as
// ParseJournal judges it while it is read (a journal may sit behind other data, which
// is not read). A file that is no journal, or a journal whose header or tail does not
// hold, is refused whatever its size before the rest of it is read; a journal whose
// drawing holds a damaged record is refused with the file read no further than its
// first megabyte or twice that record's place, whatever length its page claims.
// `readAt` gives exactly `n` bytes from `offset` of the file, or false.
struct LoadedJournal {
  std::vector<BYTE> bytes;  // the journal, from its first record through its trailer
  ULONGLONG start = 0;      // where it starts in the file
  JournalInfo info;         // as ParseJournal gives it for `bytes`
};
// kNotAJournal: no journal's trailer and document header; kDamaged: a journal (of
// another version, or damaged), refused with the words ParseJournal gives.
enum class JournalLoad { kLoaded, kNotAJournal, kDamaged, kUnreadable };
JournalLoad LoadJournal(ULONGLONG fileSize, const std::function<bool(ULONGLONG offset, BYTE* into, size_t n)>& readAt,
                        LoadedJournal& out, std::string& error);

// The payload length of the record whose type byte is at `at` (relative to the
// journal's start), or false when it is unknown or runs past `end`, or is a text record
// with bits outside `textBits` (those its journal's version knows) or with places and
// no advances.
bool MeasureRecord(const BYTE* journal, DWORD end, DWORD at, const std::vector<DWORD>& bitmapSizes, BYTE textBits,
                   DWORD& payload, std::string& error);
const char* RecordTypeName(BYTE type);

}  // namespace journal
