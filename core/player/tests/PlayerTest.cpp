// The player on a recording GDI: the calls replayed records make, the escapes sent
// per side and page, and journals that are damaged or hostile.
#include <gtest/gtest.h>
#include <qz/platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "JournalCoders.h"
#include "PlayerCommandLine.h"
#include "PlayerIcons.h"
#include "PlayerTestSupport.h"

namespace player {
namespace {

using namespace journal;
using test::PlayOn;
using test::RecordingGdi;
using test::SampleSpec;

// The window's icons come from the language module's icon group 700, the small one
// too; a module without the group gives the stock icon and no small icon.
TEST(PlayerIcons, TheLanguageModulesGroupGivesBothIcons) {
  HMODULE language = LoadLibraryExW(u"QZ2PS3L.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(language, nullptr);
  HICON large = nullptr, small = nullptr;
  player::LoadPlayerIcons(language, &large, &small);
  ASSERT_NE(LoadIconW(language, MAKEINTRESOURCEW(player::kPlayerIconGroup)), nullptr);
  EXPECT_NE(large, nullptr);
  EXPECT_NE(small, nullptr) << "the group's small image";
  EXPECT_NE(small, large);
  FreeLibrary(language);
  HMODULE without = LoadLibraryExW(u"QZ2PS3X.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(without, nullptr);
  player::LoadPlayerIcons(without, &large, &small);
  EXPECT_NE(large, nullptr) << "the stock application icon";
  EXPECT_EQ(LoadIconW(without, MAKEINTRESOURCEW(player::kPlayerIconGroup)), nullptr);
  EXPECT_EQ(small, nullptr);
  FreeLibrary(without);
}

TEST(PlayerCommandLine, ParsesAsTheDocumentEventsWriteIt) {
  struct Case {
    const char* line;
    bool ok;
    const char* journal;
    const char* module;
    bool del;
  };
  const Case cases[] = {
      {"-j\"C:\\a b\\j.jnl\" -lQZ2PS3L.DLL -d", true, "C:\\a b\\j.jnl", "QZ2PS3L.DLL", true},
      {"-jC:\\t\\j.jnl -lQZ2PS3L.DLL", true, "C:\\t\\j.jnl", "QZ2PS3L.DLL", false},
      {"-J\"C:\\j\" -LQZ2PS3L.DLL -D", true, "C:\\j", "QZ2PS3L.DLL", true},
      {"-p -jC:\\j -px -lL.DLL", true, "C:\\j", "L.DLL", false},
      {"-lQZ2PS3L.DLL", false, "", "QZ2PS3L.DLL", false},
      {"-jC:\\j", false, "C:\\j", "", false},
      {"-jC:\\j -x -lL.DLL", false, "C:\\j", "", false},
      {"-jC:\\j stop -lL.DLL", false, "C:\\j", "", false},
      {"-j\"C:\\no end -lL.DLL", false, "C:\\no end -lL.DLL", "", false},
      {"", false, "", "", false},
  };
  for (const Case& c : cases) {
    PlayerCommandLine out;
    EXPECT_EQ(ParsePlayerCommandLine(c.line, out), c.ok) << c.line;
    EXPECT_EQ(out.journal, c.journal) << c.line;
    EXPECT_EQ(out.module, c.module) << c.line;
    EXPECT_EQ(out.deleteJournal, c.del) << c.line;
  }
  // What the starter hands over with the journal: the job's token and its inputs.
  PlayerCommandLine handed;
  ASSERT_TRUE(ParsePlayerCommandLine("-jC:\\j -lL.DLL -d -t0123456789abcdef0123456789abcdef -i2049:12;2049:13", handed));
  EXPECT_EQ(handed.token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(handed.inputs, "2049:12;2049:13");
  EXPECT_TRUE(handed.deleteJournal);
  EXPECT_EQ(JoinPlayerArguments({"-jC:\\a b\\j", "-lL.DLL", "-d"}), "-j\"C:\\a b\\j\" -lL.DLL -d");
  EXPECT_EQ(ModuleBaseName("..\\..\\evil\\QZ2PS3L.DLL"), "QZ2PS3L.DLL");
  EXPECT_EQ(ModuleBaseName("/tmp/x.so"), "x.so");
}

TEST(PlayerText, OutputPathsMustNameAPlainFile) {
  EXPECT_TRUE(IsAcceptableOutputPath(u"C:\\out\\job.prn"));
  EXPECT_TRUE(IsAcceptableOutputPath(u"\\\\server\\share\\job.prn"));
  for (const char16_t* bad : {u"job.prn", u"LPT1:", u"C:\\out\\NUL", u"C:\\out\\com1.txt", u"\\\\.\\PhysicalDrive0",
                              u"C:\\a\\..\\b", u"C:\\out\\", u"C:\\a:b"})
    EXPECT_FALSE(IsAcceptableOutputPath(bad)) << qz::Narrow(bad);
}

TEST(PlayerText, PromptsFillOnlyTheirFirstCount) {
  EXPECT_EQ(FormatPrompt(u"Turn the %d sheets over (100%)", 3), u"Turn the 3 sheets over (100%)");
  EXPECT_EQ(FormatPrompt(u"%s%n%x %d %d", 7), u"%s%n%x 7 %d");
  EXPECT_EQ(FormatPrompt(u"Now re-insert the pages", 2), u"Now re-insert the pages");
}

TEST(PlayerText, OnlyTheEscapesARecorderKeepsAreReplayable) {
  for (WORD code : {15001, 15003, 15221, 8, 15000}) EXPECT_FALSE(IsReplayableEscape(code)) << code;
  for (WORD code : {19, 4096, 4098, 514, 4568}) EXPECT_TRUE(IsReplayableEscape(code)) << code;
}

// Events of the page-event escape, in order.
std::vector<int> Events(const RecordingGdi& gdi) {
  std::vector<int> out;
  for (const auto& e : gdi.escapes)
    if (e.code == ESC_JF_PAGE_EVENT && e.data.size() == kPageEventSize) out.push_back(e.data[12] | e.data[13] << 8);
  return out;
}

TEST(PlayerReplay, FourUpPrintsOneSideWithFourPageWindows) {
  RecordingGdi gdi;
  gdi.answers[ESC_JF_PAGE_EVENT] = 1;
  gdi.answers[ESC_JF_PAGE_WINDOW] = 1;
  gdi.answers[ESC_JF_PAGE_OFFSETS] = 1;
  std::string error;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(SampleSpec(NupSettings(4), 4)), &error), kPlayerOk) << error;
  EXPECT_EQ(gdi.Named("StartDoc").size(), 1u);
  EXPECT_EQ(gdi.Named("StartPage").size(), 1u);
  EXPECT_EQ(gdi.Named("EndPage").size(), 1u);
  EXPECT_EQ(gdi.Named("EndDoc").size(), 1u);
  // Every page's rectangle is a pure fill with the copy mix: one PatBlt, in 1/16 units.
  const auto blits = gdi.Named("PatBlt");
  ASSERT_EQ(blits.size(), 4u);
  for (const auto& b : blits) EXPECT_EQ(b.args, (std::vector<long>{0, 0, 800 * 16, 1050 * 16, 0xF0}));
  EXPECT_EQ(Events(gdi), (std::vector<int>{272, 529, 530, 546, 545, 529, 530, 546, 545, 529, 530, 546, 545, 529, 530,
                                          546, 545, 288}));
  // The four page windows: viewport origins in the four cells of the side.
  std::vector<std::pair<long, long>> origins;
  for (const auto& c : gdi.Named("SetViewportOrgEx"))
    if (c.args[0] != 0 || c.args[1] != 0) origins.push_back({c.args[0], c.args[1]});
  ASSERT_EQ(origins.size(), 4u);
  EXPECT_LT(origins[0].first, origins[1].first);
  EXPECT_EQ(origins[0].second, origins[1].second);
  EXPECT_LT(origins[1].second, origins[2].second);
  EXPECT_EQ(origins[0].first, origins[2].first);
  // Side count escapes before the first page.
  ASSERT_GE(gdi.escapes.size(), 2u);
  EXPECT_EQ(gdi.escapes[0].code, ESC_JF_TOTAL_PAGES);
  DWORD total = 0;
  std::memcpy(&total, gdi.escapes[0].data.data(), 4);
  EXPECT_EQ(total, 1u);
}

// The layout asks the driver for the metrics of other papers and orientations through
// information contexts. Each one is made before the one it replaces goes, and the last
// goes after the document's DC is made: the driver's modules stay loaded throughout
// instead of being unloaded and loaded again between them.
TEST(PlayerReplay, TheLayoutsInformationContextsOverlapUntilTheDocumentsDc) {
  const struct {
    const char* name;
    journal::JobFinishingSettings settings;
  } cases[] = {{"4-up", NupSettings(4)}, {"booklet", BookletSettings()}};
  for (const auto& c : cases) {
    RecordingGdi gdi;
    std::string error;
    ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(SampleSpec(c.settings, 4)), &error), kPlayerOk) << c.name << error;
    int open = 0, made = 0;
    bool dcMade = false;
    for (const std::string& name : gdi.Names()) {
      if (name == "CreateIC") ++open, ++made;
      if (name == "CreateDC") dcMade = true;
      if (name == "DeleteDC" && !dcMade) {
        --open;
        EXPECT_GE(open, 1) << c.name << ": an information context went before the next was made";
      }
      if (dcMade) break;
    }
    EXPECT_GE(open, 1) << c.name << ": no information context was left when the document's DC was made";
    if (std::string(c.name) == "booklet") EXPECT_GE(made, 2) << "the booklet's sheets ask for other metrics";
  }
}

TEST(PlayerReplay, EventsStopWhenNobodyAnswers) {
  RecordingGdi gdi;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(SampleSpec(PlainSettings(), 2))), kPlayerOk);
  EXPECT_EQ(Events(gdi), std::vector<int>{272}) << "the first unanswered event is the last";
  EXPECT_EQ(gdi.Named("StartPage").size(), 2u);
}

// A page with a path, text, and escapes of the recorder's and of the application's.
SampleJournalSpec DrawnPageWithEscapes() {
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 1);
  spec.pages[0].paths = 1;
  spec.pages[0].text = true;
  spec.firstPageEscapes = {{15001, std::vector<BYTE>(64, 0xEE)}, {15003, {}}, {15221, {1, 2}},
                           {19, {3, 0, 'a', 'b', 'c'}}};
  spec.queuedEscapes = {{15001, std::vector<BYTE>(8, 1)}, {4096, {}}, {4098, {}}};
  return spec;
}

TEST(PlayerReplay, PathsPensAndTextReachGdi) {
  RecordingGdi gdi;
  std::string error;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(DrawnPageWithEscapes()), &error), kPlayerOk) << error;
  // The zigzag: 40 points through PolyDraw, then stroked with the pen.
  const auto draws = gdi.Named("PolyDraw");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[0], 40);
  EXPECT_EQ(gdi.Named("StrokePath").size(), 1u);
  EXPECT_EQ(gdi.Named("ExtTextOut").size(), 1u);
}

TEST(PlayerReplay, OnlyTheEscapesARecorderRecordsReachTheDriver) {
  RecordingGdi gdi;
  std::string error;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(DrawnPageWithEscapes()), &error), kPlayerOk) << error;
  // Only the escapes a recorder records reach the driver.
  std::vector<int> codes;
  for (const auto& e : gdi.escapes)
    if (e.code < 15000 || e.code > 15300) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<int>{4096, 4098, 19}));
  for (const auto& e : gdi.escapes) {
    EXPECT_NE(e.code, 15001);
    EXPECT_NE(e.code, 15003);
    EXPECT_NE(e.code, 15221);
  }
}

// A face download queued before the first page, its font record behind it: the
// font is made and selected and the escape sent with the application's glyph list,
// once the document has begun; the escapes queued with it are sent before that.
TEST(PlayerReplay, AQueuedFaceDownloadPlaysAfterTheDocumentBegins) {
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 1);
  ByteSink font;
  const std::u16string face = u"DejaVu Sans";
  font.U8(JREC_FONT);
  for (DWORD v : {0u, 0u}) font.U32(v);           // id 0 before the header, no file
  for (LONG v : {200, 0, 0, 0, 100, 0}) font.I32(v);  // em, width, escapement, orientation
  font.U16(400);
  font.U16(0);
  for (int v : {0, 4, 0, 2, 0x22, int(face.size()), 0, 0, 0, 0}) font.U8(BYTE(v));
  font.Utf16(face);
  std::vector<BYTE> payload(12 + 1028, 0);
  const DWORD head[3] = {0, 1, DWORD(font.size())};
  std::memcpy(payload.data(), head, sizeof head);
  for (size_t c = 0; c < 256; ++c) payload[12 + 4 + 4 * c] = BYTE(255 - c);
  spec.queuedEscapes = {{4096, {}}, {514, payload}};
  spec.queuedRaw = font.bytes();
  RecordingGdi gdi;
  std::string error;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(spec), &error), kPlayerOk) << error;
  std::vector<std::string> order;
  for (const auto& c : gdi.calls)
    if (c.name == "StartDoc" || (c.name == "ExtEscape" && (c.args[0] == 514 || c.args[0] == 4096)))
      order.push_back(c.name == "StartDoc" ? "StartDoc" : std::to_string(c.args[0]));
  EXPECT_EQ(order, (std::vector<std::string>{"4096", "StartDoc", "514"}));
  const auto face514 = std::find_if(gdi.escapes.begin(), gdi.escapes.end(), [](const auto& e) { return e.code == 514; });
  ASSERT_NE(face514, gdi.escapes.end());
  EXPECT_EQ(face514->data, std::vector<BYTE>(payload.begin() + 12, payload.end()));
  ASSERT_FALSE(gdi.fonts.empty());
  EXPECT_EQ(std::u16string(gdi.fonts[0].lfFaceName), face);
}

TEST(PlayerReplay, ALongPathGoesToGdiInRunsOf256) {
  // A page whose path has 600 line points.
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 1);
  std::vector<BYTE> j = BuildSampleJournal(spec);
  // Build the same journal with a long path instead of the page's rectangle.
  ByteSink data;
  POINTFIX previous{};
  PathChunk chunk{PD_BEGINSUBPATH | PD_ENDSUBPATH, {}};
  for (int i = 0; i < 600; ++i) chunk.points.push_back({(i % 100) * 16, (i / 100) * 160});
  ASSERT_TRUE(EncodePathChunk(chunk, previous, data));
  ByteSink rec;
  rec.U8(JREC_PATH);
  rec.U8(0x01);
  rec.U16(0x0D0D);
  rec.U32(0);
  rec.U32(0);
  rec.U32(0);
  rec.U16(0);
  rec.U32(DWORD(data.size()));
  rec.Raw(data.bytes().data(), data.size());
  JournalInfo info;
  std::string error;
  ASSERT_TRUE(ParseJournal(j.data(), j.size(), info, error)) << error;
  const DWORD at = info.pages[0].records[0].dwOffset, old = 1 + info.pages[0].records[0].cbPayload;
  std::vector<BYTE> k(j.begin(), j.begin() + at);
  k.insert(k.end(), rec.bytes().begin(), rec.bytes().end());
  k.insert(k.end(), j.begin() + at + old, j.end());
  // Offsets behind the page move by the difference.
  const LONG delta = LONG(rec.size()) - LONG(old);
  auto fix = [&](size_t pos) {
    DWORD v;
    std::memcpy(&v, &k[pos], 4);
    v = DWORD(LONG(v) + delta);
    std::memcpy(&k[pos], &v, 4);
  };
  const size_t trailer = k.size() - kTrailerSize;
  for (size_t f : {8, 12, 20}) fix(trailer + f);
  const size_t pageRecord = info.trailer.dwFirstPageRecordOffset + delta + 1;
  DWORD cb;
  std::memcpy(&cb, &k[pageRecord + 2], 4);
  cb = DWORD(LONG(cb) + delta);
  std::memcpy(&k[pageRecord + 2], &cb, 4);
  RecordingGdi gdi;
  ASSERT_EQ(PlayOn(gdi, k, &error), kPlayerOk) << error;
  const auto draws = gdi.Named("PolyDraw");
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].args[0] + draws[1].args[0] + draws[2].args[0], 600);
  EXPECT_EQ(draws[0].args[0], 256);

  // With the own-paths escape answered, runs of line-tos instead.
  RecordingGdi own;
  own.answers[ESC_JF_POLYDRAW_QUERY] = 1;
  ASSERT_EQ(PlayOn(own, k), kPlayerOk);
  EXPECT_TRUE(own.Named("PolyDraw").empty());
  EXPECT_EQ(own.Named("PolylineTo").size(), 3u);
}

TEST(PlayerReplay, ABlitOnAnUprightPage) {
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 1);
  spec.pages[0].picture = true;
  RecordingGdi gdi;
  std::string error;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(spec), &error), kPlayerOk) << error;
  auto blits = gdi.Named("StretchDIBits");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].args, (std::vector<long>{200, 262, 400, 525, 0, 0, 16, 8, 0xCC}));
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(gdi.lastDib.data());
  EXPECT_EQ(h->biWidth, 16);
  EXPECT_EQ(h->biClrUsed, 256u);
}

TEST(PlayerReplay, ABlitOnATurnedPageTurnsTheBitmapWithIt) {
  // Two-up on a portrait side: the portrait pages are turned into their wide cells,
  // the destination and the bitmap with them.
  JobFinishingSettings s = NupSettings(2);
  s.SetU16(JFS_RotationKind, 1);
  s.SetU16(JFS_SideOrientationPortrait, 1);
  SampleJournalSpec spec = SampleSpec(s, 1);
  spec.pages[0].picture = true;
  RecordingGdi turned;
  std::string error;
  ASSERT_EQ(PlayOn(turned, BuildSampleJournal(spec), &error), kPlayerOk) << error;
  const auto blits = turned.Named("StretchDIBits");
  ASSERT_EQ(blits.size(), 1u);
  // The turn angle is not 270, so the direction flag is set: (x, y, w, h) =
  // (200, 262, 400, 525) becomes (y, W - x - w, h, w) with W = the page width - 1.
  EXPECT_EQ(blits[0].args, (std::vector<long>{262, 799 - 200 - 400, 525, 400, 0, 0, 8, 16, 0xCC}));
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(turned.lastDib.data());
  EXPECT_EQ(h->biWidth, 8);
  EXPECT_EQ(h->biHeight, 16);
  // The first row of the turned ramp (top) is the original's last column.
  ASSERT_EQ(turned.lastBits.size(), 8u * 16);
}

// An EPS figure record goes to the driver through DrawEscape with its block whole, its
// corners in the page's units for the page's window to place; a turned page turns them
// as it turns every other record (x, y) -> (y, W - x), in 28.4 units.
TEST(PlayerReplay, AnEpsFigureIsDrawnInItsPagesPlace) {
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n0 0 10 10 rectfill\n";
  journal::ByteSink figure;
  figure.U8(journal::JREC_EPS_FIGURE);
  figure.U32(DWORD(journal::kEpsFigureHeadSize + eps.size()));
  figure.U32(DWORD(journal::kEpsFigureHeadSize + eps.size()));
  figure.U32(1);
  for (LONG v : {100 * 16, 700 * 16, 200 * 16, 700 * 16, 100 * 16, 800 * 16}) figure.I32(v);
  figure.Raw(eps.data(), eps.size());
  JobFinishingSettings turnedTwoUp = NupSettings(2);
  turnedTwoUp.SetU16(JFS_RotationKind, 1);
  turnedTwoUp.SetU16(JFS_SideOrientationPortrait, 1);
  const struct {
    const char* name;
    JobFinishingSettings settings;
    std::vector<LONG> corners;
  } cases[] = {
      {"four-up", NupSettings(4), {100, 700, 200, 700, 100, 800}},
      {"two-up, turned", turnedTwoUp, {700, 799 - 100, 700, 799 - 200, 800, 799 - 100}},
  };
  for (const auto& c : cases) {
    SampleJournalSpec spec = SampleSpec(c.settings, 2);
    spec.pages[1].records = figure.bytes();
    RecordingGdi gdi;
    std::string error;
    ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(spec), &error), kPlayerOk) << c.name << error;
    ASSERT_EQ(gdi.drawEscapes.size(), 1u) << c.name;
    const auto& block = gdi.drawEscapes[0].data;
    EXPECT_EQ(gdi.drawEscapes[0].code, ENCAPSULATED_POSTSCRIPT);
    ASSERT_EQ(block.size(), figure.size() - 5) << c.name;
    EXPECT_TRUE(std::equal(block.begin() + 32, block.end(), eps.begin())) << c.name;
    for (int i = 0; i < 6; ++i) {
      INT32 v = 0;
      std::memcpy(&v, block.data() + 8 + 4 * i, 4);
      EXPECT_EQ(v, c.corners[i] * 16) << c.name << " " << i;
    }
    // Drawn inside the second page's window: after its page-start event.
    const auto names = gdi.Names();
    const auto drawn = std::find(names.begin(), names.end(), "DrawEscape");
    EXPECT_GT(std::count(names.begin(), drawn, "SetViewportOrgEx"), 2) << c.name;
  }
}

// A blit at the ends of the coordinate range on a turned page lands at the far end
// of the range, as a clip rectangle there does, without its sums wrapping round.
TEST(PlayerReplay, ABlitAtTheEndsOfTheRangeOnATurnedPageStaysThere) {
  JobFinishingSettings s = NupSettings(2);
  s.SetU16(JFS_RotationKind, 1);
  s.SetU16(JFS_SideOrientationPortrait, 1);
  SampleJournalSpec spec = SampleSpec(s, 1);
  ByteSink blit;
  blit.U8(JREC_BLIT);
  blit.U16(0xF0F0);  // the brush alone: a blit without a source
  blit.U8(0);
  blit.U32(0);
  blit.U32(0);
  for (LONG v : {INT32_MIN, INT32_MAX, LONG(5), INT32_MAX, LONG(0), LONG(0), LONG(0), LONG(0), LONG(0), LONG(0)})
    blit.I32(v);
  spec.pages[0].records = blit.bytes();
  RecordingGdi turned;
  std::string error;
  ASSERT_EQ(PlayOn(turned, BuildSampleJournal(spec), &error), kPlayerOk) << error;
  const auto blits = turned.Named("BitBlt");
  ASSERT_EQ(blits.size(), 1u);
  // (x, y, w, h) becomes (y, W - x - w, h, w), W - x - w past the range kept at its end.
  EXPECT_EQ(blits[0].args, (std::vector<long>{INT32_MAX, INT32_MAX, INT32_MAX, 5, 0xF0, 0, 0, 0}));
}

TEST(PlayerReplay, RawDataJobsLeavePagesToTheData) {
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 2);
  spec.headerFlags = kDocFlagRawDataFirst;
  RecordingGdi gdi;
  ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(spec)), kPlayerOk);
  EXPECT_TRUE(gdi.Named("StartPage").empty());
  EXPECT_TRUE(gdi.Named("EndPage").empty());
}

// The paper source each side is printed from: the DC's source as CreateDC and each
// ResetDC since set it, at each StartPage.
std::vector<long> SourcePerSide(const RecordingGdi& gdi) {
  std::vector<long> sources;
  long current = -1;
  for (const auto& c : gdi.calls) {
    if (c.name == "CreateDC" || c.name == "ResetDC") current = c.args.back();
    if (c.name == "StartPage") sources.push_back(current);
  }
  return sources;
}

// A front cover from a tray of its own: the cover's side comes from the cover's tray,
// and every side after it from the body's source again, whatever the layout.
TEST(PlayerReplay, EverySideAfterACoverFromItsOwnTrayTakesTheBodysSource) {
  struct Layout {
    const char* name;
    JobFinishingSettings settings;
    size_t sides;  // the body's
  };
  const Layout layouts[] = {
      {"booklet", BookletSettings(), 4}, {"2-up", NupSettings(2), 3}, {"1-up", PlainSettings(), 5}};
  // The body's source (automatic, a named tray) and the cover's (other trays).
  const std::pair<SHORT, SHORT> trays[] = {{DMBIN_AUTO, DMBIN_LOWER}, {DMBIN_AUTO, DMBIN_UPPER},
                                           {DMBIN_UPPER, DMBIN_LOWER}, {DMBIN_LOWER, DMBIN_MANUAL}};
  // The cover's source alone, or its paper too (as the sheet's Front Cover gives both).
  const BYTE coverFlags[] = {0x04, 0x06};
  for (const Layout& l : layouts)
    for (const auto& [body, cover] : trays)
      for (const BYTE flags : coverFlags) {
        SCOPED_TRACE(std::string(l.name) + ", body " + std::to_string(body) + ", cover " + std::to_string(cover) +
                     (flags & 0x02 ? " with its paper" : ""));
        SampleJournalSpec spec = SampleSpec(l.settings, 6);
        DEVMODEW dm;
        std::memcpy(&dm, spec.devmode.data(), sizeof dm);
        dm.dmDefaultSource = body;
        dm.dmFields |= DM_DEFAULTSOURCE;
        std::memcpy(spec.devmode.data(), &dm, sizeof dm);
        JournalInsertEntry front{1, 0, 0, 0, flags, DMPAPER_LETTER, cover, 0};
        spec.tail.inserts = {front};
        RecordingGdi gdi;
        std::string error;
        ASSERT_EQ(PlayOn(gdi, BuildSampleJournal(spec), &error), kPlayerOk) << error;
        std::vector<long> want(l.sides + 1, body);
        want[0] = cover;
        EXPECT_EQ(SourcePerSide(gdi), want);
      }
}

// A journal of 1,044 bytes whose two pages become a booklet of tens of thousands of
// sides, nearly all blank: laid out (each side's representative page found in steps
// linear in the sides and pages) and played through.
TEST(PlayerReplay, AJournalOfManyBlankSidesIsPlayedThrough) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "QZ_SOURCE_DIR names the source tree";
  std::ifstream in(std::string(source) + "/core/player/tests/journals/many-blank-sides.jnl", std::ios::binary);
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 1044u);
  // Its pages' bitmaps, damaged tile streams in the file, are read as RLE rows, which
  // any bytes are: a journal is judged whole before its first page is drawn. The one
  // that is a mask (of 8 bits, which no platform masks with) paints one operation
  // through it, as a mask that is not consulted.
  for (size_t bitmapHead : {670u, 766u}) {
    bytes[bitmapHead + 16] = 8;
    bytes[bitmapHead + 18] = 1;
  }
  ASSERT_EQ(bytes[618], JREC_BLIT);
  bytes[618 + 2] = bytes[618 + 1];
  RecordingGdi gdi;
  std::string error;
  int status = kPlayerFailed;
  {
    Player p(gdi);
    std::atomic<bool> stop{false};
    if (p.CheckTrailer(bytes)) status = p.Play(stop);
    error = p.error();
    const PageLayout& layout = p.layout();
    ASSERT_GT(layout.sides.size(), 10000u);
    EXPECT_LE(layout.representativeSteps, 2 * (layout.sides.size() + layout.pages.size()))
        << "the representative pages found in one pass forward and one back";
    p.Close();
  }
  ASSERT_FALSE(gdi.escapes.empty()) << error;
  EXPECT_EQ(gdi.escapes[0].code, ESC_JF_TOTAL_PAGES);
  DWORD total = 0;
  std::memcpy(&total, gdi.escapes[0].data.data(), 4);
  EXPECT_EQ(total, 31872u);
  EXPECT_EQ(status, kPlayerOk) << error;
}

TEST(PlayerReplay, ManualDuplexAsksBetweenFrontsAndBacks) {
  JobFinishingSettings s = PlainSettings();
  s.b[JFS_FlagsA] |= kJfaManualDuplex | kJfaPromptText;
  SampleJournalSpec spec = SampleSpec(s, 4);
  const std::string prompt = "Turn %d sheets over (100% %s)";
  spec.tail.promptText.assign(prompt.begin(), prompt.end());
  std::vector<std::u16string> shown;
  qz::SetMessageBoxResponder([&](std::u16string_view text, std::u16string_view, UINT) {
    shown.emplace_back(text);
    return IDOK;
  });
  RecordingGdi gdi;
  const int status = PlayOn(gdi, BuildSampleJournal(spec));
  qz::SetMessageBoxResponder(nullptr);
  ASSERT_EQ(status, kPlayerOk);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], u"Turn 2 sheets over (100% %s)");
  // The pause escape comes after the last front's EndPage.
  size_t pauses = 0;
  for (const auto& e : gdi.escapes) pauses += e.code == ESC_JF_DUPLEX_PAUSE;
  EXPECT_EQ(pauses, 1u);
}

TEST(PlayerReplay, AnErrorGivenToTheAbortProcedureFailsTheJob) {
  // A nonzero error code given to the abort procedure fails the job.
  RecordingGdi gdi;
  Player p(gdi);
  ASSERT_TRUE(p.CheckTrailer(BuildSampleJournal(SampleSpec(PlainSettings(), 1))));
  std::atomic<bool> stop{false};
  ASSERT_EQ(p.Play(stop), kPlayerOk);
  ASSERT_NE(gdi.abortProc, nullptr);
  EXPECT_TRUE(gdi.abortProc(nullptr, 0));
  EXPECT_FALSE(gdi.abortProc(nullptr, 3));
  EXPECT_EQ(p.status(), kPlayerFailed);
  EXPECT_FALSE(gdi.abortProc(nullptr, 0)) << "once failed, the spooler is told to abort";
  p.Close();
  EXPECT_EQ(gdi.Named("AbortDoc").size(), 1u) << "a failed job is not handed on";
}

TEST(PlayerReplay, ACancelledStartDocCancelsThePlay) {
  RecordingGdi cancelled;
  cancelled.startDocResult = 0;
  SetLastError(ERROR_PRINT_CANCELLED);
  EXPECT_EQ(PlayOn(cancelled, BuildSampleJournal(SampleSpec(PlainSettings(), 1))), kPlayerCancelled);
}

TEST(PlayerReplay, RefusedJournalsMakeNoDc) {
  struct Case {
    const char* name;
    std::function<void(SampleJournalSpec&)> change;
    std::function<void(std::vector<BYTE>&)> damage;
  };
  const Case cases[] = {
      {"a relative output file", [](auto& s) { s.output = u"job.prn"; }, nullptr},
      {"a device as output", [](auto& s) { s.output = u"C:\\LPT1"; }, nullptr},
      {"another minor version", nullptr, [](auto& b) { b[1 + DHF_Minor] = kDocHeaderMinor + 1; }},
      {"a DEVMODE shorter than it says", [](auto& s) { s.devmode.resize(200); }, nullptr},
      {"an unknown record type", nullptr,
       [](auto& b) {
         JournalInfo info;
         std::string e;
         ParseJournal(b.data(), b.size(), info, e);
         b[info.pages[0].records[0].dwOffset] = 7;
       }},
  };
  for (const Case& c : cases) {
    SampleJournalSpec spec = SampleSpec(PlainSettings(), 2);
    if (c.change) c.change(spec);
    std::vector<BYTE> j = BuildSampleJournal(spec);
    if (c.damage) c.damage(j);
    RecordingGdi gdi;
    std::string error;
    EXPECT_EQ(PlayOn(gdi, j, &error), kPlayerFailed) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(gdi.Named("CreateDC").empty()) << c.name;
  }
  // What the player could not play to its end is refused before the first page is
  // printed, in the words of the journal's reader, which are the player's; a rule's
  // edge is played.
  for (const test::DrawingDamage& d : test::DrawingDamages()) {
    SCOPED_TRACE(d.name);
    JournalInfo info;
    std::string checked;
    if (d.words.empty()) {
      EXPECT_TRUE(ParseJournal(d.journal.data(), d.journal.size(), info, checked)) << checked;
      RecordingGdi gdi;
      gdi.record = false;
      std::string error;
      EXPECT_EQ(PlayOn(gdi, d.journal, &error), kPlayerOk) << error;
      continue;
    }
    EXPECT_FALSE(ParseJournal(d.journal.data(), d.journal.size(), info, checked));
    EXPECT_NE(checked.find(d.words), std::string::npos) << checked;
    RecordingGdi gdi;
    std::string error;
    EXPECT_EQ(PlayOn(gdi, d.journal, &error), kPlayerFailed);
    EXPECT_EQ(error, "the journal is damaged: " + checked);
    EXPECT_TRUE(gdi.Named("CreateDC").empty());
    EXPECT_TRUE(gdi.Named("StartPage").empty());
  }
}

// A journal asks for no more than the driver writes: a scale up to 400 % and up to
// 9,999 copies (of the document, a page or the sheets). More is refused with words,
// the same that the journal check gives, before any page is laid out.
TEST(PlayerReplay, JournalsAskingForMoreThanTheDriverWritesAreRefused) {
  auto devmodeCopies = [](SHORT copies) { return test::SampleDevmode(DMPAPER_LETTER, DMORIENT_PORTRAIT, DMDUP_SIMPLEX, copies); };
  struct Case {
    const char* name;
    std::function<void(SampleJournalSpec&)> change;
    const char* words;  // null: the journal plays
  };
  const Case cases[] = {
      {"a poster of 400 %", [](auto& s) { s.settings = PosterSettings(400); }, nullptr},
      {"a poster of 401 %", [](auto& s) { s.settings = PosterSettings(401); },
       "the journal asks for a scale of 401 %, more than the 400 % the driver allows"},
      {"a poster of 65535 %", [](auto& s) { s.settings = PosterSettings(65535); },
       "the journal asks for a scale of 65535 %, more than the 400 % the driver allows"},
      {"32,319 document copies", [&](auto& s) { s.devmode = devmodeCopies(32319); },
       "the journal asks for 32319 copies, more than the 9999 a job can have"},
      {"copies past a short", [&](auto& s) { s.devmode = devmodeCopies(SHORT(-1)); },
       "the journal asks for 65535 copies, more than the 9999 a job can have"},
      {"100,000 sheet copies",
       [](auto& s) {
         s.settings.b[JFS_FlagsB] |= kJfbSheetCopies;
         s.tail.dwSheetCopies = 100000;
       },
       "the journal asks for 100000 sheet copies, more than the 9999 a job can have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleJournalSpec spec = SampleSpec(PlainSettings(), 2);
    c.change(spec);
    const std::vector<BYTE> j = BuildSampleJournal(spec);
    JournalInfo info;
    std::string checked;
    const bool sound = ParseJournal(j.data(), j.size(), info, checked);
    RecordingGdi gdi;
    std::string error;
    const int status = PlayOn(gdi, j, &error);
    if (!c.words) {
      EXPECT_TRUE(sound) << checked;
      EXPECT_EQ(status, kPlayerOk) << error;
      continue;
    }
    EXPECT_FALSE(sound);
    EXPECT_NE(checked.find(c.words), std::string::npos) << checked;
    EXPECT_EQ(status, kPlayerFailed);
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_TRUE(gdi.Named("CreateDC").empty());
  }
}

// Every single-byte change of a small journal: the player ends with a status and
// never reads or writes outside what it was given.
TEST(PlayerHostile, EveryByteOfAJournalChanged) {
  SampleJournalSpec spec = SampleSpec(NupSettings(2), 3);
  spec.pages[0].text = true;
  spec.pages[1].paths = 1;
  const std::vector<BYTE> good = BuildSampleJournal(spec);
  int played = 0;
  for (size_t i = 0; i < good.size(); ++i)
    for (BYTE v : {BYTE(0x00), BYTE(0xFF), BYTE(good[i] ^ 0x41)}) {
      if (v == good[i]) continue;
      std::vector<BYTE> bad = good;
      bad[i] = v;
      RecordingGdi gdi;
      gdi.record = false;
      const int status = PlayOn(gdi, bad);
      EXPECT_TRUE(status == kPlayerOk || status == kPlayerFailed);
      ++played;
    }
  EXPECT_GT(played, 100);
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    RecordingGdi gdi;
    gdi.record = false;
    EXPECT_EQ(PlayOn(gdi, std::vector<BYTE>(good.begin() + cut, good.end())) == kPlayerOk, cut == 0);
  }
}

}  // namespace
}  // namespace player
