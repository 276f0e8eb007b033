// Test support for the player: a layout host that answers as the recording GDI's
// printer does, a sample DEVMODE, and layouts and journals built in one call.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "JournalCoders.h"
#include "PageLayout.h"
#include "Player.h"
#include "RecordingGdi.h"
#include "SampleJournal.h"

namespace player::test {

// A public DEVMODE of 220 bytes (no private part).
inline std::vector<BYTE> SampleDevmode(SHORT paper = DMPAPER_LETTER, SHORT orientation = DMORIENT_PORTRAIT,
                                       SHORT duplex = DMDUP_SIMPLEX, SHORT copies = 1) {
  DEVMODEW dm{};
  std::memcpy(dm.dmDeviceName, u"QZ Printer", 22);
  dm.dmSpecVersion = 0x401;
  dm.dmSize = sizeof(DEVMODEW);
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DUPLEX;
  dm.dmPaperSize = paper;
  dm.dmOrientation = orientation;
  dm.dmDuplex = duplex;
  dm.dmCopies = copies;
  std::vector<BYTE> b(sizeof dm);
  std::memcpy(b.data(), &dm, sizeof dm);
  return b;
}

// Metrics of the recording GDI's printer: 100 dpi, quarter-inch margins.
inline DeviceMetrics TestMetrics(SHORT paper, SHORT orientation) {
  LONG w = 850, h = 1100;
  if (paper == DMPAPER_A4) w = 827, h = 1169;
  if (paper == DMPAPER_LEGAL) h = 1400;
  if (orientation == DMORIENT_LANDSCAPE) std::swap(w, h);
  DeviceMetrics m;
  m.resX = m.resY = 100;
  m.physW = w;
  m.physH = h;
  m.left = m.top = m.right = m.bottom = 25;
  m.printW = w - 50;
  m.printH = h - 50;
  return m;
}

struct TestLayout {
  PageLayout layout;
  bool ok = false;
  std::vector<std::vector<BYTE>> devmodes;  // devmode 0 is the document's
};

// Lays out `pages` pages (orientations as given, portrait by default) with the settings.
inline TestLayout Lay(const journal::JobFinishingSettings& s, int pages, SHORT duplex = DMDUP_SIMPLEX,
                      SHORT copies = 1, std::vector<SHORT> orientations = {}, DWORD sheetCopies = 1,
                      std::vector<journal::JournalInsertEntry> inserts = {}, WORD repeat = 1,
                      decltype(LayoutHost::driverOrder) driverOrder = nullptr) {
  TestLayout t;
  t.devmodes.push_back(SampleDevmode(DMPAPER_LETTER, DMORIENT_PORTRAIT, duplex, copies));
  t.devmodes.push_back(SampleDevmode(DMPAPER_LETTER, DMORIENT_LANDSCAPE, duplex, copies));
  t.layout.jfs = s;
  t.layout.sheetCopies = sheetCopies;
  t.layout.pageRepeat = repeat;
  t.layout.inserts = std::move(inserts);
  t.layout.docDevmode = DevmodeRef{0, 220};
  std::vector<JournalPageSource> sources;
  for (int i = 0; i < pages; ++i) {
    JournalPageSource p{};
    p.record.wPageNumber = WORD(i + 1);
    p.record.dwFirstRecord = DWORD(1000 + i);
    const bool landscape = size_t(i) < orientations.size() && orientations[size_t(i)] == DMORIENT_LANDSCAPE;
    const bool changes = i == 0 || (size_t(i) < orientations.size()) != (size_t(i - 1) < orientations.size()) ||
                         (size_t(i) < orientations.size() && size_t(i - 1) < orientations.size() &&
                          orientations[size_t(i)] != orientations[size_t(i - 1)]);
    if (changes) p.devmode = DevmodeRef{landscape ? 1u : 0u, 220};
    sources.push_back(p);
  }
  LayoutHost host;
  host.readDevmode = [&t](const DevmodeRef& ref, DEVMODEW& out) {
    if (ref.offset >= t.devmodes.size()) return false;
    std::memcpy(&out, t.devmodes[ref.offset].data(), sizeof out);
    return true;
  };
  host.metrics = [](const DevmodeRef&, SHORT paper, SHORT orientation, SHORT, DeviceMetrics& out) {
    out = TestMetrics(paper, orientation);
    return true;
  };
  host.driverOrder = std::move(driverOrder);
  t.ok = BuildPageList(t.layout, sources, host) && BuildSheetList(t.layout, host);
  return t;
}

// Page numbers per side (0 for blanks, -1 for leading pages).
inline std::vector<std::vector<int>> SideNumbers(const PageLayout& l) {
  std::vector<std::vector<int>> out;
  for (const PrintSide& s : l.sides) {
    std::vector<int> v;
    for (int i : s.pages) v.push_back((l.pages[size_t(i)].flags & LP_Blank) ? 0 : l.pages[size_t(i)].number);
    out.push_back(v);
  }
  return out;
}

// A journal of `n` pages, each one colour, on the recording GDI's printer.
inline SampleJournalSpec SampleSpec(const journal::JobFinishingSettings& s, int n, SHORT duplex = DMDUP_SIMPLEX) {
  SampleJournalSpec spec;
  spec.printer = u"QZ Printer";
  spec.devmode = SampleDevmode(DMPAPER_LETTER, DMORIENT_PORTRAIT, duplex);
  spec.settings = s;
  for (int i = 0; i < n; ++i) {
    SamplePage p;
    p.colours = {RGB(10 * (i + 1), 0, 0)};
    p.width = 800;
    p.height = 1050;
    spec.pages.push_back(p);
  }
  return spec;
}

// The journal's rules, one journal of two pages each: every one the player could not
// play to its end (the frame, the escapes queued before the first page, the second
// page, the layout) is refused, the player's words for it in `words`; a rule's edge
// that the player plays has no words.
struct DrawingDamage {
  const char* name;
  std::vector<BYTE> journal;
  std::string words;  // empty: sound, and played
};
inline std::vector<DrawingDamage> DrawingDamages() {
  using namespace journal;
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 2);
  spec.pages[1].paths = 1;     // a geometric pen
  spec.pages[1].picture = true;  // a blit of an 8-bit source
  auto build = [&spec](const std::function<void(SampleJournalSpec&)>& change) {
    SampleJournalSpec s = spec;
    change(s);
    return BuildSampleJournal(s);
  };
  const std::vector<BYTE> plain = build([](SampleJournalSpec&) {});
  JournalInfo info;
  std::string error;
  ParseJournal(plain.data(), plain.size(), info, error);
  auto on = [&](BYTE type) {
    for (const JournalRecordInfo& r : info.pages[1].records)
      if (r.bType == type) return r.dwOffset + 1;
    return DWORD(0);
  };
  auto changed = [&plain](DWORD at, std::vector<BYTE> bytes) {
    std::vector<BYTE> j = plain;
    std::copy(bytes.begin(), bytes.end(), j.begin() + at);
    return j;
  };
  ByteSink gradient;  // one vertex, and a rectangle of it and a second
  gradient.U8(JREC_GRADIENT);
  for (DWORD v : {1u, 1u, 0u, 0u}) gradient.U32(v);
  gradient.U8(0);
  for (int i = 0; i < 4; ++i) gradient.U32(0);
  for (DWORD v : {0u, 1u}) gradient.U32(v);
  ByteSink download;  // a face download naming a font at offset 4, where none is
  download.U8(JREC_ESCAPE);
  download.U16(kDownloadFaceEscape);
  download.U32(kFaceDownloadHead);
  for (DWORD v : {4u, 1u, 0u}) download.U32(v);
  ByteSink copy;  // a copy from a source it has not
  copy.U8(JREC_BLIT);
  copy.U16(0xCCCC);
  copy.U8(0);
  for (LONG v : {0, 0, 10, 10, 20, 20, 0, 0, 20, 20, 0, 0}) copy.I32(v);
  // A pen of 17 dashes, one more than GDI takes, where page 2's end record was, and a
  // line drawn with it.
  const DWORD dashed = info.pages[1].records.back().dwOffset;
  ByteSink dashes;
  dashes.U8(JREC_PEN);
  for (DWORD v : {dashed, kSolidBrushBit, DWORD(PS_GEOMETRIC), 1u}) dashes.U32(v);
  dashes.F32(10.0f);
  dashes.U8(0);
  dashes.U32(17);
  for (int i = 0; i < 17; ++i) dashes.U32(4);
  ByteSink line;
  POINTFIX previous{};
  EncodePathChunk({PD_BEGINSUBPATH | PD_ENDSUBPATH, {{0, 0}, {1600, 1600}}}, previous, line);
  dashes.U8(JREC_PATH);
  dashes.U8(0x01);
  dashes.U16(0x0D0D);
  for (DWORD v : {dashed, 0u, 0u}) dashes.U32(v);
  dashes.U16(0);
  dashes.U32(DWORD(line.size()));
  dashes.Raw(line.bytes().data(), line.size());
  const DWORD pen = on(JREC_PEN), blit = on(JREC_BLIT), head = blit + 51;
  auto put32 = [](std::vector<BYTE>& j, size_t at, DWORD v) { std::memcpy(&j[at], &v, 4); };
  auto u32 = [](const std::vector<BYTE>& j, size_t at) {
    DWORD v;
    std::memcpy(&v, &j[at], 4);
    return v;
  };
  const size_t trailer = plain.size() - kTrailerSize;
  // A record of page 2 after its picture, where its end record was: a colour table, which
  // the picture's bitmap names, and a brush hatched in `style`.
  ByteSink table;
  table.U8(JREC_COLOR_TABLE);
  table.U32(dashed);
  table.U16(1);
  for (DWORD v : {0u, 0x00FFFFFFu}) table.U32(v);
  std::vector<BYTE> tableAfter = build([&](auto& s) { s.pages[1].records = table.bytes(); });
  put32(tableAfter, head + 4, dashed);
  auto hatched = [&](WORD style) {
    ByteSink brush;
    brush.U8(JREC_BRUSH);
    brush.U32(dashed);
    brush.U8(kBrushHatched);
    brush.U8(0);
    for (DWORD v : {0x0000FFu, 0u}) brush.U32(v);
    brush.U16(style);
    return build([&](auto& s) { s.pages[1].records = brush.bytes(); });
  };
  // Page 1 a byte shorter than it is: page 2 starts a byte after it ends.
  std::vector<BYTE> gap = plain;
  const DWORD firstPage = u32(plain, trailer + 12) + 1 + 2;
  put32(gap, firstPage, u32(plain, firstPage) - 1);
  // The bitmap-size table of no entries, ending before the page records.
  std::vector<BYTE> shortTable = plain;
  put32(shortTable, u32(plain, trailer + 16), 0);
  ByteSink fill;  // the brush over a rectangle: no source, and none read
  fill.U8(JREC_BLIT);
  fill.U16(0xF0F0);
  fill.U8(0);
  for (LONG v : {0, 0, 10, 10, 20, 20, 0, 0, 20, 20, 0, 0}) fill.I32(v);
  auto nup = [&](WORD columns, WORD rows) {
    return build([&](auto& s) {
      s.settings = NupSettings(4);
      s.settings.SetU16(JFS_NupColumns, columns);
      s.settings.SetU16(JFS_NupRows, rows);
    });
  };
  return {
      {"a gap between pages", gap, "page 2 starts at "},
      {"page records not following the bitmap-size table", shortTable,
       "the page records do not follow the bitmap-size table"},
      {"a bitmap naming a colour table after it", tableAfter, "a bitmap names a colour table that is not there"},
      {"a bitmap higher than the player draws", changed(head + 12, {0x01, 0x00, 0x01, 0x00}),
       "a bitmap of an impossible size"},
      {"a bitmap of 16 bits a pixel too large widened to 32",
       changed(head + 8, {0x00, 0x00, 0x01, 0x00, 0x01, 0x04, 0x00, 0x00, 16, 0}), "a bitmap too large to play"},
      {"a brush hatched in an unknown style", hatched(HS_DIAGCROSS + 1), "is hatched in an unknown style"},
      {"a brush hatched in the last style", hatched(HS_DIAGCROSS), ""},
      {"a fill by the brush alone", build([&](auto& s) { s.pages[1].records = fill.bytes(); }), ""},
      {"a pattern copy from outside its source",
       [&] {
         std::vector<BYTE> j = changed(blit, {0xF0, 0xF0});
         put32(j, blit + 27, 16);
         return j;
       }(),
       ""},
      {"an N-up grid of no rows", nup(2, 0), "an N-up grid without cells"},
      {"an N-up grid of 40 x 40 cells", nup(40, 40), "an N-up grid without cells"},
      {"an N-up grid of 32 x 32 cells", nup(32, 32), ""},
      {"a pen wider than 65535", changed(pen + 12, {0x00, 0x00, 0x01, 0x00}), "a pen of an impossible width"},
      {"a pen of a negative width", changed(pen + 12, {0xFF, 0xFF, 0xFF, 0xFF}), "a pen of an impossible width"},
      {"a pen of 17 dashes", build([&](auto& s) { s.pages[1].records = dashes.bytes(); }), "a pen cannot be made"},
      {"a gradient's mesh past its vertices", build([&](auto& s) { s.pages[1].records = gradient.bytes(); }),
       "a gradient's mesh names a vertex that is not there"},
      {"a blit through a mask of 8 bits", changed(blit, {0xCC, 0xAA, 0x03 | kBlitHasMask}),
       "a masked blit cannot be drawn"},
      {"a copy without a source", build([&](auto& s) { s.pages[1].records = copy.bytes(); }),
       "a blit cannot be drawn"},
      {"a copy from right of its source", changed(blit + 27, {16, 0, 0, 0}), "a blit cannot be drawn"},
      {"a face download naming no font", build([&](auto& s) { s.pages[1].records = download.bytes(); }),
       "names font 0x4, which is not a font record before it"},
      {"a queued face download without its font record",
       build([](auto& s) { s.queuedEscapes = {{kDownloadFaceEscape, {0, 0, 0, 0, 1, 0, 0, 0, 47, 0, 0, 0}}}; }),
       "a queued face download without its font record"},
      {"a queued face download naming no font",
       build([](auto& s) { s.queuedEscapes = {{kDownloadFaceEscape, {4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}}; }),
       "an id that does not name a record of its kind"},
      {"a booklet in signatures of two pages", build([](auto& s) {
         s.settings = BookletSettings();
         s.settings.SetU16(JFS_SignatureSize, 2);
       }),
       "a booklet signature under four pages"},
  };
}

// Plays journal bytes on a recording GDI; the status.
inline int PlayOn(RecordingGdi& gdi, std::vector<BYTE> bytes, std::string* error = nullptr) {
  Player p(gdi);
  std::atomic<bool> stop{false};
  int status = kPlayerFailed;
  if (p.CheckTrailer(std::move(bytes))) status = p.Play(stop);
  if (error) *error = p.error();
  p.Close();
  return status;
}

}  // namespace player::test
