// Whole journals built record by record, read back by the reader; damaged copies are
// refused with a reason and never read past.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "JournalCoders.h"
#include "JournalReader.h"

namespace journal {
namespace {

using Bytes = std::vector<BYTE>;

// Byte `i` of a DEVMODE of 220 bytes whose header holds (dmSize 220, no driver part,
// one copy), `other` elsewhere.
BYTE DevmodeByte(int i, BYTE other) {
  switch (i) {
    case 68: return 220;
    case 69:
    case 70:
    case 71:
    case 87: return 0;
    case 86: return 1;
    default: return other;
  }
}

// Builds a journal the way the recorder lays it out.
class JournalBuilder {
 public:
  explicit JournalBuilder(DWORD escapes = 0) {
    out_.U8(JREC_DOC_HEADER);
    const std::u16string printer = u"QZ Printer", port = u"FILE:", doc = u"Report (draft)";
    out_.U16(kDocHeaderFormatTag);
    out_.U8(kDocHeaderMajor);
    out_.U8(kDocHeaderMinor);
    out_.U16(0);
    out_.U16(0);
    out_.U16(WORD(printer.size() * 2));
    out_.U16(WORD(port.size() * 2));
    out_.U16(0);
    out_.U16(WORD(doc.size() * 2));
    out_.U16(220);
    out_.U32(escapes ? 6 + escapes : 0);
    out_.U16(0);
    for (int i = 0; i < 4; ++i) out_.U16(0);
    out_.Utf16(printer);
    out_.Utf16(port);
    out_.Utf16(doc);
    for (int i = 0; i < 220; ++i) out_.U8(DevmodeByte(i, BYTE(i)));
    if (escapes) {
      out_.U16(15005);
      out_.U32(escapes);
      for (DWORD i = 0; i < escapes; ++i) out_.U8(0xEE);
    }
  }
  DWORD Here() const { return DWORD(out_.size()); }
  void BeginPage() { pageStart_ = Here(); }
  DWORD Clip(RECTL r) {
    const DWORD id = Here();
    out_.U8(JREC_CLIP);
    out_.U8(1);
    out_.U32(id);
    out_.I32(r.left);
    out_.I32(r.top);
    out_.I32(r.right);
    out_.I32(r.bottom);
    return id;
  }
  void Path(DWORD clip, DWORD pen = 0) {
    ByteSink data;
    POINTFIX previous{};
    EncodePathChunk({PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, {{0, 0}, {1600, 0}, {1600, 1600}}}, previous,
                    data);
    out_.U8(JREC_PATH);
    out_.U8(0x02);
    out_.U16(0x0D0D);
    out_.U32(pen);
    out_.U32(kSolidBrushBit | 0x0000FF);
    out_.U32(clip);
    out_.U16(1);
    out_.U32(DWORD(data.size()));
    out_.Raw(data.bytes().data(), data.size());
  }
  void Blit(DWORD clip, DWORD bitmapIndex, const Bytes& tiles) {
    out_.U8(JREC_BLIT);
    out_.U16(0xCCCC);
    out_.U8(0x02 | 0x04);
    out_.U32(clip);
    out_.U32(0);
    for (LONG v : {0, 1, 2, 3, 0, 0, 8, 4, 0, 0}) out_.I32(v);  // the whole bitmap to (0, 1), 2 by 3
    WriteBitmapHead(out_, {bitmapIndex, 0, 8, 4, 8, 0});
    out_.Raw(tiles.data(), tiles.size());
    bitmaps_.push_back(DWORD(tiles.size()));
  }
  // An EPS figure record: the EPSDATA head (its size, level 1, three corners) and text.
  void Figure() {
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
    out_.U8(JREC_EPS_FIGURE);
    out_.U32(DWORD(kEpsFigureHeadSize + eps.size()));
    out_.U32(DWORD(kEpsFigureHeadSize + eps.size()));
    out_.U32(1);
    for (LONG v : {0, 0, 160, 0, 0, 160}) out_.I32(v);
    out_.Raw(eps.data(), eps.size());
  }
  void EndPage(SHORT paper = 1, bool devmodeBefore = false) {
    out_.U8(JREC_END_PAGE);
    pages_.push_back({WORD(pages_.size() + 1), Here() - pageStart_, pageStart_, paper, 1});
    devmodes_.push_back(devmodeBefore);
  }
  Bytes Finish() {
    JournalTrailer t{kTrailerMagic, DWORD(pages_.size()), 0, 0, 0, 0};
    if (!bitmaps_.empty()) {
      t.dwBitmapTableOffset = Here();
      out_.U32(DWORD(bitmaps_.size()));
      for (DWORD b : bitmaps_) out_.U32(b);
    }
    t.dwFirstPageRecordOffset = Here();
    for (size_t i = 0; i < pages_.size(); ++i) {
      if (devmodes_[i]) {
        out_.U8(JREC_PAGE_DEVMODE);
        out_.U16(220);
        for (int k = 0; k < 220; ++k) out_.U8(DevmodeByte(k, BYTE(k ^ 0x5A)));
      }
      out_.U8(JREC_PAGE);
      WritePageRecord(out_, pages_[i]);
    }
    t.dwSettingsOffset = Here();
    out_.U8(JREC_SETTINGS);
    Bytes settings(kJobFinishingSettingsSize, 0);
    settings[51] = 3;  // layout mode N-up
    out_.Raw(settings.data(), settings.size());
    out_.U16(0);  // no inserts
    t.dwTotalLength = Here() + DWORD(kTrailerSize);
    WriteTrailer(out_, t);
    return out_.bytes();
  }

 private:
  ByteSink out_;
  DWORD pageStart_ = 0;
  std::vector<JournalPageRecord> pages_;
  std::vector<bool> devmodes_;
  std::vector<DWORD> bitmaps_;
};

Bytes SmallTiles() {
  Bytes bits(8 * 4);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE(i / 3);
  ByteSink s;
  EncodeBitmapTiles(bits.data(), 8, 8, 4, 8, false, s);
  return s.bytes();
}

Bytes FivePageJournal() {
  JournalBuilder b(12);
  for (int page = 1; page <= 5; ++page) {
    b.BeginPage();
    const DWORD clip = b.Clip({0, 0, 100 * page, 100});
    b.Path(clip);
    if (page == 2) b.Blit(clip, 0, SmallTiles());
    if (page == 4) b.Figure();
    b.EndPage(page >= 3 ? 9 : 1, page == 3);
  }
  return b.Finish();
}

TEST(JournalReader, AFivePageJournalWithADevmodeChangeBeforePageThree) {
  const Bytes j = FivePageJournal();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(j.data(), j.size(), info, error)) << error;
  EXPECT_EQ(info.cbStart, 0u);
  EXPECT_EQ(info.documentName, u"Report (draft)");
  EXPECT_EQ(info.cbQueuedEscapes, 18u);
  ASSERT_EQ(info.pages.size(), 5u);
  EXPECT_EQ(info.pages[2].dwDevmodeOffset != 0, true);
  EXPECT_EQ(info.pages[3].dwDevmodeOffset, 0u);
  EXPECT_EQ(info.pages[4].record.sPaperSize, 9);
  EXPECT_EQ(info.pages[1].records.size(), 4u);  // clip, path, blit, end of page
  ASSERT_EQ(info.pages[3].records.size(), 4u);  // clip, path, EPS figure, end of page
  EXPECT_EQ(info.pages[3].records[2].bType, JREC_EPS_FIGURE);
  EXPECT_EQ(info.pages[3].records[2].cbPayload, 4 + kEpsFigureHeadSize + 49);
  ASSERT_EQ(info.bitmapSizes.size(), 1u);
  // The trailer's first page record follows the bitmap-size table.
  EXPECT_EQ(info.trailer.dwFirstPageRecordOffset, info.trailer.dwBitmapTableOffset + 8);
  EXPECT_EQ(info.abSettings[51], 3);
}

TEST(JournalReader, AJournalBehindOtherDataIsFoundByItsLength) {
  Bytes file(1000, 0x42);
  const Bytes j = FivePageJournal();
  file.insert(file.end(), j.begin(), j.end());
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(file.data(), file.size(), info, error)) << error;
  EXPECT_EQ(info.cbStart, 1000u);
}

// Each damage is refused with a reason, and nothing is read outside the bytes (the
// journal lies in a block of exactly its size under AddressSanitizer).
TEST(JournalReader, DamagedJournalsAreRefused) {
  const Bytes good = FivePageJournal();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(good.data(), good.size(), info, error));
  const DWORD firstPage = info.pages[0].record.dwFirstRecord;
  const DWORD pathAt = info.pages[0].records[1].dwOffset;
  const DWORD figureAt = info.pages[3].records[2].dwOffset;
  struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  auto put32 = [](Bytes& b, size_t at, DWORD v) { std::memcpy(&b[at], &v, 4); };
  const size_t trailer = good.size() - kTrailerSize;
  const Damage damages[] = {
      {"no magic", [&](Bytes& b) { b[trailer] = 'X'; }},
      {"total length beyond the file", [&](Bytes& b) { put32(b, trailer + 20, DWORD(b.size() + 1)); }},
      {"page count too large", [&](Bytes& b) { put32(b, trailer + 4, 6); }},
      {"settings offset wrong", [&](Bytes& b) { put32(b, trailer + 8, 5); }},
      {"bitmap table count huge", [&](Bytes& b) { put32(b, info.trailer.dwBitmapTableOffset, 0x40000000); }},
      {"unknown record type", [&](Bytes& b) { b[firstPage] = 77; }},
      {"a clip id that is not a clip", [&](Bytes& b) { put32(b, pathAt + 1 + 11, pathAt); }},
      {"path length past the page", [&](Bytes& b) { put32(b, pathAt + 1 + 17, 0x7FFFFFF0); }},
      {"EPS figure length past the page", [&](Bytes& b) { put32(b, figureAt + 1, 0xFFFFFFF0); }},
      {"EPS figure shorter than its head", [&](Bytes& b) { put32(b, figureAt + 1, 31); }},
      {"EPS figure's own size another", [&](Bytes& b) { put32(b, figureAt + 1 + 4, 40); }},
      {"header record type", [&](Bytes& b) { b[0] = 2; }},
      {"DEVMODE size past the journal", [&](Bytes& b) { b[1 + DHF_DevmodeSize + 1] = 0xFF; }},
      {"queued escapes past the journal", [&](Bytes& b) { put32(b, 1 + DHF_EscapeBytes, 0x10000000); }},
      {"page outside the drawing records", [&](Bytes& b) { b[firstPage - 1] ^= 0; put32(b, info.trailer.dwFirstPageRecordOffset + 1 + 2, 0x10000); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes bad = good;
    d.apply(bad);
    auto* block = new BYTE[bad.size()];
    std::memcpy(block, bad.data(), bad.size());
    EXPECT_FALSE(ParseJournal(block, bad.size(), info, error));
    EXPECT_FALSE(error.empty());
    delete[] block;
  }
  // Every truncation too.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    Bytes part(good.begin(), good.begin() + cut);
    EXPECT_FALSE(ParseJournal(part.data(), part.size(), info, error)) << cut;
  }
}

// What the player reads inside the records is judged with the rest, before a page is
// drawn: a journal the reader calls sound is one the player plays. Each damage below
// leaves every record's extent and ids whole.
TEST(JournalReader, WhatThePlayerReadsInsideTheRecordsIsJudgedWithTheRest) {
  const Bytes good = FivePageJournal();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(good.data(), good.size(), info, error)) << error;
  const JournalRecordInfo path = info.pages[0].records[1], blit = info.pages[1].records[2];
  ASSERT_EQ(path.bType, JREC_PATH);
  ASSERT_EQ(blit.bType, JREC_BLIT);
  const size_t head = blit.dwOffset + 1 + 51;
  const DWORD pageDevmode = info.pages[2].dwDevmodeOffset, documentDevmode = info.dwDevmodeOffset;
  const DWORD clip = info.pages[1].records[0].dwOffset;
  auto put16 = [](Bytes& b, size_t at, WORD v) { std::memcpy(&b[at], &v, 2); };
  auto put32 = [](Bytes& b, size_t at, DWORD v) { std::memcpy(&b[at], &v, 4); };
  const struct {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string error;
  } damages[] = {
      {"the document DEVMODE's driver part past its bytes", [&](Bytes& b) { put16(b, documentDevmode + 70, 1); },
       "the document DEVMODE is malformed"},
      {"a page DEVMODE shorter than its public part", [&](Bytes& b) { put16(b, pageDevmode + 3 + 68, 40); },
       "the DEVMODE before page 3 is malformed"},
      {"path data that is no path", [&](Bytes& b) { std::fill_n(&b[path.dwOffset + 1 + 21], path.cbPayload - 21, 0xFF); },
       "holds malformed path data"},
      {"a tile stream shorter than its bitmap's rows", [&](Bytes& b) { put32(b, head + 12, 4000); },
       "a bitmap's tile stream is malformed"},
      {"a bitmap of 3 bits a pixel", [&](Bytes& b) { put16(b, head + 16, 3); }, "a bitmap of an unknown depth"},
      {"a bitmap's colour table a clip", [&](Bytes& b) { put32(b, head + 4, clip); },
       "a bitmap names a colour table that is not there"},
      {"a bitmap wider than the player draws", [&](Bytes& b) { put32(b, head + 8, kMaxJournalBitmapSide + 1); },
       "a bitmap of an impossible size"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    Bytes bad = good;
    d.apply(bad);
    EXPECT_FALSE(ParseJournal(bad.data(), bad.size(), info, error));
    EXPECT_NE(error.find(d.error), std::string::npos) << error;
  }
}

// A journal file is judged on what its trailer, document header and tail claim before
// the rest of it is read: a file of gigabytes that claims to be a journal is refused
// having been read for a few kilobytes, and a journal behind other data is read alone.
TEST(JournalLoad, AFileIsJudgedOnWhatItClaimsBeforeItIsRead) {
  const Bytes good = FivePageJournal();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(good.data(), good.size(), info, error)) << error;
  constexpr ULONGLONG kGigabyte = 1ull << 30;
  const Bytes header(good.begin(), good.begin() + info.pages[0].record.dwFirstRecord);
  // A trailer claiming `total` bytes whose one page record would lie near the start.
  auto trailer = [](DWORD total) {
    ByteSink out;
    WriteTrailer(out, JournalTrailer{kTrailerMagic, 1, total - DWORD(kTrailerSize) - 100, 300, 0, total});
    return out.bytes();
  };
  // The same journal with a hole between its last page and its tail: every offset the
  // tail gives is moved past the hole, so that the header and the tail hold.
  const DWORD tailAt = info.trailer.dwBitmapTableOffset;
  const DWORD hole = DWORD(kGigabyte) - DWORD(good.size());
  const Bytes pages(good.begin(), good.begin() + tailAt);
  Bytes movedTail(good.begin() + tailAt, good.end());
  for (size_t field : {8u, 12u, 16u, 20u}) {
    DWORD v;
    std::memcpy(&v, &movedTail[movedTail.size() - kTrailerSize + field], 4);
    v += hole;
    std::memcpy(&movedTail[movedTail.size() - kTrailerSize + field], &v, 4);
  }
  Bytes otherVersion = header;
  otherVersion[1 + DHF_Minor] = 5;
  const struct {
    const char* name;
    ULONGLONG size;
    std::map<ULONGLONG, Bytes> pieces;  // at their offsets; zeros elsewhere
    JournalLoad load;
    std::string error;
  } cases[] = {
      {"a trailer claiming a gigabyte of zeros", kGigabyte, {{kGigabyte - kTrailerSize, trailer(DWORD(kGigabyte))}},
       JournalLoad::kNotAJournal, "the journal does not start with a document header"},
      {"a journal's header and trailer around a gigabyte of zeros", kGigabyte,
       {{0, header}, {kGigabyte - kTrailerSize, trailer(DWORD(kGigabyte))}}, JournalLoad::kDamaged,
       "page record 1 is missing"},
      {"a journal's pages and tail around a gigabyte no record holds", kGigabyte,
       {{0, pages}, {tailAt + hole, movedTail}}, JournalLoad::kDamaged,
       std::to_string(hole) + " bytes between the last page and the tail that no record holds"},
      {"a journal of another version", kGigabyte,
       {{0, otherVersion}, {kGigabyte - kTrailerSize, trailer(DWORD(kGigabyte))}}, JournalLoad::kDamaged,
       "the journal is of another version (2.5)"},
      {"a trailer claiming more than 2 GB", 3 * kGigabyte,
       {{kGigabyte, header}, {3 * kGigabyte - kTrailerSize, trailer(0x80000000u)}}, JournalLoad::kNotAJournal,
       "longer than a journal can be (2 GB)"},
      {"a sound journal behind a gigabyte", kGigabyte + good.size(), {{kGigabyte, good}}, JournalLoad::kLoaded, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ULONGLONG read = 0;
    auto readAt = [&](ULONGLONG offset, BYTE* into, size_t n) {
      if (offset > c.size || n > c.size - offset) return false;
      read += n;
      std::memset(into, 0, n);
      for (const auto& [at, bytes] : c.pieces)
        for (size_t k = 0; k < bytes.size(); ++k)
          if (at + k >= offset && at + k < offset + n) into[at + k - offset] = bytes[k];
      return true;
    };
    LoadedJournal loaded;
    error.clear();
    EXPECT_EQ(LoadJournal(c.size, readAt, loaded, error), c.load);
    EXPECT_EQ(error, c.error);
    if (c.load == JournalLoad::kLoaded) {
      EXPECT_EQ(loaded.bytes, good);
      EXPECT_EQ(loaded.start, kGigabyte);
      EXPECT_LT(read, 3 * good.size());
    } else {
      EXPECT_TRUE(loaded.bytes.empty());
      EXPECT_LT(read, 1u << 20);
    }
  }

  // The same hole inside the last page, its drawing's length grown over it: every
  // offset holds, and the page is refused at the first record of the hole, the file
  // read little further than that record.
  Bytes grownTail = movedTail;
  DWORD record = info.trailer.dwFirstPageRecordOffset;
  for (const JournalPageInfo& page : info.pages) {
    if (page.dwDevmodeOffset) record = page.dwDevmodeOffset + 3 + 220;
    record += 1 + kPageRecordSize;
  }
  DWORD drawing;
  std::memcpy(&drawing, &grownTail[record - kPageRecordSize + 2 - tailAt], 4);
  drawing += hole;
  std::memcpy(&grownTail[record - kPageRecordSize + 2 - tailAt], &drawing, 4);
  ULONGLONG read = 0;
  auto readAt = [&](ULONGLONG offset, BYTE* into, size_t n) {
    if (offset > kGigabyte || n > kGigabyte - offset) return false;
    read += n;
    std::memset(into, 0, n);
    for (const auto& [at, bytes] : {std::pair<ULONGLONG, const Bytes&>{0, pages}, {tailAt + hole, grownTail}})
      for (size_t k = 0; k < bytes.size(); ++k)
        if (at + k >= offset && at + k < offset + n) into[at + k - offset] = bytes[k];
    return true;
  };
  LoadedJournal loaded;
  EXPECT_EQ(LoadJournal(kGigabyte, readAt, loaded, error), JournalLoad::kDamaged);
  EXPECT_EQ(error, "record type 0 inside page 5");
  EXPECT_TRUE(loaded.bytes.empty());
  EXPECT_LT(read, 4u << 20);
}

// A journal read from its file is judged as ParseJournal judges it in memory, and
// what the load found is what ParseJournal finds.
TEST(JournalLoad, AJournalReadFromItsFileIsJudgedAsInMemory) {
  const Bytes good = FivePageJournal();
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(good.data(), good.size(), info, error)) << error;
  auto load = [](const Bytes& bytes, LoadedJournal& loaded, std::string& why) {
    return LoadJournal(
        bytes.size(),
        [&bytes](ULONGLONG offset, BYTE* into, size_t n) {
          if (offset > bytes.size() || n > bytes.size() - offset) return false;
          std::memcpy(into, bytes.data() + offset, n);
          return true;
        },
        loaded, why);
  };
  LoadedJournal loaded;
  ASSERT_EQ(load(good, loaded, error), JournalLoad::kLoaded) << error;
  EXPECT_EQ(loaded.bytes, good);
  EXPECT_EQ(loaded.info.pages.size(), info.pages.size());
  EXPECT_EQ(loaded.info.pages[3].records.size(), info.pages[3].records.size());
  EXPECT_EQ(loaded.info.documentName, info.documentName);
  // The offsets the player restores a secure job's secrets at, from the bytes loaded.
  EXPECT_EQ(loaded.info.cbStart, info.cbStart);
  EXPECT_EQ(loaded.info.dwDevmodeOffset, info.dwDevmodeOffset);
  EXPECT_EQ(loaded.info.dwDocumentNameOffset, info.dwDocumentNameOffset);
  EXPECT_EQ(loaded.info.wFlags, info.wFlags);
  for (size_t i = 0; i < info.pages.size(); ++i)
    EXPECT_EQ(loaded.info.pages[i].dwDevmodeOffset, info.pages[i].dwDevmodeOffset) << i;
  // Every byte changed: one verdict, in the same words.
  int refused = 0;
  for (size_t at = 0; at < good.size(); ++at)
    for (BYTE value : {BYTE(0x00), BYTE(0xFF), BYTE(good[at] ^ 0x41)}) {
      Bytes bad = good;
      bad[at] = value;
      std::string words;
      const bool sound = ParseJournal(bad.data(), bad.size(), info, words);
      const JournalLoad got = load(bad, loaded, error);
      ASSERT_EQ(got == JournalLoad::kLoaded, sound) << at << ": " << words << " / " << error;
      if (sound) continue;
      ++refused;
      EXPECT_NE(got, JournalLoad::kUnreadable) << at;
      EXPECT_EQ(error, words) << at;
    }
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace journal
