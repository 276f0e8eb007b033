// Journals of simple, recognisable pages: each page is filled with its own colour (or
// four colours, one per quarter), so that a rendering shows which page landed where.
// The main job prints its finishing samples through them, and the player's tests and
// benchmarks play them.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "JobFinishingSettings.h"

namespace player {

struct SamplePage {
  std::vector<COLORREF> colours;  // one: the whole page; four: the quarters, row by row
  LONG width = 0, height = 0;     // the page's printable size in its device units
  SHORT paper = 0;                // nonzero: a page DEVMODE with this paper precedes the page
  bool text = false;              // a line of text (a font record and a text record)
  bool picture = false;           // an 8-bit grey ramp blitted into the page's middle
  int paths = 0;                  // extra stroked paths (a cosmetic pen's lines), for heavier pages
  std::vector<BYTE> records;      // further drawing records, as they are, after the page's own
};

struct SampleJournalSpec {
  std::u16string printer;
  std::u16string output;  // a Windows path, or empty
  std::u16string document = u"Finishing sample";
  std::u16string application;
  std::vector<BYTE> devmode;  // the document DEVMODE, public and private parts
  WORD headerFlags = 0;
  journal::JobFinishingSettings settings{};
  journal::JfTailParts tail;
  std::vector<SamplePage> pages;
  // The first entries of the bitmap-size table: the stored sizes of bitmaps that a
  // page's further records carry (the pages' own pictures follow them).
  std::vector<DWORD> bitmapSizes;
  std::vector<std::pair<WORD, std::vector<BYTE>>> queuedEscapes;
  // Bytes the queued block carries after those escapes, without a head (the font
  // record of a face download made before the header).
  std::vector<BYTE> queuedRaw;
  std::vector<std::pair<WORD, std::vector<BYTE>>> firstPageEscapes;
};

std::vector<BYTE> BuildSampleJournal(const SampleJournalSpec& spec);

// Settings records for the finishing choices of the main job.
journal::JobFinishingSettings PlainSettings();
journal::JobFinishingSettings BookletSettings();
journal::JobFinishingSettings NupSettings(int pagesPerSide);  // 2, 4, 6, 8, 9 or 16
journal::JobFinishingSettings PosterSettings(int percent);
// Columns and rows (on a portrait side) of an N-up choice; {0, 0} when it is not one.
std::pair<int, int> NupGrid(int pagesPerSide);

// The colour of sample mark k (1 to 24, a grey), and the mark nearest to a colour (0 when
// the colour is near none of them, white included).
COLORREF SampleMarkColour(int k);
int SampleMarkFromColour(int red, int green, int blue);

}  // namespace player
