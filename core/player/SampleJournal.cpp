/*
 * Builds a complete journal in memory from a spec, and offers finishing settings and grey marks
 * for samples. BuildSampleJournal appends the header, queued escapes, pages, bitmap size table,
 * page records, settings and trailer to one sink. Records name each other by their offset in that
 * sink, so the page writers must append straight to it. Offsets learned on the way end up in the
 * page records and the trailer.
 */
#include "SampleJournal.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "JournalCoders.h"
#include "JournalFormat.h"

namespace player {

using namespace journal;

namespace {

// The path is encoded into its own sink first, because its byte count goes ahead of its data.
// Coordinates are 28.4 fixed point, so 600 becomes 9600. The colour is stored in place of a brush
// id, marked by kSolidBrushBit, so no brush record is written.
void RectanglePath(ByteSink& out, COLORREF colour, LONG l, LONG t, LONG r, LONG b) {
  ByteSink data;
  POINTFIX previous{};
  EncodePathChunk({PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE,
                   {{l * 16, t * 16}, {r * 16, t * 16}, {r * 16, b * 16}, {l * 16, b * 16}}},
                  previous, data);
  out.U8(JREC_PATH);
  out.U8(0x02);
  out.U16(0x0D0D);
  out.U32(0);
  out.U32(kSolidBrushBit | (colour & 0xFFFFFF));
  out.U32(0);
  out.U16(1);
  out.U32(DWORD(data.size()));
  out.Raw(data.bytes().data(), data.size());
}

// The type byte is left to the caller: queued escapes have none, while those inside a page get
// JREC_ESCAPE first.
void WriteEscape(ByteSink& out, WORD code, const std::vector<BYTE>& data) {
  out.U16(code);
  out.U32(DWORD(data.size()));
  out.Raw(data.data(), data.size());
}

// A colour table and a blit of a 16 x 8 grey ramp; its stored size joins the table.
void WritePicture(ByteSink& out, const SamplePage& page, std::vector<DWORD>& bitmapSizes) {
  // The table's id is its own offset, so it is taken before the type byte is written.
  const DWORD table = DWORD(out.size());
  out.U8(JREC_COLOR_TABLE);
  out.U32(table);
  out.U16(256);
  out.U32(0);
  for (DWORD i = 0; i < 256; ++i) out.U32(i | i << 8 | i << 16);
  std::vector<BYTE> bits(16 * 8);
  // Column 3 of row 2 gets 3 * 16 + 2 = 50; the largest value, 247, still fits a byte.
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = BYTE((i % 16) * 16 + i / 16);
  ByteSink tiles;
  EncodeBitmapTiles(bits.data(), 16, 16, 8, 8, false, tiles);
  out.U8(JREC_BLIT);
  out.U16(0xCCCC);
  out.U8(0x03 | 0x04);
  out.U32(0);
  out.U32(0);
  for (LONG v : {page.width / 4, page.height / 4, page.width / 2, page.height / 2, LONG(0), LONG(0), LONG(16), LONG(8),
                 LONG(0), LONG(0)})
    out.I32(v);
  // The bitmap's number is the size list's length before its own size joins, so the push_back must
  // stay after this.
  WriteBitmapHead(out, {DWORD(bitmapSizes.size()), table, 16, 8, 8, 0});
  out.Raw(tiles.bytes().data(), tiles.size());
  bitmapSizes.push_back(DWORD(tiles.size()));
}

void WritePage(ByteSink& out, const SamplePage& page, int number) {
  const LONG w = page.width, h = page.height;
  // Only exactly four colours give quadrants; with two or three, the first fills the whole page.
  if (page.colours.size() == 4) {
    RectanglePath(out, page.colours[0], 0, 0, w / 2, h / 2);
    RectanglePath(out, page.colours[1], w / 2, 0, w, h / 2);
    RectanglePath(out, page.colours[2], 0, h / 2, w / 2, h);
    RectanglePath(out, page.colours[3], w / 2, h / 2, w, h);
  } else {
    RectanglePath(out, page.colours.empty() ? RGB(255, 255, 255) : page.colours[0], 0, 0, w, h);
  }
  for (int k = 0; k < page.paths; ++k) {
    // A cosmetic pen and a zigzag stroked with it.
    const DWORD pen = DWORD(out.size());
    out.U8(JREC_PEN);
    out.U32(pen);
    out.U32(kSolidBrushBit);
    out.U32(0);
    out.I32(1);
    out.F32(10.0f);
    out.U8(0);
    out.U32(0);
    ByteSink data;
    POINTFIX previous{};
    PathChunk chunk{PD_BEGINSUBPATH | PD_ENDSUBPATH, {}};
    // A width of 600 gives steps of 15 and a last point at 585. The + k applies to the even points
    // only, so each further path shifts those by one unit while the h / 4 points stay.
    for (LONG i = 0; i < 40; ++i) chunk.points.push_back({(w / 40 * i) * 16, ((i % 2) ? h / 4 : h / 8 + k) * 16});
    EncodePathChunk(chunk, previous, data);
    out.U8(JREC_PATH);
    out.U8(0x01);
    out.U16(0x0D0D);
    out.U32(pen);
    out.U32(0);
    out.U32(0);
    out.U16(0);
    out.U32(DWORD(data.size()));
    out.Raw(data.bytes().data(), data.size());
  }
  if (page.text) {
    const DWORD font = DWORD(out.size());
    const std::u16string face = u"Liberation Sans";
    const LONG em = std::max<LONG>(8, h / 20);
    out.U8(JREC_FONT);
    out.U32(font);
    out.U32(0);
    out.I32(em);
    out.I32(0);
    out.I32(em * 4);
    out.I32(0);
    out.I32(em / 2);
    out.I32(0);
    out.U16(400);
    out.U16(0x40);
    out.U8(0);
    out.U8(4);
    out.U8(0);
    out.U8(2);
    out.U8(0x22);
    out.U8(BYTE(face.size()));
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.Utf16(face);
    const std::u16string text = u"Page " + std::u16string(1, char16_t(u'0' + number % 10));
    out.U8(JREC_TEXT);
    out.U32(font);
    out.I32(w / 10);
    out.I32(h / 10 + em);
    out.U32(DWORD(text.size()));
    out.U32(0);
    out.U16(0x0D0D);
    out.U32(0);
    out.U32(0);
    out.U8(0x01);
    out.U16(0);
    out.Utf16(text);
    for (size_t i = 0; i < text.size(); ++i) out.I32(em / 2);
  }
}

}  // namespace

std::vector<BYTE> BuildSampleJournal(const SampleJournalSpec& spec) {
  ByteSink out;
  const std::u16string port = u"FILE:";
  DWORD queued = 0;
  // The header states the queued bytes before they are written, so this sum must match what
  // WriteEscape appends: a 2-byte code, a 4-byte length and the data.
  for (const auto& e : spec.queuedEscapes) queued += DWORD(kQueuedEscapeHeadSize + e.second.size());
  queued += DWORD(spec.queuedRaw.size());
  out.U8(JREC_DOC_HEADER);
  out.U16(kDocHeaderFormatTag);
  out.U8(kDocHeaderMajor);
  out.U8(kDocHeaderMinor);
  out.U16(spec.headerFlags);
  out.U16(0);
  // String lengths are in bytes, two for each UTF-16 unit, so the port counts as 10.
  out.U16(WORD(spec.printer.size() * 2));
  out.U16(WORD(port.size() * 2));
  out.U16(WORD(spec.output.size() * 2));
  out.U16(WORD(spec.document.size() * 2));
  out.U16(WORD(spec.devmode.size()));
  out.U32(queued);
  out.U16(WORD(spec.application.size() * 2));
  for (int i = 0; i < 4; ++i) out.U16(WORD(i + 1));
  out.Utf16(spec.printer);
  out.Utf16(port);
  out.Utf16(spec.output);
  out.Utf16(spec.document);
  out.Utf16(spec.application);
  out.Raw(spec.devmode.data(), spec.devmode.size());
  for (const auto& e : spec.queuedEscapes) WriteEscape(out, e.first, e.second);
  out.Raw(spec.queuedRaw.data(), spec.queuedRaw.size());

  std::vector<JournalPageRecord> records;
  std::vector<DWORD> bitmapSizes = spec.bitmapSizes;
  for (size_t i = 0; i < spec.pages.size(); ++i) {
    const DWORD start = DWORD(out.size());
    if (i == 0)
      for (const auto& e : spec.firstPageEscapes) {
        out.U8(JREC_ESCAPE);
        WriteEscape(out, e.first, e.second);
      }
    WritePage(out, spec.pages[i], int(i + 1));
    if (spec.pages[i].picture) WritePicture(out, spec.pages[i], bitmapSizes);
    out.Raw(spec.pages[i].records.data(), spec.pages[i].records.size());
    out.U8(JREC_END_PAGE);
    const SHORT paper = spec.pages[i].paper;
    records.push_back({WORD(i + 1), DWORD(out.size()) - start, start, paper, 1});
  }
  JournalTrailer t{kTrailerMagic, DWORD(records.size()), 0, 0, 0, 0};
  // With no bitmaps the table is left out and its offset stays 0.
  if (!bitmapSizes.empty()) {
    t.dwBitmapTableOffset = DWORD(out.size());
    out.U32(DWORD(bitmapSizes.size()));
    for (DWORD v : bitmapSizes) out.U32(v);
  }
  // Taken before the loop, so it points at the first page's devmode record when there is one.
  t.dwFirstPageRecordOffset = DWORD(out.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // A page with its own paper gets a copy of the devmode with dmPaperSize replaced. The size
    // test keeps that write inside the buffer.
    if (spec.pages[i].paper && spec.devmode.size() >= sizeof(DEVMODEW)) {
      std::vector<BYTE> dm = spec.devmode;
      std::memcpy(dm.data() + offsetof(DEVMODEW, dmPaperSize), &spec.pages[i].paper, 2);
      out.U8(JREC_PAGE_DEVMODE);
      out.U16(WORD(dm.size()));
      out.Raw(dm.data(), dm.size());
    }
    out.U8(JREC_PAGE);
    WritePageRecord(out, records[i]);
  }
  t.dwSettingsOffset = DWORD(out.size());
  WriteSettingsRecord(out, spec.settings, spec.tail);
  // The total includes the trailer itself, which is not yet written here.
  t.dwTotalLength = DWORD(out.size() + kTrailerSize);
  WriteTrailer(out, t);
  return out.bytes();
}

// Marks 1 to 24 run from 20 to 227 in steps of 9; mark 25 is 20 again.
COLORREF SampleMarkColour(int k) {
  // Greys, so that a monochrome printer keeps them apart.
  const int v = 20 + 9 * ((k - 1) % 24);
  return RGB(v, v, v);
}

// Finds the nearest mark, or 0 when the colour is too far from it. A grey of 31 gives (31 - 20 +
// 4) / 9 + 1 = 2, whose own grey is 29, near enough; 33 also gives 2 but is 4 away, so the result
// is 0.
int SampleMarkFromColour(int red, int green, int blue) {
  const int grey = (red + green + blue) / 3;
  const int k = (grey - 20 + 4) / 9 + 1;
  if (grey < 16 || k < 1 || k > 24) return 0;
  const int v = 20 + 9 * (k - 1);
  return std::abs(grey - v) <= 3 && std::abs(red - v) <= 6 && std::abs(blue - v) <= 6 ? k : 0;
}

// The other settings start from this one; fields not set here are zero.
JobFinishingSettings PlainSettings() {
  JobFinishingSettings s{};
  s.SetU16(JFS_LayoutMode, 1);
  s.SetU16(JFS_Alignment, 0x11);
  s.SetU16(JFS_ScalePercent, 100);
  return s;
}

// Columns come first: 6 gives 2 across and 3 down. A count not listed gives zeros, which
// NupSettings writes as they are.
std::pair<int, int> NupGrid(int n) {
  switch (n) {
    case 2: return {1, 2};
    case 4: return {2, 2};
    case 6: return {2, 3};
    case 8: return {2, 4};
    case 9: return {3, 3};
    case 16: return {4, 4};
    default: return {0, 0};
  }
}

JobFinishingSettings NupSettings(int pagesPerSide) {
  JobFinishingSettings s = PlainSettings();
  const auto [cols, rows] = NupGrid(pagesPerSide);
  s.SetU16(JFS_LayoutMode, 3);
  s.SetU16(JFS_NupColumns, WORD(cols));
  s.SetU16(JFS_NupRows, WORD(rows));
  s.SetU16(JFS_NupOrder, 1);
  s.SetU16(JFS_Alignment, 0x24);
  s.b[JFS_FlagsA] |= kJfaNup;
  s.b[JFS_FlagsB] |= kJfbScaledPages;
  return s;
}

JobFinishingSettings BookletSettings() {
  JobFinishingSettings s = PlainSettings();
  s.SetU16(JFS_BookletSwitch, 1);
  s.SetU16(JFS_LayoutMode, 4);
  s.SetU16(JFS_Alignment, 0x24);
  s.b[JFS_FlagsB] |= kJfbScaledPages;
  return s;
}

// Unlike the n-up and booklet settings, this keeps the alignment of PlainSettings. The percentage
// must fit a WORD.
JobFinishingSettings PosterSettings(int percent) {
  JobFinishingSettings s = PlainSettings();
  s.SetU16(JFS_LayoutMode, 6);
  s.SetU16(JFS_ScalePercent, WORD(percent));
  s.b[JFS_FlagsB] |= kJfbScaledPages;
  return s;
}

}  // namespace player
