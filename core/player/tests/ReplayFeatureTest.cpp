// The player's driver-dictated side order, font substitution and the font check,
// embedded fonts, and masked and 1-bit blits, on a recording GDI.
#include <gtest/gtest.h>
#include <qz/ownname.h>
#include <qz/platform.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "JournalCoders.h"
#include "PlayerTestSupport.h"
#include "SetUpTools.h"
#include "TempRoot.h"

namespace player {
namespace {

using namespace journal;
using test::Lay;
using test::RecordingGdi;
using test::SampleSpec;
using test::SideNumbers;

// ---------------------------------------------------------------- journals with further records
// Builds the sample journal with further records on page `page`, made knowing the journal offset
// at which they start (ids are offsets).
std::vector<BYTE> BuildWithRecords(SampleJournalSpec spec, size_t page,
                                   const std::function<std::vector<BYTE>(DWORD at)>& make) {
  const std::vector<BYTE> plain = BuildSampleJournal(spec);
  JournalInfo info;
  std::string error;
  EXPECT_TRUE(ParseJournal(plain.data(), plain.size(), info, error)) << error;
  const DWORD at = info.pages[page].records.back().dwOffset;  // where the page's end record was
  spec.pages[page].records = make(at);
  return BuildSampleJournal(spec);
}

// Plays a whole journal; the player stays open (its document not yet ended).
void PlayAndKeepOpen(Player& p, std::vector<BYTE> journal) {
  std::atomic<bool> stop{false};
  ASSERT_TRUE(p.CheckTrailer(std::move(journal)));
  ASSERT_EQ(p.Play(stop), kPlayerOk) << p.error();
}

// A font record of `face` (46-byte head, face, substitution list, full name).
void FontRecord(ByteSink& out, DWORD id, DWORD fileId, const std::u16string& face, BYTE outPrecision,
                const std::vector<WORD>& substitutions = {}, const std::u16string& fullName = {}, BYTE charset = 0) {
  out.U8(JREC_FONT);
  out.U32(id);
  out.U32(fileId);
  out.I32(40);   // em height
  out.I32(0);    // width
  out.I32(100);  // escapement vector
  out.I32(0);
  out.I32(100);  // orientation vector
  out.I32(0);
  out.U16(400);
  out.U16(0);
  out.U8(charset);
  out.U8(outPrecision);
  out.U8(0);
  out.U8(2);
  out.U8(VARIABLE_PITCH | FF_SWISS);
  out.U8(BYTE(face.size()));
  out.U8(substitutions.empty() ? 0 : 1);  // a device font
  out.U8(0);
  out.U8(BYTE(substitutions.size()));
  out.U8(BYTE(fullName.size()));
  out.Utf16(face);
  for (WORD c : substitutions) out.U16(c);
  out.Utf16(fullName);
}

// A text record; `accel` its accelerator word, `places` (when given) each glyph's place
// from the first.
void TextRecord(ByteSink& out, DWORD font, LONG x, LONG y, const std::u16string& text, std::vector<LONG> advances,
                WORD accel = 0, const std::vector<POINT>& places = {}) {
  out.U8(JREC_TEXT);
  out.U32(font);
  out.I32(x);
  out.I32(y);
  out.U32(DWORD(text.size()));
  out.U32(0);
  out.U16(0x0D0D);
  out.U32(0);
  out.U32(0xFFFFFF);
  out.U8(places.empty() ? kTextHasAdvances : kTextHasAdvances | kTextHasPlaces);
  out.U16(accel);
  out.Utf16(text);
  for (LONG a : advances) out.I32(a);
  for (const POINT& p : places) {
    out.I32(p.x);
    out.I32(p.y);
  }
}

// ---------------------------------------------------------------- driver order
JobFinishingSettings DriverOrderSettings() {
  JobFinishingSettings s = PlainSettings();
  s.SetU16(JFS_OutputOrder, 4);
  return s;
}

TEST(PlayerDriverOrder, TheSideListFollowsTheAnsweredEntries) {
  const JobFinishingSettings s = DriverOrderSettings();
  struct Case {
    const char* name;
    int pages;
    SHORT duplex;
    DWORD sheetCopies;
    bool answers;
    std::vector<DWORD> entries;
    std::vector<std::vector<int>> sides;  // page numbers per side, {} for a blank side
    std::vector<bool> copies;             // sides that print another side's pages again
  };
  const Case cases[] = {
      {"reordered", 4, DMDUP_SIMPLEX, 1, true, {3, 1, 2, 4}, {{3}, {1}, {2}, {4}}, {0, 0, 0, 0}},
      {"a side named again is a copy", 3, DMDUP_SIMPLEX, 1, true, {2, 2, 1}, {{2}, {2}, {1}}, {0, 1, 0}},
      {"numbers naming no side are blanks", 3, DMDUP_SIMPLEX, 1, true, {1, 0, 4, 3}, {{1}, {}, {}, {3}},
       {0, 0, 0, 0}},
      {"sides never named are left out", 3, DMDUP_SIMPLEX, 1, true, {3}, {{3}}, {0}},
      {"an odd count of a two-sided job gets a blank back", 4, DMDUP_VERTICAL, 1, true, {4, 3, 1},
       {{4}, {3}, {1}, {}}, {0, 0, 0, 0}},
      {"one side of a two-sided job alone stays alone", 2, DMDUP_VERTICAL, 1, true, {2}, {{2}}, {0}},
      {"sheet copies after the order", 2, DMDUP_SIMPLEX, 2, true, {2, 1}, {{2}, {2}, {1}, {1}}, {0, 1, 0, 1}},
      {"a refused query leaves the order", 3, DMDUP_SIMPLEX, 1, false, {3, 2, 1}, {{1}, {2}, {3}}, {0, 0, 0}},
      {"an empty answer leaves the order", 3, DMDUP_SIMPLEX, 1, true, {}, {{1}, {2}, {3}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    DWORD asked = 0;
    auto order = [&](const PrintSide&, DWORD sides, std::vector<DWORD>& out) {
      asked = sides;
      out = c.entries;
      return c.answers;
    };
    test::TestLayout t = Lay(s, c.pages, c.duplex, 1, {}, c.sheetCopies, {}, 1, order);
    ASSERT_TRUE(t.ok) << c.name << ": " << t.layout.error;
    EXPECT_EQ(asked, DWORD(c.duplex == DMDUP_SIMPLEX ? c.pages : (c.pages + 1) / 2 * 2)) << c.name;
    EXPECT_EQ(SideNumbers(t.layout), c.sides) << c.name;
    ASSERT_EQ(t.layout.sides.size(), c.copies.size()) << c.name;
    for (size_t i = 0; i < c.copies.size(); ++i) {
      const PrintSide& side = t.layout.sides[i];
      EXPECT_EQ(bool(side.flags & PS_Copy), c.copies[i]) << c.name << " side " << i;
      EXPECT_EQ(bool(side.flags & PS_Blank), c.sides[i].empty()) << c.name << " side " << i;
      if (c.duplex != DMDUP_SIMPLEX) EXPECT_EQ(bool(side.flags & PS_Back), i % 2 == 1) << c.name << " side " << i;
    }
    EXPECT_EQ(t.layout.totalSides, int(c.sides.size())) << c.name;
  }
}

TEST(PlayerDriverOrder, TheQueryGoesToAnInformationContextBeforeTheDc) {
  const JobFinishingSettings s = DriverOrderSettings();
  struct Case {
    const char* name;
    int result;
    DWORD count;  // entries answered (past the block's room: refused)
    std::vector<std::vector<int>> sides;
  };
  const Case cases[] = {
      {"answered", 1, 3, {{3}, {1}, {3}}},
      {"refused", 0, 3, {{1}, {2}, {3}}},
      {"more entries than the block holds", 1, 7, {{1}, {2}, {3}}},
      {"no entries", 1, 0, {{1}, {2}, {3}}},
  };
  for (const Case& c : cases) {
    RecordingGdi gdi;
    std::vector<BYTE> asked;
    gdi.replies[ESC_JF_QUERY] = [&](std::vector<BYTE>& b) {
      asked = b;
      if (b.size() >= kDriverOrderHeadSize + 12) {
        const DWORD entries[3] = {3, 1, 3};
        std::memcpy(b.data() + 10, &c.count, 4);
        std::memcpy(b.data() + kDriverOrderHeadSize, entries, sizeof entries);
      }
      return c.result;
    };
    Player p(gdi);
    PlayAndKeepOpen(p, BuildSampleJournal(SampleSpec(s, 3)));
    EXPECT_EQ(SideNumbers(p.layout()), c.sides) << c.name;
    // The block: kind 8, three sides, room for six entries, none answered yet.
    ASSERT_EQ(asked.size(), kDriverOrderHeadSize + 6 * 4) << c.name;
    WORD kind;
    DWORD sides, room, count;
    std::memcpy(&kind, asked.data(), 2);
    std::memcpy(&sides, asked.data() + 2, 4);
    std::memcpy(&room, asked.data() + 6, 4);
    std::memcpy(&count, asked.data() + 10, 4);
    EXPECT_EQ(kind, kQueryDriverOrder);
    EXPECT_EQ(sides, 3u);
    EXPECT_EQ(room, 6u);
    EXPECT_EQ(count, 0u);
    const auto names = gdi.Names();
    const auto query = std::find(names.begin(), names.end(), "ExtEscape");
    EXPECT_LT(std::find(names.begin(), names.end(), "CreateIC"), query) << c.name;
    EXPECT_LT(query, std::find(names.begin(), names.end(), "CreateDC")) << c.name;
    p.Close();
    EXPECT_EQ(gdi.Named("StartPage").size(), c.sides.size()) << c.name;
  }
}

// ---------------------------------------------------------------- font substitution
struct SubstitutionEntry {
  WORD character, substitute;
  std::u16string face;
  LONG weight, italic, charset;
  BYTE pitch, trueTypeOnly;
};

void PutEntry(std::vector<BYTE>& b, size_t at, const SubstitutionEntry& e) {
  std::memcpy(&b[at], &e.character, 2);
  std::memcpy(&b[at + 2], &e.substitute, 2);
  std::memcpy(&b[at + 4], e.face.data(), 2 * e.face.size());
  std::memcpy(&b[at + 68], &e.weight, 4);
  std::memcpy(&b[at + 72], &e.italic, 4);
  std::memcpy(&b[at + 76], &e.charset, 4);
  b[at + 80] = e.pitch;
  b[at + 81] = e.trueTypeOnly;
}

std::vector<BYTE> SubstitutionJournal(const JobFinishingSettings& s = PlainSettings()) {
  return BuildWithRecords(SampleSpec(s, 1), 0, [](DWORD at) {
    ByteSink out;
    // Listed out of order; the player sorts the list.
    FontRecord(out, at, 0, u"Device Face", 0, {'b', 'a'});
    TextRecord(out, at, 100, 200, u"xaby", {10, 20, 30, 40});
    TextRecord(out, at, 100, 300, u"ab", {10, 20});
    return out.bytes();
  });
}

TEST(PlayerText, SubstitutedCharactersAreDrawnInTheDriversFonts) {
  RecordingGdi gdi;
  int asked = 0;
  gdi.replies[ESC_JF_QUERY] = [&](std::vector<BYTE>& b) {
    ++asked;
    EXPECT_EQ(b.size(), kSubstitutionHeadSize + 2 * kSubstitutionEntrySize);
    if (b.size() != kSubstitutionHeadSize + 2 * kSubstitutionEntrySize) return 0;
    WORD kind;
    std::memcpy(&kind, b.data(), 2);
    EXPECT_EQ(kind, kQuerySubstitution);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(b.data() + 2)), u"Device Face");
    LONG weight;
    std::memcpy(&weight, b.data() + 66, 4);
    EXPECT_EQ(weight, 400);
    EXPECT_EQ(b[78], 2);
    // Answered out of order: the player sorts the entries on their characters.
    PutEntry(b, kSubstitutionHeadSize, {'b', 'B', u"Sub B", 700, -1, -1, FIXED_PITCH | FF_MODERN, 1});
    PutEntry(b, kSubstitutionHeadSize + kSubstitutionEntrySize, {'a', 'A', u"Sub A", -1, 1, 2, VARIABLE_PITCH, 0});
    return 1;
  };
  std::string error;
  ASSERT_EQ(test::PlayOn(gdi, SubstitutionJournal(), &error), kPlayerOk) << error;
  EXPECT_EQ(asked, 1) << "the table is fetched once per font";
  struct Run {
    long x, y;
    std::u16string chars, face;
    LONG weight;
    BYTE italic, charset, precision;
  };
  const Run runs[] = {
      {100, 200, u"x", u"Device Face", 400, 0, 0, 0},
      {110, 200, u"A", u"Sub A", 400, 1, 2, OUT_STRING_PRECIS},
      {130, 200, u"B", u"Sub B", 700, 0, 0, 7},
      {160, 200, u"y", u"Device Face", 400, 0, 0, 0},
      {100, 300, u"A", u"Sub A", 400, 1, 2, OUT_STRING_PRECIS},
      {110, 300, u"B", u"Sub B", 700, 0, 0, 7},
  };
  const auto outs = gdi.Named("ExtTextOut");
  ASSERT_EQ(outs.size(), std::size(runs));
  ASSERT_EQ(gdi.texts.size(), std::size(runs));
  for (size_t i = 0; i < std::size(runs); ++i) {
    const Run& r = runs[i];
    EXPECT_EQ(outs[i].args[0], r.x) << i;
    EXPECT_EQ(outs[i].args[1], r.y) << i;
    const LOGFONTW& lf = gdi.texts[i].font;
    EXPECT_EQ(gdi.texts[i].chars, r.chars) << i;
    EXPECT_EQ(std::u16string(lf.lfFaceName), r.face) << i;
    EXPECT_EQ(lf.lfWeight, r.weight) << i;
    EXPECT_EQ(lf.lfItalic, r.italic) << i;
    EXPECT_EQ(lf.lfCharSet, r.charset) << i;
    EXPECT_EQ(lf.lfOutPrecision, r.precision) << i;
    EXPECT_EQ(lf.lfHeight, -40) << i;
  }
  EXPECT_EQ(gdi.texts[2].font.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
}

// On turned pages the runs follow the text, and the substitutes are made at the angle
// of the record's font.
TEST(PlayerText, SubstitutedRunsOnTurnedPages) {
  JobFinishingSettings turned = NupSettings(2);
  turned.SetU16(JFS_RotationKind, 1);
  turned.SetU16(JFS_SideOrientationPortrait, 1);
  JobFinishingSettings halfRound = NupSettings(4);
  halfRound.SetU16(JFS_RotationKind, 1);
  halfRound.b[JFS_SideTurnPortrait] = 1;
  struct Case {
    const char* name;
    JobFinishingSettings settings;
    LONG escapement;
    std::vector<std::pair<long, long>> at;
  };
  const Case cases[] = {
      // Two-up on a portrait side: turned by 90 degrees with the direction flag set,
      // (x, y) becomes (y, W - x), W = 799, and the text runs upwards.
      {"turned", turned, 900, {{200, 699}, {200, 689}, {200, 669}, {200, 639}, {300, 699}, {300, 689}}},
      // Four-up with the side's content turned 180 degrees: the page window mirrors
      // both axes; the runs are placed along the text in the page's own coordinates.
      {"half round", halfRound, 1800, {{100, 200}, {110, 200}, {130, 200}, {160, 200}, {100, 300}, {110, 300}}},
  };
  for (const Case& c : cases) {
    RecordingGdi gdi;
    gdi.replies[ESC_JF_QUERY] = [](std::vector<BYTE>& b) {
      if (b.size() != kSubstitutionHeadSize + 2 * kSubstitutionEntrySize) return 0;
      PutEntry(b, kSubstitutionHeadSize, {'a', 'A', u"Sub A", -1, -1, -1, VARIABLE_PITCH, 0});
      PutEntry(b, kSubstitutionHeadSize + kSubstitutionEntrySize, {'b', 'B', u"Sub B", -1, -1, -1, VARIABLE_PITCH, 0});
      return 1;
    };
    std::string error;
    ASSERT_EQ(test::PlayOn(gdi, SubstitutionJournal(c.settings), &error), kPlayerOk) << c.name << ": " << error;
    const auto outs = gdi.Named("ExtTextOut");
    ASSERT_EQ(outs.size(), c.at.size()) << c.name;
    for (size_t i = 0; i < outs.size(); ++i) {
      EXPECT_EQ(std::make_pair(outs[i].args[0], outs[i].args[1]), c.at[i]) << c.name << " " << i;
      EXPECT_EQ(gdi.texts[i].font.lfEscapement, c.escapement) << c.name << " " << i;
    }
  }
}

TEST(PlayerText, ARefusedSubstitutionTableDrawsTheTextAsItIs) {
  RecordingGdi gdi;
  int asked = 0;
  gdi.replies[ESC_JF_QUERY] = [&](std::vector<BYTE>&) { return ++asked, 0; };
  ASSERT_EQ(test::PlayOn(gdi, SubstitutionJournal()), kPlayerOk);
  EXPECT_EQ(asked, 1) << "asked once, not per text";
  ASSERT_EQ(gdi.texts.size(), 2u);
  EXPECT_EQ(gdi.texts[0].chars, u"xaby");
  EXPECT_EQ(gdi.texts[1].chars, u"ab");
}

// Glyph indices are the face's own glyphs, not characters: the substitutes, which stand
// in for characters, are never asked for them, and the indices are drawn as they are
// in the record's font, however their numbers match a substituted character's.
TEST(PlayerText, GlyphIndicesAreNeverSubstituted) {
  RecordingGdi gdi;
  int asked = 0;
  gdi.replies[ESC_JF_QUERY] = [&](std::vector<BYTE>& b) {
    ++asked;
    if (b.size() != kSubstitutionHeadSize + 2 * kSubstitutionEntrySize) return 0;
    PutEntry(b, kSubstitutionHeadSize, {'a', 'A', u"Sub A", -1, -1, -1, VARIABLE_PITCH, 0});
    PutEntry(b, kSubstitutionHeadSize + kSubstitutionEntrySize, {'b', 'B', u"Sub B", -1, -1, -1, VARIABLE_PITCH, 0});
    return 1;
  };
  const std::vector<BYTE> journal = BuildWithRecords(SampleSpec(PlainSettings(), 1), 0, [](DWORD at) {
    ByteSink out;
    FontRecord(out, at, 0, u"Device Face", 0, {'a', 'b'});
    TextRecord(out, at, 100, 200, u"xaby", {10, 20, 30, 40}, kTextGlyphIndices);
    return out.bytes();
  });
  std::string error;
  ASSERT_EQ(test::PlayOn(gdi, journal, &error), kPlayerOk) << error;
  EXPECT_EQ(asked, 0) << "no substitution table for glyph indices";
  ASSERT_EQ(gdi.texts.size(), 1u);
  EXPECT_EQ(gdi.texts[0].chars, u"xaby");
  EXPECT_TRUE(gdi.texts[0].options & ETO_GLYPH_INDEX);
  EXPECT_EQ(std::u16string(gdi.texts[0].font.lfFaceName), u"Device Face");
}

// Glyphs recorded with places off their baseline are drawn at those places: the steps
// between them, along and across the recorded baseline, are the same on every page;
// the font made for the page turns them with the page, as it turns the advances. A run
// of substitutes starts at its first glyph's place, turned with the page.
TEST(PlayerText, GlyphsWithPlacesKeepThemOnEveryPage) {
  JobFinishingSettings turned = NupSettings(2);
  turned.SetU16(JFS_RotationKind, 1);
  turned.SetU16(JFS_SideOrientationPortrait, 1);
  const struct Case {
    const char* name;
    JobFinishingSettings settings;
    LONG escapement;
    std::pair<long, long> second;  // where the substitute's run starts
  } cases[] = {
      {"plain", PlainSettings(), 0, {110, 205}},
      // (x, y) becomes (y, W - x), W = 799.
      {"turned", turned, 900, {205, 689}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingGdi gdi;
    gdi.replies[ESC_JF_QUERY] = [](std::vector<BYTE>& b) {
      if (b.size() != kSubstitutionHeadSize + kSubstitutionEntrySize) return 0;
      PutEntry(b, kSubstitutionHeadSize, {'a', 'A', u"Sub A", -1, -1, -1, VARIABLE_PITCH, 0});
      return 1;
    };
    const std::vector<BYTE> journal = BuildWithRecords(SampleSpec(c.settings, 1), 0, [](DWORD at) {
      ByteSink out;
      FontRecord(out, at, 0, u"Device Face", 0, {'a'});
      // The last glyph off the baseline too: the last step brings the line back onto it.
      TextRecord(out, at, 100, 200, u"xyz", {10, 10, 12}, 0, {{0, 0}, {10, 5}, {20, 7}});
      TextRecord(out, at, 100, 200, u"xaz", {10, 10, 12}, 0, {{0, 0}, {10, 5}, {20, 0}});
      return out.bytes();
    });
    std::string error;
    ASSERT_EQ(test::PlayOn(gdi, journal, &error), kPlayerOk) << error;
    ASSERT_EQ(gdi.texts.size(), 4u);
    EXPECT_EQ(gdi.texts[0].chars, u"xyz");
    EXPECT_TRUE(gdi.texts[0].options & ETO_PDY);
    EXPECT_EQ(gdi.texts[0].dx, (std::vector<INT>{10, 5, 10, 2, 12, -7}));
    EXPECT_EQ(gdi.texts[0].font.lfEscapement, c.escapement);
    // The substituted line: x, then A alone at its place, then z.
    const auto outs = gdi.Named("ExtTextOut");
    ASSERT_EQ(outs.size(), 4u);
    EXPECT_EQ(gdi.texts[2].chars, u"A");
    EXPECT_EQ(std::make_pair(outs[2].args[0], outs[2].args[1]), c.second);
    EXPECT_EQ(gdi.texts[2].font.lfEscapement, c.escapement);
    EXPECT_EQ(gdi.texts[3].dx, (std::vector<INT>{12, 0}));
  }
}

// The font check: a TrueType face is tried in further character sets until the mapped
// font is the one asked for.
TEST(PlayerText, TheFontCheckTriesFurtherCharacterSets) {
  struct Case {
    const char* name;
    BYTE precision;
    std::function<bool(const LOGFONTW&, RecordingGdi::MappedFont&)> map;
    size_t checks;  // fonts selected before the text's own
    BYTE charset;   // the text's font's character set
  };
  const Case cases[] = {
      {"the first passes", OUT_TT_PRECIS, [](const LOGFONTW&, RecordingGdi::MappedFont&) { return true; }, 1, 0},
      {"Cyrillic is the fourth retry", OUT_TT_PRECIS,
       [](const LOGFONTW& lf, RecordingGdi::MappedFont& m) {
         m.trueType = lf.lfCharSet == RUSSIAN_CHARSET;
         return true;
       },
       5, RUSSIAN_CHARSET},
      {"a retry must also give the face", OUT_TT_PRECIS,
       [](const LOGFONTW& lf, RecordingGdi::MappedFont& m) {
         m.trueType = lf.lfCharSet != 0;
         if (lf.lfCharSet != GREEK_CHARSET) m.face = u"Other";
         return true;
       },
       3, GREEK_CHARSET},
      {"nothing passes: the recorded set unchecked", OUT_TT_PRECIS,
       [](const LOGFONTW&, RecordingGdi::MappedFont& m) {
         m.trueType = false;
         return true;
       },
       22, 0},
      {"no outline metrics: kept", OUT_TT_PRECIS, nullptr, 1, 0},
      {"not asked for TrueType: no check", 0,
       [](const LOGFONTW&, RecordingGdi::MappedFont& m) {
         m.trueType = false;
         return true;
       },
       0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> j = BuildWithRecords(SampleSpec(PlainSettings(), 1), 0, [&](DWORD at) {
      ByteSink out;
      FontRecord(out, at, 0, u"Face", c.precision);
      TextRecord(out, at, 10, 20, u"hi", {5, 5});
      TextRecord(out, at, 10, 40, u"hi", {5, 5});
      return out.bytes();
    });
    RecordingGdi gdi;
    gdi.mapFont = c.map;
    std::string error;
    ASSERT_EQ(test::PlayOn(gdi, j, &error), kPlayerOk) << c.name << ": " << error;
    ASSERT_EQ(gdi.texts.size(), 2u) << c.name;
    EXPECT_EQ(gdi.texts[0].font.lfCharSet, c.charset) << c.name;
    EXPECT_EQ(gdi.texts[1].font.lfCharSet, c.charset) << c.name;
    // Checks happen once: the second text's font is the realised one.
    EXPECT_EQ(gdi.fonts.size(), c.checks + 2) << c.name;
  }
}

// ---------------------------------------------------------------- embedded fonts
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// A journal carrying the font file twice, each used by a font of the same face.
std::vector<BYTE> EmbeddedFontJournal(const std::vector<BYTE>& ttf) {
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 1);
  spec.pages[0].colours = {RGB(255, 255, 255)};
  return BuildWithRecords(spec, 0, [&](DWORD at) {
    ByteSink out;
    DWORD files[2];
    for (DWORD& file : files) {
      file = at + DWORD(out.size());
      out.U8(JREC_TRUETYPE_FILE);
      out.U32(file);
      out.U32(DWORD(ttf.size() + 1));
      out.U8(1);
      out.Raw(ttf.data(), ttf.size());
    }
    const DWORD font1 = at + DWORD(out.size());
    FontRecord(out, font1, files[0], u"DejaVu Sans", OUT_TT_PRECIS, {}, u"DejaVu Sans");
    const DWORD font2 = at + DWORD(out.size());
    FontRecord(out, font2, files[1], u"DejaVu Sans", OUT_TT_PRECIS, {}, u"DejaVu Sans");
    TextRecord(out, font1, 10, 50, u"Embedded", std::vector<LONG>(8, 20));
    TextRecord(out, font2, 10, 90, u"Again", std::vector<LONG>(5, 20));
    return out.bytes();
  });
}

std::u16string MappedFace(const LOGFONTW& lf, std::u16string* fullName = nullptr) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  WCHAR face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  if (fullName) {
    fullName->clear();
    std::vector<BYTE> buffer(GetOutlineTextMetricsW(dc, 0, nullptr));
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (!buffer.empty() && GetOutlineTextMetricsW(dc, UINT(buffer.size()), otm))
      *fullName = reinterpret_cast<const char16_t*>(buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFullName));
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return face;
}

// A journal carrying a copy of a font of the distribution.
class EmbeddedFont : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qz::test::Installed({kDejaVu}));
    ttf = ReadFile(kDejaVu);
    ASSERT_FALSE(ttf.empty()) << kDejaVu;
  }
  qz::test::TempRoot root;
  std::vector<BYTE> ttf;
};

TEST_F(EmbeddedFont, InstalledUnderNamesOfTheirOwnAndGoneAtTheEnd) {
  RecordingGdi gdi;
  Player p(gdi);
  PlayAndKeepOpen(p, EmbeddedFontJournal(ttf));
  ASSERT_EQ(gdi.texts.size(), 2u);
  const LOGFONTW first = gdi.texts[0].font, second = gdi.texts[1].font;
  // "~" and capital letters, as long as the shortest name the file carries (DejaVu
  // Sans: 11 characters); the second copy steps its last letter.
  EXPECT_EQ(std::u16string(first.lfFaceName), u"~AAAAAAAAAA");
  EXPECT_EQ(std::u16string(second.lfFaceName), u"~AAAAAAAAAB");
  EXPECT_TRUE(first.lfClipPrecision & 0x80) << "marked as an embedded font";
  // While the job plays the names map to the files the journal carried, whose names
  // were rewritten.
  std::u16string full;
  EXPECT_EQ(MappedFace(first, &full), u"~AAAAAAAAAA");
  EXPECT_EQ(full, u"DejaVu Sans") << "the unique name, which the font check compares, stays";
  EXPECT_EQ(MappedFace(second), u"~AAAAAAAAAB");
  const std::string folder = p.fontFolder();
  ASSERT_FALSE(folder.empty());
  const std::optional<qz::OwnName> own = qz::ParseOwnName(folder.substr(folder.rfind('/') + 1));
  EXPECT_TRUE(folder.rfind(root.path() + "/c/TEMP/", 0) == 0 && own && own->stem == "qzplayer-fonts" &&
              own->maker == ::getpid())
      << folder << ": in the machine's temporary folder, named so that a later run removes it when this one is killed";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ((std::filesystem::status(folder).permissions() & std::filesystem::perms::others_all),
            std::filesystem::perms::none)
      << "a private folder";
  p.Close();
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder goes at the end";
  EXPECT_NE(MappedFace(first), u"~AAAAAAAAAA") << "the font is no longer installed";

  // A name a font of the machine has is passed over too.
  RecordingGdi again;
  again.installedFaces = {u"~AAAAAAAAAA"};
  ASSERT_EQ(test::PlayOn(again, EmbeddedFontJournal(ttf)), kPlayerOk);
  ASSERT_EQ(again.texts.size(), 2u);
  EXPECT_EQ(std::u16string(again.texts[0].font.lfFaceName), u"~AAAAAAAAAB");
  EXPECT_EQ(std::u16string(again.texts[1].font.lfFaceName), u"~AAAAAAAAAC");
}

TEST(PlayerFonts, AFontFileThatIsNoFontLeavesTheFaceAsRecorded) {
  std::vector<BYTE> junk(600, 0x5A);
  qz::test::TempRoot root;
  RecordingGdi gdi;
  Player p(gdi);
  PlayAndKeepOpen(p, EmbeddedFontJournal(junk));
  ASSERT_EQ(gdi.texts.size(), 2u);
  EXPECT_EQ(std::u16string(gdi.texts[0].font.lfFaceName), u"DejaVu Sans");
  const std::string folder = p.fontFolder();
  p.Close();
  EXPECT_TRUE(folder.empty() || !std::filesystem::exists(folder));
}

// ---------------------------------------------------------------- blits
struct Bitmap {
  LONG width, height;
  WORD bits;
  std::vector<BYTE> rows;  // packed rows in stored order
  DWORD colourTable = 0;
};

// A blit record; its bitmaps' stored sizes join `sizes`.
void BlitRecord(ByteSink& out, WORD rop4, BYTE flags, std::vector<LONG> rects, const Bitmap* source,
                const Bitmap* mask, std::vector<DWORD>& sizes) {
  out.U8(JREC_BLIT);
  out.U16(rop4);
  out.U8(BYTE(flags | (source ? 0x04 : 0) | (mask ? 0x08 : 0)));
  out.U32(0);
  out.U32(0);
  for (LONG v : rects) out.I32(v);
  for (const Bitmap* b : {source, mask}) {
    if (!b) continue;
    ByteSink tiles;
    EncodeBitmapTiles(b->rows.data(), PackedRowBytes(size_t(b->width), b->bits), DWORD(b->width),
                      DWORD(std::abs(b->height)), b->bits, false, tiles);
    WriteBitmapHead(out, {DWORD(sizes.size()), b->colourTable, b->width, b->height, b->bits, 0});
    out.Raw(tiles.bytes().data(), tiles.size());
    sizes.push_back(DWORD(tiles.size()));
  }
}

Bitmap Grey8(LONG w, LONG h) {
  Bitmap b{w, h, 8, std::vector<BYTE>(size_t(w * std::abs(h)))};
  for (size_t i = 0; i < b.rows.size(); ++i) b.rows[i] = BYTE(i * 7);
  return b;
}
Bitmap Mono(LONG w, LONG h) {
  Bitmap b{w, h, 1, std::vector<BYTE>(PackedRowBytes(size_t(w), 1) * size_t(std::abs(h)))};
  for (size_t i = 0; i < b.rows.size(); ++i) b.rows[i] = BYTE(0xA5 ^ i);
  return b;
}

TEST(PlayerBlits, MaskedAndOneBitBlitsMakeTheirGdiCalls) {
  // A mask wider and taller than the blit, for blits through it from inside it.
  const Bitmap grey = Grey8(16, 8), mono = Mono(16, 8), topDownMono = Mono(16, -8), wideMono = Mono(24, 12);
  struct Case {
    const char* name;
    bool turned;
    WORD rop4;
    std::vector<LONG> rects;  // destination x, y, w, h, source x, y, w, h, mask x, y
    const Bitmap* source;
    const Bitmap* mask;
    bool colourTable;  // the 1-bit source takes a table of red and blue
    BOOL bitBlt;
    std::vector<std::pair<std::string, std::vector<long>>> calls;
  };
  const long kSrcCopy = 0xCC, kDest = 0xAA;
  const Case cases[] = {
      {"a masked blit", false, 0xAACC, {100, 200, 16, 8, 0, 0, 16, 8, 0, 0}, &grey, &mono, false, TRUE,
       {{"MaskBlt", {100, 200, 16, 8, 0, 0, 0, 0, kDest << 8 | kSrcCopy, 16, 8, 1, 1}}}},
      {"a mask alone paints through itself", false, 0xAAF0, {40, 60, 16, 8, 0, 0, 0, 0, 2, 3}, nullptr, &wideMono,
       false, TRUE, {{"MaskBlt", {40, 60, 16, 8, 0, 0, 2, 3, kDest << 8 | 0xF0, 24, 12, 1, 1}}}},
      // Turned 90 degrees with the direction flag: (x, y, w, h) becomes (y, W - x - w, h, w).
      {"a masked blit on a turned page", true, 0xAACC, {100, 200, 16, 8, 0, 0, 16, 8, 4, 2}, &grey, &wideMono, false,
       TRUE, {{"MaskBlt", {200, 799 - 100 - 16, 8, 16, 0, 0, 2, 4, kDest << 8 | kSrcCopy, 12, 24, 1, 1}}}},
      {"a 1-bit source at its size", false, 0xCCCC, {30, 40, 16, 8, 0, 0, 16, 8, 0, 0}, &mono, nullptr, true, TRUE,
       {{"SetTextColor", {long(RGB(255, 0, 0))}},
        {"SetBkColor", {long(RGB(0, 0, 255))}},
        {"BitBlt", {30, 40, 16, 8, kSrcCopy, 0, 0, 1}},
        {"SetTextColor", {0}},
        {"SetBkColor", {0}}}},
      {"a top-down 1-bit source at its size", false, 0xCCCC, {30, 40, 16, 8, 0, 0, 16, 8, 0, 0}, &topDownMono, nullptr,
       false, TRUE,
       {{"SetTextColor", {0}},
        {"SetBkColor", {long(RGB(255, 255, 255))}},
        {"BitBlt", {30, 40, 16, 8, kSrcCopy, 0, 0, 1}},
        {"SetTextColor", {0}},
        {"SetBkColor", {0}}}},
      {"a 1-bit source stretched", false, 0xCCCC, {30, 40, 32, 16, 0, 0, 16, 8, 0, 0}, &mono, nullptr, false, TRUE,
       {{"StretchDIBits", {30, 40, 32, 16, 0, 0, 16, 8, kSrcCopy}}}},
      {"a 1-bit blit GDI refuses is stretched instead", false, 0xCCCC, {30, 40, 16, 8, 0, 0, 16, 8, 0, 0}, &mono,
       nullptr, false, FALSE,
       {{"SetTextColor", {0}},
        {"SetBkColor", {long(RGB(255, 255, 255))}},
        {"BitBlt", {30, 40, 16, 8, kSrcCopy, 0, 0, 1}},
        {"SetTextColor", {0}},
        {"SetBkColor", {0}},
        {"StretchDIBits", {30, 40, 16, 8, 0, 0, 16, 8, kSrcCopy}}}},
      {"an 8-bit source", false, 0xCCCC, {30, 40, 16, 8, 0, 0, 16, 8, 0, 0}, &grey, nullptr, false, TRUE,
       {{"StretchDIBits", {30, 40, 16, 8, 0, 0, 16, 8, kSrcCopy}}}},
  };
  for (const Case& c : cases) {
    JobFinishingSettings s = PlainSettings();
    if (c.turned) {
      s = NupSettings(2);
      s.SetU16(JFS_RotationKind, 1);
      s.SetU16(JFS_SideOrientationPortrait, 1);
    }
    SampleJournalSpec spec = SampleSpec(s, 1);
    auto make = [&](DWORD at, std::vector<DWORD>& sizes) {
      ByteSink out;
      Bitmap source = c.source ? *c.source : Bitmap{};
      if (c.colourTable) {
        source.colourTable = at;
        out.U8(JREC_COLOR_TABLE);
        out.U32(at);
        out.U16(2);
        out.U32(0);
        out.U32(0xFF0000);  // red and blue, as a bitmap's colour table holds them
        out.U32(0x0000FF);
      }
      BlitRecord(out, c.rop4, 0, c.rects, c.source ? &source : nullptr, c.mask, sizes);
      return out.bytes();
    };
    make(0, spec.bitmapSizes);  // the stored sizes do not depend on where the records go
    std::vector<DWORD> unused;
    const std::vector<BYTE> k = BuildWithRecords(spec, 0, [&](DWORD at) { return make(at, unused); });
    RecordingGdi gdi;
    gdi.bitBltResult = c.bitBlt;
    std::string error;
    ASSERT_EQ(test::PlayOn(gdi, k, &error), kPlayerOk) << c.name << ": " << error;
    // The calls from the blit's first drawing call on, leaving out what the page's own
    // rectangle and the page end make.
    std::vector<std::pair<std::string, std::vector<long>>> got;
    bool started = false;
    for (const auto& call : gdi.calls) {
      const bool drawing = call.name == "MaskBlt" || call.name == "BitBlt" || call.name == "StretchDIBits" ||
                           call.name == "SetTextColor" || call.name == "SetBkColor";
      if (call.name == "SetStretchBltMode" || call.name == "MaskBlt") started = true;
      if (started && call.name == "ExtEscape") break;
      if (started && drawing) got.push_back({call.name, call.args});
    }
    EXPECT_EQ(got, c.calls) << c.name;
  }
}


// ---------------------------------------------------------------- drawn for real
// The player drawing for real: the printer's own calls (its DC and document, escapes
// and device capabilities) answer as the recording GDI's printer does, and everything
// else is drawn by GDI into a 32-bit bitmap of the printable area (800 x 1050).
class RasterGdi final : public RealGdiCalls {
 public:
  static constexpr LONG kWidth = 800, kHeight = 1050;
  RasterGdi() {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
    ::PatBlt(dc_, 0, 0, kWidth, kHeight, WHITENESS);
  }
  ~RasterGdi() override {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  COLORREF Pixel(LONG x, LONG y) const {
    ::SetMapMode(dc_, MM_TEXT);
    ::SetWindowOrgEx(dc_, 0, 0, nullptr);
    ::SetViewportOrgEx(dc_, 0, 0, nullptr);
    return ::GetPixel(dc_, x, y);
  }
  HDC dc() const { return dc_; }

  HDC CreateDCW(LPCWSTR, const DEVMODEW*) override { return dc_; }
  HDC CreateICW(LPCWSTR, const DEVMODEW*) override { return reinterpret_cast<HDC>(uintptr_t(0x7002)); }
  HDC ResetDCW(HDC dc, const DEVMODEW*) override { return dc; }
  BOOL DeleteDC(HDC) override { return TRUE; }
  int SetAbortProc(HDC, ABORTPROC) override { return 1; }
  int StartDoc(HDC, const DOCINFOW*) override { return 1; }
  int EndDoc(HDC) override { return 1; }
  int AbortDoc(HDC) override { return 1; }
  int StartPage(HDC) override { return 1; }
  int EndPage(HDC) override { return 1; }
  int ExtEscape(HDC, int, int, LPCSTR, int, LPSTR) override { return 0; }
  int GetDeviceCaps(HDC, int index) override {
    switch (index) {
      case LOGPIXELSX:
      case LOGPIXELSY: return 100;
      case PHYSICALWIDTH: return kWidth + 50;
      case PHYSICALHEIGHT: return kHeight + 50;
      case PHYSICALOFFSETX:
      case PHYSICALOFFSETY: return 25;
      case HORZRES: return kWidth;
      case VERTRES: return kHeight;
      default: return 0;
    }
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  BYTE* bits_ = nullptr;
};

// A white one-page journal with further records on its page.
std::vector<BYTE> WhitePage(const std::function<std::vector<BYTE>(DWORD at, std::vector<DWORD>& sizes)>& make) {
  SampleJournalSpec spec = SampleSpec(PlainSettings(), 1);
  spec.pages[0].colours = {RGB(255, 255, 255)};
  make(0, spec.bitmapSizes);  // the stored sizes do not depend on where the records go
  return BuildWithRecords(spec, 0, [&](DWORD at) {
    std::vector<DWORD> unused;
    return make(at, unused);
  });
}

TEST_F(EmbeddedFont, DrawsTextAsTheFontItCarries) {
  RasterGdi raster;
  Player p(raster);
  PlayAndKeepOpen(p, EmbeddedFontJournal(ttf));
  p.Close();
  // The same text drawn straight in the machine's copy of the face, and in another.
  auto draw = [](const std::u16string& face) {
    auto r = std::make_unique<RasterGdi>();
    LOGFONTW lf{};
    lf.lfHeight = -40;
    lf.lfWeight = 400;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfQuality = 2;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    std::copy_n(face.c_str(), face.size() + 1, lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(r->dc(), font);
    SetTextAlign(r->dc(), TA_BASELINE);
    SetBkMode(r->dc(), TRANSPARENT);
    const INT advances[8] = {20, 20, 20, 20, 20, 20, 20, 20};
    ExtTextOutW(r->dc(), 10, 50, 0, nullptr, u"Embedded", 8, advances);
    ExtTextOutW(r->dc(), 10, 90, 0, nullptr, u"Again", 5, advances);
    SelectObject(r->dc(), old);
    DeleteObject(font);
    return r;
  };
  const auto same = draw(u"DejaVu Sans"), other = draw(u"DejaVu Sans Mono");
  size_t inked = 0, differ = 0, differOther = 0;
  for (LONG y = 0; y < 120; ++y)
    for (LONG x = 0; x < 220; ++x) {
      const COLORREF c = raster.Pixel(x, y);
      inked += c != RGB(255, 255, 255);
      differ += c != same->Pixel(x, y);
      differOther += c != other->Pixel(x, y);
    }
  EXPECT_GT(inked, 500u);
  EXPECT_LT(differ * 20, inked);
  EXPECT_GT(differOther, 10 * differ);
}

TEST(PlayerDrawn, MaskedAndOneBitBlitsPaintTheirPixels) {
  const Bitmap grey = Grey8(16, 8), mono = Mono(16, 8);
  RasterGdi raster;
  const std::vector<BYTE> j = WhitePage([&](DWORD at, std::vector<DWORD>& sizes) {
    ByteSink out;
    Bitmap source = mono;
    source.colourTable = at;
    out.U8(JREC_COLOR_TABLE);
    out.U32(at);
    out.U16(2);
    out.U32(0);
    out.U32(0xFF0000);  // red
    out.U32(0x0000FF);  // blue
    BlitRecord(out, 0xAACC, 0, {100, 200, 16, 8, 0, 0, 16, 8, 0, 0}, &grey, &mono, sizes);
    BlitRecord(out, 0xCCCC, 0, {300, 200, 16, 8, 0, 0, 16, 8, 0, 0}, &source, nullptr, sizes);
    return out.bytes();
  });
  Player p(raster);
  PlayAndKeepOpen(p, j);
  p.Close();
  // Both bitmaps are stored bottom row first; a 1 bit of the mask takes the source,
  // a 0 bit leaves the page white.
  auto bit = [&](LONG x, LONG row) { return (mono.rows[size_t(row) * 2 + size_t(x / 8)] >> (7 - x % 8)) & 1; };
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 16; ++x) {
      const LONG row = 7 - y;
      const BYTE g = grey.rows[size_t(row) * 16 + size_t(x)];
      EXPECT_EQ(raster.Pixel(100 + x, 200 + y), bit(x, row) ? RGB(g, g, g) : RGB(255, 255, 255)) << x << "," << y;
      EXPECT_EQ(raster.Pixel(300 + x, 200 + y), bit(x, row) ? RGB(0, 0, 255) : RGB(255, 0, 0)) << x << "," << y;
    }
}

// A bitmap of 16 bits a pixel (the recorder keeps a device's 5-5-5 bitmaps as they
// are) is drawn in its colours, as a blit's source and as a pattern brush's tile.
TEST(PlayerDrawn, SixteenBitBitmapsPaintTheirColours) {
  // Red, green, blue and white in 5-5-5, row by row, each row padded to 4 bytes.
  const WORD colours[] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
  Bitmap b{4, 2, 16, std::vector<BYTE>(16)};
  for (size_t i = 0; i < 8; ++i) std::memcpy(&b.rows[2 * i], &colours[i % 4], 2);
  RasterGdi raster;
  const std::vector<BYTE> j = WhitePage([&](DWORD at, std::vector<DWORD>& sizes) {
    ByteSink out;
    BlitRecord(out, 0xCCCC, 0, {100, 200, 4, 2, 0, 0, 4, 2, 0, 0}, &b, nullptr, sizes);
    // A pattern brush of the same bitmap, and a rectangle filled with it.
    ByteSink tiles;
    EncodeBitmapTiles(b.rows.data(), 8, 4, 2, 16, false, tiles);
    const DWORD brush = at + DWORD(out.size());
    out.U8(JREC_BRUSH);
    out.U32(brush);
    out.U8(kBrushPattern);
    out.U8(0);
    out.U32(DWORD(kBitmapHeadSize + tiles.size()));
    WriteBitmapHead(out, {DWORD(sizes.size()), 0, 4, 2, 16, 0});
    out.Raw(tiles.bytes().data(), tiles.size());
    sizes.push_back(DWORD(tiles.size()));
    BlitRecord(out, 0xF0F0, 0, {300, 200, 4, 2, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, sizes);
    std::memcpy(out.bytes().data() + out.size() - 51 + 7, &brush, 4);
    return out.bytes();
  });
  Player p(raster);
  PlayAndKeepOpen(p, j);
  p.Close();
  const COLORREF want[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
  for (LONG x = 0; x < 4; ++x) EXPECT_EQ(raster.Pixel(100 + x, 200), want[x]) << x;
  std::set<COLORREF> filled;
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 4; ++x) filled.insert(raster.Pixel(300 + x, 200 + y));
  EXPECT_EQ(filled, std::set<COLORREF>(std::begin(want), std::end(want)));
}

}  // namespace
}  // namespace player
