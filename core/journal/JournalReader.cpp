#include "JournalReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "JobFinishingSettings.h"

namespace journal {
namespace {

std::string Hex(DWORD v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// Bytes that remain behind `at` within `end`.
bool Fits(DWORD at, DWORD end, ULONGLONG need) { return at <= end && need <= ULONGLONG(end - at); }

WORD U16At(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}
DWORD U32At(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

using ReadAt = std::function<bool(ULONGLONG, BYTE*, size_t)>;

// The journal's bytes as the judgement reads them: all at hand (a journal in memory),
// or read from its file as far as the judgement has come, so that a journal refused at
// a record near its start has been read that far, whatever length its pages claim.
// Each read from the file reaches at least twice as far as the one before (a sound
// journal is read in a few reads), into one buffer of the journal's length that is
// filled in place, never grown and moved. A byte not at hand reads as 0.
class JournalView {
 public:
  JournalView(const BYTE* j, size_t size) : j_(j), size_(size), reached_(size) {}
  JournalView(std::vector<BYTE>& buffer, size_t size, const ReadAt& readAt, ULONGLONG base)
      : buffer_(&buffer), readAt_(&readAt), base_(base), size_(size) {
    buffer.clear();
    buffer.reserve(size);
    j_ = buffer.data();
  }
  // Whether the bytes before `upto` are at hand.
  bool Reach(ULONGLONG upto) { return upto <= reached_ || Grow(upto); }
  BYTE U8(ULONGLONG at) { return Reach(at + 1) ? j_[at] : 0; }
  WORD U16(ULONGLONG at) { return Reach(at + 2) ? U16At(j_ + at) : 0; }
  DWORD U32(ULONGLONG at) { return Reach(at + 4) ? U32At(j_ + at) : 0; }
  const BYTE* data() const { return j_; }
  bool unreadable() const { return unreadable_; }

 private:
  bool Grow(ULONGLONG upto) {
    if (!readAt_ || unreadable_ || upto > size_) return false;
    constexpr ULONGLONG kFirstRead = 1 << 20;
    const size_t to = size_t(std::min<ULONGLONG>(size_, std::max({upto, 2 * ULONGLONG(reached_), kFirstRead})));
    buffer_->resize(to);  // within its capacity: the bytes stay where they are
    j_ = buffer_->data();
    if (!(*readAt_)(base_ + reached_, buffer_->data() + reached_, to - reached_)) {
      unreadable_ = true;
      return false;
    }
    reached_ = to;
    return true;
  }
  std::vector<BYTE>* buffer_ = nullptr;
  const ReadAt* readAt_ = nullptr;
  ULONGLONG base_ = 0;
  const BYTE* j_ = nullptr;
  size_t size_ = 0, reached_ = 0;
  bool unreadable_ = false;
};

bool BitmapBytes(JournalView& j, DWORD end, DWORD at, const std::vector<DWORD>& sizes, ULONGLONG& total,
                 std::string& error) {
  if (!Fits(at, end, kBitmapHeadSize)) {
    error = "bitmap head runs past the journal at " + Hex(at);
    return false;
  }
  const DWORD index = j.U32(at);
  if (index >= sizes.size()) {
    error = "bitmap at " + Hex(at) + " names size entry " + std::to_string(index) + " of " +
            std::to_string(sizes.size());
    return false;
  }
  total = kBitmapHeadSize + ULONGLONG(sizes[index]);
  return true;
}

// The trailer at `tail` (kTrailerSize bytes) of a file of `fileSize` bytes, and
// whether it is a journal's whose length fits the file.
bool ReadFrame(const BYTE* tail, ULONGLONG fileSize, JournalTrailer& t, std::string& error) {
  ByteReader in(tail, kTrailerSize);
  t = ReadTrailer(in);
  if (t.dwMagic != kTrailerMagic) {
    error = "no journal trailer";
    return false;
  }
  if (t.dwTotalLength < kTrailerSize + 1 + kDocHeaderSize || t.dwTotalLength > fileSize) {
    error = "the trailer's total length does not fit the file";
    return false;
  }
  return true;
}

// What the journal's first record says of it: no document header of this system's
// format (no journal), a header of a version this reader does not know, or a known one.
// `first` holds the type byte and the header.
enum class Header { kNone, kOtherVersion, kKnown };
Header JudgeHeader(const BYTE* first, std::string& error) {
  if (first[0] != JREC_DOC_HEADER) {
    error = "the journal does not start with a document header";
    return Header::kNone;
  }
  const BYTE* h = first + 1;
  if (U16At(h + DHF_FormatTag) != kDocHeaderFormatTag) {
    error = "document header of an unknown format";
    return Header::kNone;
  }
  const BYTE major = h[DHF_Major], minor = h[DHF_Minor];
  if (major != kDocHeaderMajor || (minor != kDocHeaderMinor && minor != kDocHeaderMinorWithoutPlaces)) {
    error = "the journal is of another version (" + std::to_string(major) + "." + std::to_string(minor) + ")";
    return Header::kOtherVersion;
  }
  return Header::kKnown;
}

// The bits a text record may carry in a journal of the header `first`: the places
// came with the later minor version.
BYTE KnownTextBits(const BYTE* first) {
  return kTextHasAdvances | kTextHasCharIncrement | kTextHasExtraRects | kTextHasOpaqueRect |
         (first[1 + DHF_Minor] == kDocHeaderMinor ? kTextHasPlaces : 0);
}

// The journal's bytes read through the file as a ByteReader reads memory: what a check
// asks for is read when it asks, a window at a time, so that a journal is judged on
// what it claims before the rest of it is read. A pointer from Take() holds until the
// next call.
class FileBytes {
 public:
  FileBytes(const std::function<bool(ULONGLONG, BYTE*, size_t)>& readAt, ULONGLONG base, size_t size)
      : readAt_(readAt), base_(base), size_(size) {}
  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool ok() const { return !failed_; }
  bool unreadable() const { return unreadable_; }
  bool Has(size_t n) const { return !failed_ && n <= size_ - pos_; }
  bool Seek(size_t at) {
    if (at > size_) failed_ = true;
    else pos_ = at;
    return !failed_;
  }
  bool Skip(size_t n) {
    if (!Has(n)) failed_ = true;
    else pos_ += n;
    return !failed_;
  }
  const BYTE* Take(size_t n) {
    if (!Has(n)) {
      failed_ = true;
      return nullptr;
    }
    if (pos_ < windowAt_ || pos_ + n > windowAt_ + window_.size()) {
      constexpr size_t kWindow = 64 << 10;
      window_.resize(std::max(n, std::min(kWindow, size_ - pos_)));
      windowAt_ = pos_;
      if (!readAt_(base_ + pos_, window_.data(), window_.size())) {
        window_.clear();
        failed_ = unreadable_ = true;
        return nullptr;
      }
    }
    const BYTE* p = window_.data() + (pos_ - windowAt_);
    pos_ += n;
    return p;
  }
  BYTE U8() { return Get<BYTE>(); }
  WORD U16() { return Get<WORD>(); }
  DWORD U32() { return Get<DWORD>(); }

 private:
  template <typename T>
  T Get() {
    T v{};
    if (const BYTE* p = Take(sizeof(T))) std::memcpy(&v, p, sizeof(T));
    return v;
  }
  const std::function<bool(ULONGLONG, BYTE*, size_t)>& readAt_;
  ULONGLONG base_;
  size_t size_, pos_ = 0, windowAt_ = 0;
  bool failed_ = false, unreadable_ = false;
  std::vector<BYTE> window_;
};

template <class Reader>
bool ParseTail(Reader& in, JournalInfo& info, std::string& error);
bool JudgeDrawing(JournalView& view, JournalInfo& info, std::string& error);

}  // namespace

JournalLoad LoadJournal(ULONGLONG fileSize, const std::function<bool(ULONGLONG, BYTE*, size_t)>& readAt,
                        LoadedJournal& out, std::string& error) {
  out = LoadedJournal{};
  if (fileSize < kTrailerSize) {
    error = "too short for a journal";
    return JournalLoad::kNotAJournal;
  }
  BYTE tail[kTrailerSize];
  if (!readAt(fileSize - kTrailerSize, tail, kTrailerSize)) {
    error = "the file cannot be read";
    return JournalLoad::kUnreadable;
  }
  JournalTrailer t;
  if (!ReadFrame(tail, fileSize, t, error)) return JournalLoad::kNotAJournal;
  // Its offsets are 32-bit: a journal is at most 2 GB.
  if (t.dwTotalLength > 0x7FFFFFFFu) {
    error = "longer than a journal can be (2 GB)";
    return JournalLoad::kNotAJournal;
  }
  // The document header and the tail the trailer points at, before the rest is read:
  // a file without a journal's header is none, and a journal whose tail does not hold
  // is refused without reading its drawing.
  const ULONGLONG start = fileSize - t.dwTotalLength;
  BYTE first[1 + kDocHeaderSize];
  if (!readAt(start, first, sizeof first)) {
    error = "the file cannot be read";
    return JournalLoad::kUnreadable;
  }
  switch (JudgeHeader(first, error)) {
    case Header::kNone: return JournalLoad::kNotAJournal;
    case Header::kOtherVersion: return JournalLoad::kDamaged;
    case Header::kKnown: break;
  }
  FileBytes in(readAt, start, t.dwTotalLength - kTrailerSize);
  JournalInfo claimed{};  // cbStart 0: the bytes read start where the journal does
  claimed.trailer = t;
  if (!ParseTail(in, claimed, error)) {
    if (!in.unreadable()) return JournalLoad::kDamaged;
    error = "the file cannot be read";
    return JournalLoad::kUnreadable;
  }
  // The drawing, judged as it is read: a damaged record is refused with the bytes
  // before it read, however far the page it lies in claims to run.
  out.start = start;
  JournalView view(out.bytes, t.dwTotalLength, readAt, start);
  if (!JudgeDrawing(view, claimed, error)) {
    const bool unreadable = view.unreadable();
    out = LoadedJournal{};
    if (!unreadable) return JournalLoad::kDamaged;
    error = "the file cannot be read";
    return JournalLoad::kUnreadable;
  }
  out.info = std::move(claimed);
  return JournalLoad::kLoaded;
}

const char* RecordTypeName(BYTE t) {
  switch (t) {
    case JREC_COMMENT: return "comment";
    case JREC_DOC_HEADER: return "document header";
    case JREC_PAGE_DEVMODE: return "page DEVMODE";
    case JREC_PAGE: return "page";
    case JREC_SETTINGS: return "settings";
    case JREC_END_PAGE: return "end of page";
    case JREC_FONT: return "font";
    case JREC_BRUSH: return "brush";
    case JREC_COSMETIC_PEN: return "cosmetic pen";
    case JREC_PEN: return "pen";
    case JREC_TEXT: return "text";
    case JREC_BLIT: return "blit";
    case JREC_COLOR_TABLE: return "colour table";
    case JREC_PATH: return "path";
    case JREC_TRUETYPE_FILE: return "TrueType file";
    case JREC_GRADIENT: return "gradient";
    case JREC_ESCAPE: return "escape";
    case JREC_CLIP: return "clip";
    case JREC_EPS_FIGURE: return "EPS figure";
    case JREC_RESERVED10:
    case JREC_RESERVED12:
    case JREC_RESERVED13:
    case JREC_RESERVED14:
    case JREC_RESERVED39:
    case JREC_RESERVED42: return "reserved";
    default: return nullptr;
  }
}

namespace {

// MeasureRecord on the journal as the judgement reads it: only the bytes that give the
// record's extent are read, not the record.
bool Measure(JournalView& j, DWORD end, DWORD at, const std::vector<DWORD>& sizes, BYTE textBits, DWORD& payload,
             std::string& error) {
  if (at >= end) {
    error = "record at " + Hex(at) + " lies past the end";
    return false;
  }
  const BYTE type = j.U8(at);
  const DWORD p = at + 1;  // payload start
  ULONGLONG n = 0;
  auto need = [&](ULONGLONG bytes) {
    if (Fits(p, end, bytes)) return true;
    error = std::string(RecordTypeName(type) ? RecordTypeName(type) : "record") + " at " + Hex(at) +
            " runs past the journal";
    return false;
  };
  switch (type) {
    case JREC_COMMENT:
      if (!need(4)) return false;
      n = 4 + ULONGLONG(j.U16(p)) + j.U16(p + 2);
      break;
    case JREC_END_PAGE:
    case JREC_RESERVED10:
    case JREC_RESERVED39:
    case JREC_RESERVED42: n = 0; break;
    case JREC_RESERVED12:
    case JREC_RESERVED13:
    case JREC_RESERVED14: n = 4; break;
    case JREC_FONT:
      if (!need(46)) return false;
      n = 46 + 2ull * j.U8(p + 41) + 2ull * j.U8(p + 44) + (j.U8(p + 43) == 1 ? 16 : 0) + 2ull * j.U8(p + 45);
      break;
    case JREC_TRUETYPE_FILE: {
      if (!need(9)) return false;
      const DWORD length = j.U32(p + 4);
      if (length <= 1) {
        error = "TrueType file at " + Hex(at) + " holds no font";
        return false;
      }
      n = 9 + ULONGLONG(length) - 1;
      break;
    }
    case JREC_BRUSH:
      if (!need(6)) return false;
      switch (j.U8(p + 4)) {
        case 1: n = 6; break;
        case 2: n = 16; break;
        case 3:
          if (!need(10)) return false;
          n = 10 + ULONGLONG(j.U32(p + 6));
          break;
        default: error = "brush at " + Hex(at) + " of unknown kind"; return false;
      }
      break;
    case JREC_COSMETIC_PEN: n = 12; break;
    case JREC_PEN:
      if (!need(25)) return false;
      n = 25 + 4ull * j.U32(p + 21) + (j.U8(p + 20) == 1 ? 24 : 0);
      break;
    case JREC_TEXT: {
      if (!need(33)) return false;
      const ULONGLONG chars = j.U32(p + 12);
      const BYTE bits = j.U8(p + 30);
      if (bits & ~textBits) {
        error = "text at " + Hex(at) + " carries bits " + Hex(BYTE(bits & ~textBits)) +
                " that its journal's version does not know";
        return false;
      }
      if ((bits & kTextHasPlaces) && !(bits & kTextHasAdvances)) {
        error = "text at " + Hex(at) + " gives its glyphs places without advances";
        return false;
      }
      n = 33 + ((bits & 0x08) ? 16 : 0) + 2 * chars + ((bits & 0x01) ? 4 * chars : 0) + ((bits & 0x02) ? 4 : 0);
      if (bits & 0x04) {
        if (!need(n + 4)) return false;
        n += 4 + 16ull * j.U32(p + n);
      }
      if (bits & kTextHasPlaces) n += 8 * chars;
      break;
    }
    case JREC_BLIT: {
      if (!need(51)) return false;
      const BYTE bits = j.U8(p + 2);
      n = 51 + ((bits & 0x10) ? 24 : 0);
      for (BYTE flag : {BYTE(0x04), BYTE(0x08)}) {
        if (!(bits & flag)) continue;
        ULONGLONG bitmap;
        if (!Fits(p, end, n) || !BitmapBytes(j, end, DWORD(p + n), sizes, bitmap, error)) {
          if (error.empty()) error = "blit at " + Hex(at) + " runs past the journal";
          return false;
        }
        n += bitmap;
      }
      break;
    }
    case JREC_COLOR_TABLE:
      if (!need(10)) return false;
      n = 10 + 4ull * j.U16(p + 4);
      break;
    case JREC_PATH:
      if (!need(21)) return false;
      n = 21 + ULONGLONG(j.U32(p + 17));
      break;
    case JREC_GRADIENT: {
      if (!need(17)) return false;
      const ULONGLONG vertices = j.U32(p), meshes = j.U32(p + 4), mode = j.U32(p + 8);
      if (mode > 2) {
        error = "gradient at " + Hex(at) + " of unknown mode";
        return false;
      }
      n = 17 + (j.U8(p + 16) == 1 ? 8 : 0) + 16 * vertices + meshes * (mode == 2 ? 12 : 8);
      break;
    }
    case JREC_ESCAPE:
      if (!need(6)) return false;
      n = 6 + ULONGLONG(j.U32(p + 2));
      break;
    case JREC_EPS_FIGURE: {
      if (!need(4)) return false;
      const DWORD length = j.U32(p);
      if (length < kEpsFigureHeadSize) {
        error = "EPS figure at " + Hex(at) + " is too short for its head";
        return false;
      }
      if (!need(4 + ULONGLONG(length))) return false;
      if (j.U32(p + 4) != length) {
        error = "EPS figure at " + Hex(at) + " gives another size than its record";
        return false;
      }
      n = 4 + ULONGLONG(length);
      break;
    }
    case JREC_CLIP:
      if (!need(5)) return false;
      switch (j.U8(p)) {
        case 1: n = 21; break;
        case 3:
          if (!need(9)) return false;
          n = 9 + 16ull * j.U32(p + 5);
          break;
        case 5:
          if (!need(9)) return false;
          n = 9 + ULONGLONG(j.U32(p + 5));
          break;
        default: error = "clip at " + Hex(at) + " of unknown kind"; return false;
      }
      break;
    default:
      error = "unknown record type " + std::to_string(type) + " at " + Hex(at);
      return false;
  }
  if (!need(n)) return false;
  payload = DWORD(n);
  return true;
}

}  // namespace

bool MeasureRecord(const BYTE* j, DWORD end, DWORD at, const std::vector<DWORD>& sizes, BYTE textBits,
                   DWORD& payload, std::string& error) {
  JournalView view(j, end);
  return Measure(view, end, at, sizes, textBits, payload, error);
}

namespace {

// The ids a drawing record refers to, with the record type each must name.
struct Reference {
  DWORD id;
  BYTE type;
  const char* what;
};

void CollectReferences(JournalView& j, const JournalRecordInfo& r, std::vector<Reference>& refs) {
  const DWORD p = r.dwOffset + 1;
  auto brush = [&](DWORD id) {
    if (id != 0 && !(id & kSolidBrushBit)) refs.push_back({id, JREC_BRUSH, "brush"});
  };
  switch (r.bType) {
    case JREC_FONT:
      if (j.U32(p + 4)) refs.push_back({j.U32(p + 4), JREC_TRUETYPE_FILE, "TrueType file"});
      break;
    case JREC_PEN: brush(j.U32(p + 4)); break;
    case JREC_TEXT:
      // A text record without characters (an opaque box alone) may name no font.
      if (j.U32(p) != 0 || j.U32(p + 12) != 0) refs.push_back({j.U32(p), JREC_FONT, "font"});
      if (j.U32(p + 16)) refs.push_back({j.U32(p + 16), JREC_CLIP, "clip"});
      break;
    case JREC_BLIT:
      if (j.U32(p + 3)) refs.push_back({j.U32(p + 3), JREC_CLIP, "clip"});
      brush(j.U32(p + 7));
      break;
    case JREC_PATH:
      if (j.U32(p + 3)) refs.push_back({j.U32(p + 3), JREC_PEN, "pen"});
      brush(j.U32(p + 7));
      if (j.U32(p + 11)) refs.push_back({j.U32(p + 11), JREC_CLIP, "clip"});
      break;
    case JREC_GRADIENT:
      if (j.U32(p + 12)) refs.push_back({j.U32(p + 12), JREC_CLIP, "clip"});
      break;
    case JREC_ESCAPE:
      // A face download names the font it downloads (a font record before it).
      if (j.U16(p) == kDownloadFaceEscape && j.U32(p + 2) >= kFaceDownloadHead && j.U32(p + 6))
        refs.push_back({j.U32(p + 6), JREC_FONT, "font"});
      break;
    default: break;
  }
}

// The record's own id, for the types that carry one.
bool OwnIdMatches(JournalView& j, const JournalRecordInfo& r) {
  const DWORD p = r.dwOffset + 1;
  switch (r.bType) {
    case JREC_FONT:
    case JREC_TRUETYPE_FILE:
    case JREC_BRUSH:
    case JREC_PEN:
    case JREC_COLOR_TABLE: return j.U32(p) == r.dwOffset;
    case JREC_CLIP: return j.U32(p + 1) == r.dwOffset;
    default: return true;
  }
}

template <class Reader>
bool ParseSettings(Reader& in, JournalInfo& info, std::string& error) {
  if (in.U8() != JREC_SETTINGS) {
    error = "the settings offset does not name a settings record";
    return false;
  }
  const BYTE* s = in.Take(kJobFinishingSettingsSize);
  if (!s) {
    error = "settings record runs past the journal";
    return false;
  }
  std::memcpy(info.abSettings, s, kJobFinishingSettingsSize);
  s = info.abSettings;
  const BYTE flagsA = s[78], flagsB = s[79];
  if (flagsB & 0x04) info.dwSheetCopies = in.U32();
  if ((flagsA & 0x40) && U16At(s + 47) == 4) {
    info.cNupColumns = U16At(s + 53);
    info.cNupRows = U16At(s + 55);
    const ULONGLONG cells = ULONGLONG(info.cNupColumns) * info.cNupRows;
    if (cells * 8 > in.remaining()) {
      error = "N-up order tables run past the journal";
      return false;
    }
    for (auto* table : {&info.nupOrderPortrait, &info.nupOrderLandscape})
      for (ULONGLONG i = 0; i < cells; ++i) table->push_back(in.U32());
  }
  if (flagsA & 0x08) {
    info.dwPromptId = in.U32();
  } else if (flagsA & 0x10) {
    const DWORD length = in.U32();
    const BYTE* text = in.Take(length);
    if (!text) {
      error = "prompt text runs past the journal";
      return false;
    }
    info.promptText.assign(reinterpret_cast<const char*>(text), length);
  }
  if (flagsB & 0x20) info.wPageRepeat = in.U16();
  const WORD count = in.U16();
  if (count) {
    if (in.U16() != kInsertEntrySize) {
      error = "insert entries of an unknown size";
      return false;
    }
    if (ULONGLONG(count) * kInsertEntrySize > in.remaining()) {
      error = "insert list runs past the journal";
      return false;
    }
    for (WORD i = 0; i < count; ++i) {
      ByteReader entry(in.Take(kInsertEntrySize), kInsertEntrySize);
      info.inserts.push_back(ReadInsertEntry(entry));
    }
  }
  if (!in.ok()) error = "settings record runs past the journal";
  return in.ok();
}

// Every byte of a journal is a record's: the first page's drawing follows the
// document header (its names, DEVMODE and queued escapes), each page's follows the
// one before it, and the tail follows the last. Offsets that leave bytes no record
// holds (a hole of any size between the header and the tail) are refused here, from
// the header and the tail alone, before the drawing is read.
template <class Reader>
bool CheckExtents(Reader& in, const JournalInfo& info, std::string& error) {
  const BYTE* first = in.Seek(0) ? in.Take(1 + kDocHeaderSize) : nullptr;
  if (!first) {
    error = "document header runs past the journal";
    return false;
  }
  const BYTE* h = first + 1;
  ULONGLONG at = 1 + kDocHeaderSize + U16At(h + DHF_ReservedLength) + U16At(h + DHF_DevmodeSize) +
                 ULONGLONG(U32At(h + DHF_EscapeBytes));
  for (size_t f : {DHF_PrinterName, DHF_PortName, DHF_OutputName, DHF_DocumentName, DHF_AppName}) at += U16At(h + f);
  for (size_t i = 0; i < info.pages.size(); ++i) {
    const JournalPageRecord& page = info.pages[i].record;
    if (page.dwFirstRecord != at) {
      error = "page " + std::to_string(i + 1) + " starts at " + Hex(page.dwFirstRecord) + ", not at " +
              (at > 0xFFFFFFFFu ? std::string("the end of the journal") : Hex(DWORD(at))) + " where " +
              (i == 0 ? "the document header" : "page " + std::to_string(i)) + " ends";
      return false;
    }
    at += page.cbDrawing;
  }
  const DWORD tail = info.trailer.dwBitmapTableOffset ? info.trailer.dwBitmapTableOffset
                                                      : info.trailer.dwFirstPageRecordOffset;
  if (at != tail) {
    error = at < tail ? std::to_string(tail - at) + " bytes between the last page and the tail that no record holds"
                      : "the last page runs into the journal's tail";
    return false;
  }
  return true;
}

// The journal's tail (the bitmap-size table, the page records and the settings) that
// its trailer points at, each offset checked: the same check whether the journal is in
// memory or read through its file.
template <class Reader>
bool ParseTail(Reader& in, JournalInfo& info, std::string& error) {
  const JournalTrailer& t = info.trailer;
  const DWORD end = t.dwTotalLength - kTrailerSize;
  // Page records, each maybe after a page DEVMODE.
  if (!in.Seek(t.dwFirstPageRecordOffset)) {
    error = "page record offset outside the journal";
    return false;
  }
  if (t.cPages == 0 || t.cPages > end / (1 + kPageRecordSize)) {
    error = "page count does not fit the journal";
    return false;
  }
  for (DWORD i = 0; i < t.cPages; ++i) {
    JournalPageInfo page{};
    BYTE type = in.U8();
    if (type == JREC_PAGE_DEVMODE) {
      page.dwDevmodeOffset = DWORD(in.pos() - 1);
      const WORD devmodeSize = in.U16();
      if (devmodeSize < 68 + 4 || !in.Skip(devmodeSize)) {
        error = "page DEVMODE of page " + std::to_string(i + 1) + " is malformed";
        return false;
      }
      type = in.U8();
    }
    const BYTE* record = type == JREC_PAGE ? in.Take(kPageRecordSize) : nullptr;
    if (!record) {
      error = "page record " + std::to_string(i + 1) + " is missing";
      return false;
    }
    ByteReader fields(record, kPageRecordSize);
    page.record = ReadPageRecord(fields);
    info.pages.push_back(page);
  }
  if (in.pos() != t.dwSettingsOffset) {
    error = "the settings record does not follow the page records";
    return false;
  }
  if (!ParseSettings(in, info, error)) return false;
  if (in.pos() != end) {
    error = "bytes between the settings record and the trailer";
    return false;
  }
  // The bitmap-size table, read last: of all the tail it alone holds nothing to check.
  if (t.dwBitmapTableOffset) {
    if (!in.Seek(t.dwBitmapTableOffset)) {
      error = "bitmap-size table offset outside the journal";
      return false;
    }
    const DWORD count = in.U32();
    if (ULONGLONG(count) * 4 > in.remaining()) {
      error = "bitmap-size table runs past the journal";
      return false;
    }
    info.bitmapSizes.resize(count);
    for (DWORD& v : info.bitmapSizes) v = in.U32();
    if (in.pos() != t.dwFirstPageRecordOffset) {
      error = "the page records do not follow the bitmap-size table";
      return false;
    }
  }
  return CheckExtents(in, info, error);
}

// The settings a journal asks for, held to what the driver writes: the scale, the sheet
// copies and the copies of every DEVMODE (the document's and the pages').
bool CheckLimits(const BYTE* j, const JournalInfo& info, std::string& error) {
  const WORD scale = U16At(info.abSettings + JFS_ScalePercent);
  if (scale > kMaxJournalScalePercent) {
    error = "the journal asks for a scale of " + std::to_string(scale) + " %, more than the " +
            std::to_string(kMaxJournalScalePercent) + " % the driver allows";
    return false;
  }
  auto tooMany = [&error](DWORD copies, const std::string& where) {
    if (copies <= kMaxJournalCopies) return false;
    error = "the journal asks for " + std::to_string(copies) + " " + where + ", more than the " +
            std::to_string(kMaxJournalCopies) + " a job can have";
    return true;
  };
  if ((info.abSettings[JFS_FlagsB] & kJfbSheetCopies) && tooMany(info.dwSheetCopies, "sheet copies")) return false;
  if (!JudgeNupGrid(info.abSettings, error) || !JudgeBookletSignature(info.abSettings, error)) return false;
  // The copies of a DEVMODE as the player reads it: one whose own header (dmSize and
  // dmDriverExtra) fits its bytes and reaches dmCopies.
  constexpr DWORD kCopiesAt = offsetof(DEVMODEW, dmCopies);
  auto copiesOf = [j](DWORD at, DWORD size) -> DWORD {
    if (size < 72) return 0;
    const DWORD dmSize = U16At(j + at + 68), extra = U16At(j + at + 70);
    if (dmSize < kCopiesAt + 2 || dmSize + extra > size) return 0;
    return U16At(j + at + kCopiesAt);
  };
  if (tooMany(copiesOf(info.dwDevmodeOffset, info.cbDevmode), "copies")) return false;
  for (size_t i = 0; i < info.pages.size(); ++i) {
    const DWORD at = info.pages[i].dwDevmodeOffset;
    if (at && tooMany(copiesOf(at + 3, U16At(j + at + 1)), "copies on page " + std::to_string(i + 1))) return false;
  }
  return true;
}

// A recorded bitmap at `b` (at most `available` bytes: its head and data) in the
// record at `at`, judged as the player reads it: its head, its colour table a colour
// table's record before it, its tile stream whole. `scratch` is reused between bitmaps.
bool JudgeBitmap(const BYTE* b, size_t available, DWORD at, const JournalInfo& info,
                 const std::map<DWORD, BYTE>& typeAt, std::vector<BYTE>& scratch, std::string& error) {
  ByteReader in(b, available);
  const JournalBitmapHead head = ReadBitmapHead(in);
  if (!in.ok()) {
    error = "a bitmap head runs past its record";
    return false;
  }
  if (!JudgeBitmapHead(head, info.bitmapSizes, error)) return false;
  const DWORD stored = info.bitmapSizes[head.dwSizeIndex];
  const BYTE* data = in.Take(stored);
  if (!data) {
    error = "a bitmap's data runs past its record";
    return false;
  }
  if (head.dwColorTable) {
    const auto it = typeAt.find(head.dwColorTable);
    if (it == typeAt.end() || it->second != JREC_COLOR_TABLE || head.dwColorTable >= at) {
      error = "a bitmap names a colour table that is not there";
      return false;
    }
  }
  if (head.wCompression != 0) return true;  // RLE rows: every byte run expands
  const DWORD rows = DWORD(BitmapRows(head));
  const size_t stride = PackedRowBytes(size_t(head.iWidth), head.wBitsPerPixel);
  scratch.resize(stride * rows);
  if (!DecodeBitmapTiles(data, stored, DWORD(head.iWidth), rows, head.wBitsPerPixel, scratch.data(), stride)) {
    error = "a bitmap's tile stream is malformed";
    return false;
  }
  return true;
}

// A pen record as the player makes its pen: of a width it takes, made by GDI with the
// brush it names (a pattern's bits do not decide whether a pen is made of it: a tile of
// one pixel stands for them).
bool JudgePen(const BYTE* j, const JournalRecordInfo& r, std::string& error) {
  const BYTE* p = j + r.dwOffset + 1;
  RecordedPenShape pen{};
  std::vector<DWORD> entries;
  LOGBRUSH brush{BS_SOLID, 0, 0};
  BYTE tile[sizeof(BITMAPINFOHEADER) + 8 + 4] = {};
  if (r.bType == JREC_COSMETIC_PEN) {
    pen = {false, p[4], SHORT(U16At(p + 6)), p[5], U32At(p + 8) & 0xFFFFFF, nullptr, 0};
  } else {
    // Measured: the dashes lie inside the record.
    entries.resize(U32At(p + 21));
    if (!entries.empty()) std::memcpy(entries.data(), p + 25, 4 * entries.size());
    pen = {true, U32At(p + 8), LONG(U32At(p + 12)), 0, 0, entries.data(), DWORD(entries.size())};
    const DWORD brushId = U32At(p + 4);
    if (brushId & kSolidBrushBit) {
      brush.lbColor = brushId & 0xFFFFFF;
    } else if (brushId) {  // a brush record before the pen: its ids were judged
      const BYTE* b = j + brushId + 1;
      if (b[4] == kBrushPattern) {
        BITMAPINFOHEADER h{sizeof h, 1, 1, 1, 1, BI_RGB, 4, 0, 0, 2, 2};
        std::memcpy(tile, &h, sizeof h);
        brush = {BS_DIBPATTERNPT, DIB_RGB_COLORS, reinterpret_cast<ULONG_PTR>(tile)};
      } else {
        brush = {UINT(b[4] == kBrushHatched ? BS_HATCHED : BS_NULL), b[4] == kBrushHatched ? U32At(b + 6) & 0xFFFFFF : 0,
                 b[4] == kBrushHatched ? U16At(b + 14) : 0u};
      }
    }
  }
  if (!JudgePenWidth(pen.width, error)) return false;
  HPEN made = MakeRecordedPen(pen, brush);
  if (!made) {
    error = "a pen cannot be made";
    return false;
  }
  DeleteObject(made);
  return true;
}

// Whether the raster operation of index `index` reads its source: whether it differs
// from itself with the source bits turned over.
bool ReadsSource(BYTE index) { return ((index >> 2 ^ index) & 0x33) != 0; }

// A blit without a mask as GDI draws it: one without a source bitmap by an operation
// that reads none, one with a source from a rectangle that meets the bitmap. (An
// operation of black, white or the brush alone may be drawn as a hairline instead,
// which a scaled page decides: left to the drawing.) `p` is the record's payload.
bool JudgeBlitSource(const BYTE* p, const JournalBitmapHead* source, std::string& error) {
  const WORD rop4 = U16At(p);
  const BYTE index = BYTE((rop4 >> 8 & 0xF0) | (rop4 & 0x0F));
  bool ok;
  if (!source) {
    ok = !ReadsSource(index);
  } else {
    auto meets = [](LONG from, LONG length, LONGLONG side) {
      const LONGLONG a = from, b = LONGLONG(from) + length;
      return std::max<LONGLONG>(std::min(a, b), 0) < std::min(std::max(a, b), side);
    };
    const LONGLONG rows = BitmapRows(*source);
    ok = index == 0x00 || index == 0xFF || index == 0xF0 ||
         (meets(LONG(U32At(p + 27)), LONG(U32At(p + 35)), source->iWidth) &&
          meets(LONG(U32At(p + 31)), LONG(U32At(p + 39)), rows));
  }
  if (!ok) error = "a blit cannot be drawn";
  return ok;
}

// The escapes queued before the document's header, as the player plays them: each
// inside the block, a face download's font a font record of the pages or one whole
// behind it in the block, whose TrueType file is a record of the pages.
bool JudgeQueuedEscapes(const BYTE* j, const JournalInfo& info, const std::map<DWORD, BYTE>& typeAt,
                        std::string& error) {
  const DWORD blockAt = info.dwDevmodeOffset + info.cbDevmode;  // the header held it whole
  ByteReader block(j + blockAt, info.cbQueuedEscapes);
  auto is = [&typeAt](DWORD id, BYTE type) {
    const auto it = typeAt.find(id);
    return it != typeAt.end() && it->second == type;
  };
  while (block.remaining() > 0) {
    QueuedEscape e;
    if (NextQueuedEscape(block, e, error)) {
      if (e.fontId && !is(e.fontId, JREC_FONT)) {
        error = "an id that does not name a record of its kind";
      } else if (e.fontRecordSize) {
        const DWORD at = DWORD(blockAt + e.fontRecordAt);
        DWORD payload = 0;
        const DWORD file = e.fontRecordSize >= 9 ? U32At(j + at + 5) : 0;
        if (!MeasureRecord(j, DWORD(at + e.fontRecordSize), at, info.bitmapSizes, 0, payload, error))
          error = "a font record runs past its end";
        else if (file && !is(file, JREC_TRUETYPE_FILE))
          error = "a font names no TrueType file";
        else
          continue;
      } else {
        continue;
      }
    }
    error = "queued escape at " + Hex(DWORD(blockAt + e.at)) + ": " + error;
    return false;
  }
  return true;
}

// What the player reads inside the records, judged before the first page is drawn:
// the DEVMODEs, the path data of paths and clips, the bitmaps of blits and pattern
// brushes, and the hatch of a hatched brush.
bool JudgeContents(const BYTE* j, const JournalInfo& info, const std::map<DWORD, BYTE>& typeAt, std::string& error) {
  if (!DevmodeHolds(j + info.dwDevmodeOffset, info.cbDevmode)) {
    error = "the document DEVMODE is malformed";
    return false;
  }
  for (size_t i = 0; i < info.pages.size(); ++i) {
    const DWORD at = info.pages[i].dwDevmodeOffset;
    if (at && !DevmodeHolds(j + at + 3, U16At(j + at + 1))) {
      error = "the DEVMODE before page " + std::to_string(i + 1) + " is malformed";
      return false;
    }
  }
  if (!JudgeQueuedEscapes(j, info, typeAt, error)) return false;
  std::vector<PathChunk> chunks;
  std::vector<BYTE> scratch;
  for (const JournalPageInfo& page : info.pages)
    for (const JournalRecordInfo& r : page.records) {
      const BYTE* p = j + r.dwOffset + 1;
      auto where = [&r] { return std::string(RecordTypeName(r.bType)) + " at " + Hex(r.dwOffset); };
      auto fail = [&] {
        error = where() + ": " + error;
        return false;
      };
      auto path = [&](const BYTE* data, DWORD length) {
        if (DecodePathData(data, length, chunks, kMaxJournalPathPoints)) return true;
        error = where() + " holds malformed path data";
        return false;
      };
      auto bitmap = [&](const BYTE* b, size_t available) {
        return JudgeBitmap(b, available, r.dwOffset, info, typeAt, scratch, error) || fail();
      };
      switch (r.bType) {
        case JREC_PATH:
          if (!path(p + 21, U32At(p + 17))) return false;
          break;
        case JREC_CLIP:
          if (p[0] == kClipPath && !path(p + 9, U32At(p + 5))) return false;
          break;
        case JREC_BRUSH:
          if (p[4] == kBrushHatched && U16At(p + 14) > HS_DIAGCROSS) {
            error = where() + " is hatched in an unknown style";
            return false;
          }
          if (p[4] == kBrushPattern && !bitmap(p + 10, U32At(p + 6))) return false;
          break;
        case JREC_BLIT: {
          size_t off = 51 + ((p[2] & kBlitHasColourAdjustment) ? 24 : 0);
          JournalBitmapHead heads[2] = {};
          for (int k = 0; k < 2; ++k) {
            if (!(p[2] & (k == 0 ? kBlitHasSource : kBlitHasMask))) continue;
            // Its extent was measured: the head and the data its size entry gives.
            if (!bitmap(p + off, r.cbPayload - off)) return false;
            ByteReader head(p + off, kBitmapHeadSize);
            heads[k] = ReadBitmapHead(head);
            off += kBitmapHeadSize + info.bitmapSizes[heads[k].dwSizeIndex];
          }
          if (!(p[2] & kBlitHasMask) && !JudgeBlitSource(p, (p[2] & kBlitHasSource) ? &heads[0] : nullptr, error))
            return fail();
          if (p[2] & kBlitHasMask) {
            auto at = [p](size_t field) { return LONG(U32At(p + 11 + 4 * field)); };  // dx, dy, dw, dh, sx, ...
            const MaskedBlit blit{U16At(p), at(2), at(3), at(4), at(5), at(8), at(9),
                                  (p[2] & kBlitHasSource) ? &heads[0] : nullptr, heads[1]};
            if (!JudgeMaskedBlit(blit, error)) return fail();
          }
          break;
        }
        case JREC_COSMETIC_PEN:
        case JREC_PEN:
          if (!JudgePen(j, r, error)) return fail();
          break;
        case JREC_GRADIENT: {
          // Measured: the vertices, then the mesh of two or three indices a piece.
          const DWORD vertices = U32At(p), meshes = U32At(p + 4), per = U32At(p + 8) == 2 ? 3 : 2;
          const BYTE* mesh = p + 17 + (p[16] == 1 ? 8 : 0) + 16 * size_t(vertices);
          if (!JudgeGradientMesh(mesh, size_t(meshes) * per, vertices, error)) return fail();
          break;
        }
        default: break;
      }
    }
  return true;
}

}  // namespace

bool DevmodeHolds(const BYTE* devmode, DWORD size) {
  if (size < 72) return false;
  const WORD dmSize = U16At(devmode + 68), dmExtra = U16At(devmode + 70);
  return dmSize >= 72 && DWORD(dmSize) + dmExtra <= size;
}

bool JudgeBitmapHead(const JournalBitmapHead& head, const std::vector<DWORD>& bitmapSizes, std::string& error) {
  // Every bitmap a recorder writes names its size in the journal's table and holds
  // data: at least the end mark of its RLE rows, at least one code of each tile row.
  if (head.dwSizeIndex >= bitmapSizes.size()) {
    error = "a bitmap names a size that is not in the journal's table";
    return false;
  }
  if (bitmapSizes[head.dwSizeIndex] == 0) {
    error = "a bitmap without its data";
    return false;
  }
  const WORD bits = head.wBitsPerPixel;
  if (!ValidBitmapDepth(bits)) {
    error = "a bitmap of an unknown depth";
    return false;
  }
  if (head.wCompression > 2 || (head.wCompression == 1 && bits != 8) || (head.wCompression == 2 && bits != 4)) {
    error = "a bitmap of an unknown compression";
    return false;
  }
  const LONGLONG height = BitmapRows(head);
  if (head.iWidth <= 0 || head.iWidth > kMaxJournalBitmapSide || height == 0 || height > kMaxJournalBitmapSide) {
    error = "a bitmap of an impossible size";
    return false;
  }
  // Rows as the player holds them: each padded to 4 bytes, 16 bits a pixel widened to 32.
  const ULONGLONG stride = (ULONGLONG(head.iWidth) * (bits == 16 ? 32 : bits) + 31) / 32 * 4;
  if (stride * ULONGLONG(height) > kMaxJournalBitmapBytes) {
    error = "a bitmap too large to play";
    return false;
  }
  return true;
}

bool NextQueuedEscape(ByteReader& block, QueuedEscape& e, std::string& error) {
  e = QueuedEscape{};
  e.at = block.pos();
  e.code = block.U16();
  e.length = block.U32();
  e.data = block.Take(e.length);
  if (!block.ok() || !e.data) {
    error = "a queued escape overshoots its block";
    return false;
  }
  if (e.code != kDownloadFaceEscape || e.length < kFaceDownloadHead) return true;
  e.fontId = U32At(e.data);
  if (e.fontId != 0) return true;
  // The font record follows, its own type byte first, its size in the escape's third word.
  const DWORD size = U32At(e.data + 8);
  e.fontRecordAt = block.pos();
  const BYTE* record = size >= 1 && size <= block.remaining() ? block.Take(size) : nullptr;
  if (!record || record[0] != JREC_FONT) {
    error = "a queued face download without its font record";
    return false;
  }
  e.fontRecordSize = size;
  return true;
}

HPEN MakeRecordedPen(const RecordedPenShape& p, const LOGBRUSH& brush) {
  if ((p.style & PS_STYLE_MASK) == PS_NULL) return CreatePen(PS_NULL, 0, 0);
  if (p.geometric) {
    DWORD style = p.style;
    if (p.count) style = (style & ~DWORD(PS_STYLE_MASK)) | PS_USERSTYLE;
    const DWORD width = (style & ~DWORD(PS_STYLE_MASK)) == 0 && p.count == 0 ? 1 : DWORD(p.width);
    return ExtCreatePen(style, (p.style == 0 && p.count == 0) ? 1 : width, &brush, p.count,
                        p.count ? p.entries : nullptr);
  }
  DWORD cap = 0, join = PS_JOIN_ROUND;
  if (p.attributes & 0x01) cap = PS_ENDCAP_FLAT;
  if (p.attributes & 0x02) cap = PS_ENDCAP_ROUND;
  if (p.attributes & 0x04) cap = PS_ENDCAP_SQUARE;
  if (p.attributes & 0x08) join = PS_JOIN_BEVEL;
  else if (p.attributes & 0x20) join = PS_JOIN_ROUND;
  else if (p.attributes & 0x10) join = PS_JOIN_MITER;
  const LOGBRUSH solid{BS_SOLID, p.colour, 0};
  return ExtCreatePen((p.style & PS_STYLE_MASK) | cap | join | PS_GEOMETRIC, DWORD(std::max<LONG>(1, p.width)), &solid,
                      0, nullptr);
}

bool JudgePenWidth(LONGLONG width, std::string& error) {
  if (width >= 0 && width <= 0xFFFF) return true;
  error = "a pen of an impossible width";
  return false;
}

bool JudgeGradientMesh(const BYTE* mesh, size_t count, DWORD vertices, std::string& error) {
  for (size_t i = 0; i < count; ++i)
    if (U32At(mesh + 4 * i) >= vertices) {
      error = "a gradient's mesh names a vertex that is not there";
      return false;
    }
  return true;
}

bool JudgeMaskedBlit(const MaskedBlit& blit, std::string& error) {
  const JournalBitmapHead& source = blit.source ? *blit.source : blit.mask;
  const LONGLONG sourceRows = BitmapRows(source);
  const LONGLONG maskRows = BitmapRows(blit.mask);
  const BYTE fore = BYTE(blit.rop4), back = BYTE(blit.rop4 >> 8);
  auto covers = [&blit](LONG x, LONG y, LONGLONG width, LONGLONG rows) {
    return x >= 0 && y >= 0 && x + LONGLONG(blit.width) <= width && y + LONGLONG(blit.height) <= rows;
  };
  bool ok = 4ull * ULONGLONG(source.iWidth) * ULONGLONG(sourceRows) <= kMaxJournalBitmapBytes;
  if (ok && fore != back)
    ok = blit.mask.wBitsPerPixel == 1 && blit.width > 0 && blit.height > 0 &&
         covers(blit.mx, blit.my, blit.mask.iWidth, maskRows) &&
         (!(ReadsSource(fore) || ReadsSource(back)) || covers(blit.sx, blit.sy, source.iWidth, sourceRows));
  if (!ok) error = "a masked blit cannot be drawn";
  return ok;
}

bool JudgeNupGrid(const BYTE* settings, std::string& error) {
  if (!(settings[JFS_FlagsA] & kJfaNup)) return true;
  const ULONGLONG cells = ULONGLONG(U16At(settings + JFS_NupColumns)) * U16At(settings + JFS_NupRows);
  if (cells >= 1 && cells <= kJfMaxNupCells) return true;
  error = "an N-up grid without cells";
  return false;
}

bool JudgeBookletSignature(const BYTE* settings, std::string& error) {
  const WORD booklet = U16At(settings + JFS_BookletSwitch), signature = U16At(settings + JFS_SignatureSize);
  if (booklet != 1 || signature == 0 || signature >= 4) return true;
  error = "a booklet signature under four pages";
  return false;
}

namespace {

// Everything of a journal after its trailer, version and tail (`info` holds what they
// gave): the document header, every page's drawing records walked one by one, each
// judged as it is reached (its type, its extent, its own id), then the ids they name
// and what the player reads inside them. The journal is read only as far as the
// judgement has come: a damaged record is refused without the bytes behind it.
bool JudgeDrawing(JournalView& view, JournalInfo& info, std::string& error) {
  const DWORD end = info.trailer.dwTotalLength - kTrailerSize;  // the tail's records end here
  // The document header, which the first page follows (the tail held).
  if (!view.Reach(info.pages[0].record.dwFirstRecord)) return false;
  const BYTE* j = view.data();
  const BYTE textBits = KnownTextBits(j);
  ByteReader head(j, info.pages[0].record.dwFirstRecord);
  head.Skip(1);
  const BYTE* h = head.Take(kDocHeaderSize);  // judged before the tail
  info.wFlags = U16At(h + DHF_Flags);
  if (!head.Skip(U16At(h + DHF_ReservedLength))) {
    error = "document header runs past the journal";
    return false;
  }
  info.printerName = head.Utf16(U16At(h + DHF_PrinterName));
  info.portName = head.Utf16(U16At(h + DHF_PortName));
  info.outputName = head.Utf16(U16At(h + DHF_OutputName));
  info.dwDocumentNameOffset = DWORD(head.pos());
  info.documentName = head.Utf16(U16At(h + DHF_DocumentName));
  info.appName = head.Utf16(U16At(h + DHF_AppName));
  for (int k = 0; k < 4; ++k) info.awAppVersion[k] = U16At(h + DHF_AppVersion + 2 * k);
  info.cbDevmode = U16At(h + DHF_DevmodeSize);
  info.cbQueuedEscapes = U32At(h + DHF_EscapeBytes);
  info.dwDevmodeOffset = DWORD(head.pos());
  if (!head.ok() || !head.Skip(info.cbDevmode)) {
    error = "document header runs past the journal";
    return false;
  }
  // Queued escapes: each head's data stays inside the block.
  if (!head.Take(info.cbQueuedEscapes)) {
    error = "queued escapes run past the journal";
    return false;
  }
  const DWORD drawingStart = DWORD(head.pos());

  // Every page's drawing records, and the ids they refer to.
  std::map<DWORD, BYTE> typeAt;
  std::vector<std::pair<DWORD, Reference>> refs;
  for (size_t i = 0; i < info.pages.size(); ++i) {
    JournalPageInfo& page = info.pages[i];
    const DWORD first = page.record.dwFirstRecord, length = page.record.cbDrawing;
    if (first < drawingStart || !Fits(first, end, length) || length == 0) {
      error = "page " + std::to_string(i + 1) + " lies outside the drawing records";
      return false;
    }
    DWORD at = first;
    const DWORD pageEnd = first + length;
    while (at < pageEnd) {
      JournalRecordInfo r{at, view.U8(at), 0};
      if (r.bType <= JREC_SETTINGS) {
        if (view.unreadable()) return false;
        error = "record type " + std::to_string(r.bType) + " inside page " + std::to_string(i + 1);
        return false;
      }
      if (!Measure(view, pageEnd, at, info.bitmapSizes, textBits, r.cbPayload, error)) return false;
      if (!OwnIdMatches(view, r)) {
        error = std::string(RecordTypeName(r.bType)) + " at " + Hex(at) + " carries another id";
        return false;
      }
      typeAt[at] = r.bType;
      std::vector<Reference> found;
      CollectReferences(view, r, found);
      for (const auto& ref : found) refs.push_back({at, ref});
      page.records.push_back(r);
      at += 1 + r.cbPayload;
    }
    if (page.records.empty() || page.records.back().bType != JREC_END_PAGE) {
      error = "page " + std::to_string(i + 1) + " does not end with an end-of-page record";
      return false;
    }
  }
  for (const auto& [from, ref] : refs) {
    auto it = typeAt.find(ref.id);
    if (it == typeAt.end() || it->second != ref.type || ref.id >= from) {
      error = std::string("record at ") + Hex(from) + " names " + ref.what + " " + Hex(ref.id) +
              ", which is not a " + ref.what + " record before it";
      return false;
    }
  }
  // What the player reads inside the records, with the journal whole at hand.
  if (!view.Reach(info.trailer.dwTotalLength)) return false;
  j = view.data();
  return JudgeContents(j, info, typeAt, error) && CheckLimits(j, info, error);
}

}  // namespace

bool ParseJournal(const BYTE* data, size_t size, JournalInfo& info, std::string& error) {
  info = JournalInfo{};
  error.clear();
  if (data == nullptr || size < kTrailerSize) {
    error = "too short for a journal";
    return false;
  }
  if (!ReadFrame(data + size - kTrailerSize, size, info.trailer, error)) return false;
  const JournalTrailer& t = info.trailer;
  info.cbStart = size - t.dwTotalLength;
  const BYTE* j = data + info.cbStart;
  if (JudgeHeader(j, error) != Header::kKnown) return false;
  ByteReader in(j, t.dwTotalLength - kTrailerSize);
  if (!ParseTail(in, info, error)) return false;
  JournalView view(j, t.dwTotalLength);
  return JudgeDrawing(view, info, error);
}

}  // namespace journal
