// The player's page order and page placement: the journal's pages become logical
// pages (with copies for repeats, covers and poster tiles, and blanks for padding),
// grouped into the sides the player prints, each page placed in its cell on its side.
// Everything here runs before the printer DC exists and only fills records; side
// output reads them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "JobFinishingSettings.h"
#include "JournalFormat.h"

namespace player {

using journal::JobFinishingSettings;
using journal::JournalInsertEntry;
using journal::JournalPageRecord;

// No job may make more sides or pages than this (repeats, copies, sets and poster
// tiles multiply).
inline constexpr ULONGLONG kMaxLayoutPages = 100000;

struct DeviceMetrics {
  LONG resX = 0, resY = 0;        // LOGPIXELSX, LOGPIXELSY
  LONG printW = 0, printH = 0;    // HORZRES, VERTRES
  LONG physW = 0, physH = 0;      // PHYSICALWIDTH, PHYSICALHEIGHT
  LONG left = 0, top = 0, right = 0, bottom = 0;  // margins
};

// The DEVMODE facts a page or side prints with.
struct DevmodeRef {
  DWORD offset = 0;  // of the DEVMODE's first byte within the journal
  DWORD size = 0;
};

enum LogicalPageFlags : DWORD {
  LP_Blank = 0x01,
  LP_Turned = 0x02,         // turned by 90 degrees in its cell
  LP_TurnDirection = 0x04,  // set: turned the other way (90 rather than 270)
  LP_Turn180 = 0x08,        // the side's content is turned 180 degrees
};

struct LogicalPage {
  JournalPageRecord record{};
  DevmodeRef devmode;
  SHORT paper = 0, source = 0, orientation = DMORIENT_PORTRAIT, copies = 1;
  DWORD media = 0;
  DeviceMetrics m;
  int number = 0;  // 1-based in the body, -1 for leading pages, 0 for blanks
  int tile = 0, tilesAcross = 1, tilesDown = 1;
  LONG overlapX = 0, overlapY = 0;  // poster overlap in pixels
  DWORD flags = 0;
  LONG rotationExtent = 0;
  LONG scaleX = 1000, scaleY = 1000;
  // Placement on the side (side device units).
  POINT vpOrg{};
  SIZE vpExt{};
  SIZE winExt{};
  RECT clip{};      // left, top, right, bottom
  POINT boxOrg{};   // the page's paper as placed
  SIZE boxExt{};
  RECT border{};    // the rectangle page borders surround (left, top, right, bottom)
  RECT margins{};   // placed margins (left, top, right, bottom)
  bool remove = false;
  bool insert = false;  // a cover page
};

enum PrintSideFlags : DWORD {
  PS_Blank = 0x001,
  PS_Remove = 0x002,
  PS_Separate = 0x004,
  PS_Prompt = 0x008,
  PS_BookletLandscape = 0x010,
  PS_Back = 0x040,
  PS_Copy = 0x080,
  PS_Turn180 = 0x100,
};

struct Grid {
  int rows = 1, cols = 1;
  LONG cellW = 0, cellH = 0;
  LONG insetL = 0, insetT = 0, insetR = 0, insetB = 0;
  LONG scale = 1000;
};

struct PrintSide {
  std::vector<int> pages;  // indexes into PageLayout::pages
  int representative = -1;
  DevmodeRef devmode;
  SHORT paper = 0, pagePaper = 0, source = 0, orientation = DMORIENT_PORTRAIT, copies = 1, duplex = 1;
  DWORD media = 0;
  DeviceMetrics m;
  SIZE extra{};
  DWORD flags = 0;
  int copyNumber = 0, sideNumber = 0, setNumber = 0, sheetIndex = 0;
  Grid grid;
  bool insert = false;
  // Front side's facts for back-side alignment.
  SHORT frontOrientation = 0, frontDuplex = 0;
};

// What the layout asks of the outside: the facts of a DEVMODE and a device's metrics
// for a DEVMODE with the given paper and orientation.
struct LayoutHost {
  // The paper, source, orientation, copies, duplex and media of the DEVMODE at `ref`.
  std::function<bool(const DevmodeRef& ref, DEVMODEW& out)> readDevmode;
  // Metrics of the device for that DEVMODE with paper, orientation, source replaced.
  std::function<bool(const DevmodeRef& ref, SHORT paper, SHORT orientation, SHORT source, DeviceMetrics& out)>
      metrics;
  // Why `metrics` gave none, naming the printer (`printer "X" is not installed`); unset
  // or empty when no cause is known.
  std::function<std::string()> metricsFailure;
  // The graphics DLL's side order for `sides` sides of one copy (output order 4): the
  // 1-based side numbers it returns, in print order. False when the query is refused or
  // answers no entries; `first` is the side whose DEVMODE the query is asked on.
  std::function<bool(const PrintSide& first, DWORD sides, std::vector<DWORD>& order)> driverOrder;
};

struct PageLayout {
  JobFinishingSettings jfs{};
  DWORD sheetCopies = 1;
  WORD pageRepeat = 1;
  std::vector<DWORD> nupPortrait, nupLandscape;
  std::vector<JournalInsertEntry> inserts;
  DevmodeRef docDevmode;
  bool twoSided = false;
  SHORT docCopies = 1;

  std::vector<LogicalPage> pages;  // every page made (never reordered: others refer by index)
  std::vector<int> leading;        // leading pages, printed first on separate sheets
  std::vector<int> body;           // the body in print order
  int frontCover = -1, backCover = -1;  // cover pages (-1 none)
  // The other side of a cover printed on both sides (-1 none): the front cover's back,
  // the back cover's inside.
  int frontCoverBack = -1, backCoverInside = -1;
  const JournalInsertEntry* frontEntry = nullptr;
  const JournalInsertEntry* backEntry = nullptr;
  std::vector<PrintSide> sides;
  int sidesPerCopy = 0;
  int totalSides = 0;
  LONG borderScale = 1000;
  // Sides and pages looked at to find each side's representative page (the measure of
  // that search's work, which stays linear in the sides and pages).
  ULONGLONG representativeSteps = 0;
  std::string error;  // why building failed

  // Settings fields.
  WORD U16(size_t at) const { return jfs.U16(at); }
  SHORT I16(size_t at) const { return SHORT(jfs.U16(at)); }
  BYTE U8(size_t at) const { return jfs.b[at]; }
  bool FlagA(BYTE f) const { return (jfs.b[journal::JFS_FlagsA] & f) != 0; }
  bool FlagB(BYTE f) const { return (jfs.b[journal::JFS_FlagsB] & f) != 0; }
  bool Booklet() const { return I16(journal::JFS_BookletSwitch) == 1; }
  bool Nup() const { return FlagA(journal::kJfaNup); }
  int LayoutMode() const { return I16(journal::JFS_LayoutMode); }
  // Pages on one side: 2 booklet, columns x rows N-up, else 1 (0 when the N-up grid is empty).
  ULONGLONG PagesPerSide() const;
};

// The input the page list is built from: the journal's pages with their DEVMODEs.
struct JournalPageSource {
  JournalPageRecord record;
  DevmodeRef devmode;
};

// A side's source, copies, duplex and media from its DEVMODE.
void TakeDevmodeFacts(PrintSide& side, const DEVMODEW& dm);

// The words for metrics the host did not give: "the printer's metrics for a page cannot
// be read" (`what` a page or a side), then the host's cause after a colon.
std::string MetricsUnread(const LayoutHost& host, const char* what);

// Builds the page list and the sheet list. False (with layout.error) on settings that
// cannot be laid out or a total beyond kMaxLayoutPages.
bool BuildPageList(PageLayout& layout, const std::vector<JournalPageSource>& pages, const LayoutHost& host);
bool BuildSheetList(PageLayout& layout, const LayoutHost& host);

// ---------------------------------------------------------------- placement
// Distances of the settings (offsets 14 to 26, 62 to 66, 76) in device pixels.
LONG ConvertDistance(const PageLayout& layout, LONG d, LONG resolution);
bool SetUpSides(PageLayout& layout, const LayoutHost& host);
bool PlaceSinglePage(PageLayout& layout, PrintSide& side, LogicalPage& page, bool at100);
// The alignment offset of a c x d page in an a x b cell.
POINT AlignInCell(const PageLayout& layout, const PrintSide& side, const LogicalPage& page, LONG a, LONG b, LONG c,
                  LONG d, bool backRemap);
void FitInside(LONG bw, LONG bh, LONG& w, LONG& h);
// Mirror and turn helpers of the alignment code.
WORD MirrorAlignment(WORD code, bool horizontal);
WORD TurnAlignment(WORD code, bool clockwise);
// The column and row of cell e.
POINT CellPosition(const PageLayout& layout, int e, int rows, int cols, bool landscape, bool turned180);
// Tiles across and down a page needs at scale s percent with overlap o (percent).
int PosterTiles(int scale, LONG overlapPercent);

}  // namespace player
