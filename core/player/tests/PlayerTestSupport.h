// Test support for the player: a layout host that answers as the recording GDI's
// printer does, a sample DEVMODE, and layouts and journals built in one call.
#pragma once

#include <cstring>
#include <vector>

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
