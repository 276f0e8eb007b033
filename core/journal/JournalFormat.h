// The job journal: the byte stream in which the job-finishing recorder keeps a whole
// document, and from which the journal player prints it again in another order.
//
// Little-endian, no padding, fields at odd offsets: every field is read and written
// through ByteSink and ByteReader below (memcpy-sized steps, never pointer casts).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace journal {

// ---------------------------------------------------------------- record types
enum JournalRecordType : BYTE {
  JREC_COMMENT = 0,
  JREC_DOC_HEADER = 1,
  JREC_PAGE_DEVMODE = 2,
  JREC_PAGE = 3,
  JREC_SETTINGS = 4,
  JREC_END_PAGE = 5,
  JREC_RESERVED10 = 10,
  JREC_FONT = 11,
  JREC_RESERVED12 = 12,
  JREC_RESERVED13 = 13,
  JREC_RESERVED14 = 14,
  JREC_BRUSH = 15,
  JREC_COSMETIC_PEN = 16,
  JREC_PEN = 17,
  JREC_TEXT = 20,
  JREC_BLIT = 28,
  JREC_COLOR_TABLE = 29,
  JREC_PATH = 30,
  JREC_TRUETYPE_FILE = 31,
  JREC_GRADIENT = 32,
  JREC_RESERVED39 = 39,
  JREC_ESCAPE = 40,
  JREC_CLIP = 41,
  JREC_RESERVED42 = 42,
  // An EPS figure placed with DrawEscape: u32 length, then the application's block
  // (EPSDATA head, whose size is the length, and the figure's bytes). The corners are
  // in the page's device units.
  JREC_EPS_FIGURE = 43,
};

// Brush ids with this bit are solid colours: the low 24 bits are a COLORREF.
inline constexpr DWORD kSolidBrushBit = 0x80000000u;

// ---------------------------------------------------------------- record fields
// The kind byte of a brush record. A solid brush has no record (its id carries its
// colour); kBrushSolid is the kind a reader gives it.
inline constexpr BYTE kBrushSolid = 0;
inline constexpr BYTE kBrushHollow = 1;
inline constexpr BYTE kBrushHatched = 2;
inline constexpr BYTE kBrushPattern = 3;

// The flags byte of a path record: what is drawn.
inline constexpr BYTE kPathStroke = 0x01;
inline constexpr BYTE kPathFill = 0x02;

// The kind byte of a clip record: one rectangle, a list of rectangles, or a path.
inline constexpr BYTE kClipRectangle = 1;
inline constexpr BYTE kClipRectangles = 3;
inline constexpr BYTE kClipPath = 5;

// The flags byte of a blit record: bits 0-1 the operation, then what follows the
// fixed fields, and in bits 5-7 the stretch mode (0 for the reader's default).
inline constexpr BYTE kBlitHasSource = 0x04;
inline constexpr BYTE kBlitHasMask = 0x08;
inline constexpr BYTE kBlitHasColourAdjustment = 0x10;
inline constexpr int kBlitStretchModeShift = 5;

// The bits byte of a text record: what follows its characters, and the opaque
// rectangle before them.
inline constexpr BYTE kTextHasAdvances = 0x01;
inline constexpr BYTE kTextHasCharIncrement = 0x02;
inline constexpr BYTE kTextHasExtraRects = 0x04;
inline constexpr BYTE kTextHasOpaqueRect = 0x08;
// After everything else, for each glyph its place from the first (i32 x, i32 y, device
// units): the glyphs do not all lie on the line their advances run along.
inline constexpr BYTE kTextHasPlaces = 0x10;
// In a text record's accelerator word: the characters are glyph indices.
inline constexpr WORD kTextGlyphIndices = 0x0100;

// The style word of a font record (the font's selection flags).
inline constexpr WORD kFontStyleItalic = 0x01;
inline constexpr WORD kFontStyleUnderline = 0x02;
inline constexpr WORD kFontStyleStrikeOut = 0x10;

// The flags byte of a TrueType file record: the font's data follows.
inline constexpr BYTE kFontFileHasData = 0x01;

// ---------------------------------------------------------------- fixed layouts
inline constexpr WORD kDocHeaderFormatTag = 11;
inline constexpr BYTE kDocHeaderMajor = 2;
inline constexpr BYTE kDocHeaderMinor = 4;
// The minor version before text records could carry their glyphs' places: read as it
// is, its text records having none.
inline constexpr BYTE kDocHeaderMinorWithoutPlaces = 3;
inline constexpr size_t kDocHeaderSize = 32;
inline constexpr WORD kDocFlagRawDataFirst = 0x0001;
inline constexpr WORD kDocFlagHidePlayer = 0x0002;
// The job's secrets are not in the journal: the pass phrase field of every DEVMODE and
// the document name's characters are zeros (the name keeps its length); the program
// that starts the player hands them over on the player's standard input
// (JournalSecrets.h).
inline constexpr WORD kDocFlagSecretsWithheld = 0x0004;

// Offsets within the 32-byte document header.
enum DocHeaderField : size_t {
  DHF_FormatTag = 0,       // u16
  DHF_Major = 2,           // u8
  DHF_Minor = 3,           // u8
  DHF_Flags = 4,           // u16
  DHF_ReservedLength = 6,  // u16
  DHF_PrinterName = 8,     // u16 lengths in bytes
  DHF_PortName = 10,
  DHF_OutputName = 12,
  DHF_DocumentName = 14,
  DHF_DevmodeSize = 16,    // u16
  DHF_EscapeBytes = 18,    // u32
  DHF_AppName = 22,        // u16
  DHF_AppVersion = 24,     // u16 x 4
};

inline constexpr size_t kPageRecordSize = 32;
inline constexpr BYTE kPageFlags = 3;
inline constexpr size_t kTrailerSize = 24;
inline constexpr DWORD kTrailerMagic = 0x5344464A;  // "JFDS"
inline constexpr size_t kInsertEntrySize = 25;
inline constexpr size_t kQueuedEscapeHeadSize = 6;
// A face download (DOWNLOADFACE) escape: u32 font id (0: the font record follows the
// escape), u32 1 (the first word of the escape's output), u32 size of that font record.
inline constexpr WORD kDownloadFaceEscape = 514;
inline constexpr DWORD kFaceDownloadHead = 12;
// The EPSDATA head of a figure record: u32 size, u32 language level, three corners
// (u32 x, u32 y each, 28.4 fixed).
inline constexpr size_t kEpsFigureHeadSize = 32;
inline constexpr size_t kEpsFigureCornersAt = 8;
inline constexpr size_t kBitmapHeadSize = 20;
inline constexpr size_t kJobFinishingSettingsSize = 80;

// The replay marker every stored DEVMODE carries.
inline constexpr DWORD kReplayMarkerFields = 0x00600000;  // DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY
inline constexpr DWORD kReplayMarkerFlags = 0x20584A51;   // "QJX "
inline constexpr DWORD kReplayMarkerFrequency = 0x4C505344;  // "DSPL"

struct JournalTrailer {
  DWORD dwMagic;
  DWORD cPages;
  DWORD dwSettingsOffset;
  DWORD dwFirstPageRecordOffset;
  DWORD dwBitmapTableOffset;  // 0 when there is none
  DWORD dwTotalLength;
};

struct JournalPageRecord {
  WORD wPageNumber;
  DWORD cbDrawing;       // the page's drawing records, its JREC_END_PAGE included
  DWORD dwFirstRecord;   // offset of the page's first drawing record
  SHORT sPaperSize;
  SHORT sOrientation;
};

struct JournalInsertEntry {
  INT32 iPosition;       // 1 front cover, -1 back cover
  INT32 iPageSource;     // -1 the last page, else the first
  INT32 fBothSides;
  INT32 fExtraSheet;
  BYTE bFlags;
  SHORT sPaperSize;
  SHORT sPaperSource;
  INT32 iMediaType;
};

// ---------------------------------------------------------------- byte access
// Appends little-endian fields to a growing byte vector.
class ByteSink {
 public:
  void U8(BYTE v) { Raw(&v, 1); }
  void U16(WORD v) { Raw(&v, 2); }
  void I16(SHORT v) { Raw(&v, 2); }
  void U32(DWORD v) { Raw(&v, 4); }
  void I32(INT32 v) { Raw(&v, 4); }
  void F32(float v) { Raw(&v, 4); }
  // Out of line: inlined into a writer of a few constant-sized fields, the vector's
  // growth left GCC 12's optimiser guessing at the buffer's size after a reallocation.
  void Raw(const void* p, size_t n);
  void Utf16(std::u16string_view s) { Raw(s.data(), s.size() * 2); }
  void PatchU32(size_t at, DWORD v) { std::memcpy(bytes_.data() + at, &v, 4); }
  size_t size() const { return bytes_.size(); }
  std::vector<BYTE>& bytes() { return bytes_; }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// Reads little-endian fields from bytes of a known length. A read past the end sets
// the failed flag and yields 0; nothing is ever read outside the bytes.
class ByteReader {
 public:
  ByteReader(const BYTE* data, size_t size) : data_(data), size_(data ? size : 0) {}
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  bool ok() const { return !failed_; }
  void Fail() { failed_ = true; }
  bool Has(size_t n) const { return !failed_ && n <= size_ - pos_; }
  bool Seek(size_t at) {
    if (at > size_) {
      failed_ = true;
      return false;
    }
    pos_ = at;
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  // The next n bytes, or NULL (and failed) when fewer remain.
  const BYTE* Take(size_t n) {
    if (!Has(n)) {
      failed_ = true;
      return nullptr;
    }
    const BYTE* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  BYTE U8() { return Get<BYTE>(); }
  WORD U16() { return Get<WORD>(); }
  SHORT I16() { return Get<SHORT>(); }
  DWORD U32() { return Get<DWORD>(); }
  INT32 I32() { return Get<INT32>(); }
  float F32() { return Get<float>(); }
  // A UTF-16 string of `bytes` bytes (an odd count fails).
  std::u16string Utf16(size_t bytes) {
    if (bytes % 2 != 0) {
      failed_ = true;
      return {};
    }
    const BYTE* p = Take(bytes);
    if (!p) return {};
    std::u16string s(bytes / 2, u'\0');
    std::memcpy(s.data(), p, bytes);
    return s;
  }

 private:
  template <typename T>
  T Get() {
    T v{};
    if (const BYTE* p = Take(sizeof(T))) std::memcpy(&v, p, sizeof(T));
    return v;
  }
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

void WriteTrailer(ByteSink& out, const JournalTrailer& t);
JournalTrailer ReadTrailer(ByteReader& in);
void WritePageRecord(ByteSink& out, const JournalPageRecord& p);
JournalPageRecord ReadPageRecord(ByteReader& in);
void WriteInsertEntry(ByteSink& out, const JournalInsertEntry& e);
JournalInsertEntry ReadInsertEntry(ByteReader& in);

}  // namespace journal
