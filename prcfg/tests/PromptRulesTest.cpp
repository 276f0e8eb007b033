// The rules behind the prompts, without their dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "PromptRules.h"

namespace prcfg {
namespace {

// Runs the prompt rules as plain functions, from fixed inputs to expected results, so no dialog or
// module is loaded. Moments go in as LocalMoment values, with the current time passed as an
// argument, and the clock plays no part. Larger sets of cases sit in tables whose loops print the
// input on failure; the shift and tab page checks also cover how malformed text is read. Apart
// from the time zone that one test sets for the process, the tests share no state.
TEST(PromptRulesTest, OneMonthAheadClampsTheDay) {
  // The day is kept when the next month has it (May 28 gives June 28) and otherwise falls to that
  // month's last day. December wraps to month 1 of the next year. The time of day is not compared.
  struct Case {
    LocalMoment from;
    int year, month, day;
  } cases[] = {
      {{2024, 1, 31, 10, 0, 0}, 2024, 2, 29},   // leap year
      {{2100, 1, 31, 10, 0, 0}, 2100, 2, 28},   // not a leap year
      {{2000, 1, 30, 10, 0, 0}, 2000, 2, 29},   // 2000 is one
      {{2025, 12, 15, 10, 0, 0}, 2026, 1, 15},  // into the next year
      {{2025, 3, 31, 10, 0, 0}, 2025, 4, 30},
      {{2025, 5, 28, 10, 0, 0}, 2025, 6, 28},
  };
  for (const Case& c : cases) {
    LocalMoment m = AddOneMonth(c.from);
    EXPECT_EQ(m.year, c.year);
    EXPECT_EQ(m.month, c.month);
    EXPECT_EQ(m.day, c.day) << c.from.year << "-" << c.from.month << "-" << c.from.day;
  }
}

TEST(PromptRulesTest, AMomentHasElapsedOnlyBeforeTheCurrentMinute) {
  // The 45 seconds matter: 12:30:00 is already past, yet it lies in the current minute and so has
  // not elapsed, while 12:29:59 has.
  LocalMoment now{2030, 6, 1, 12, 30, 45};
  EXPECT_FALSE(HasElapsed({2030, 6, 1, 12, 30, 0}, now));
  EXPECT_TRUE(HasElapsed({2030, 6, 1, 12, 29, 59}, now));
  EXPECT_TRUE(HasElapsed({2030, 5, 31, 23, 59, 0}, now));
  EXPECT_FALSE(HasElapsed({2030, 6, 2, 0, 0, 0}, now));
}

TEST(PromptRulesTest, TimeStampsAndTexts) {
  // The stamp counts seconds since 1970 from a local time, so the expected number holds only in a
  // fixed zone. tzset makes the C library take up the changed TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(PjlTimeStamp({2030, 6, 1, 12, 0, 0}), "T1906545600");
  EXPECT_EQ(CompactText({2030, 6, 1, 12, 0, 0}), "20300601 1200");
  EXPECT_EQ(DisplayText({2030, 6, 1, 15, 7, 33}), "6/1/2030 3:07 PM");
  // The separator before the seconds goes with them, whether colon or dot, and what follows them
  // stays.
  EXPECT_EQ(RemoveSecondsField("h:mm:ss tt"), "h:mm tt");
  EXPECT_EQ(RemoveSecondsField("HH:mm:ss"), "HH:mm");
  EXPECT_EQ(RemoveSecondsField("H.mm.ss"), "H.mm");
  EXPECT_EQ(RemoveSecondsField("HH:mm"), "HH:mm");
}

TEST(PromptRulesTest, DocumentNumbers) {
  EXPECT_TRUE(IsValidDin("01234"));
  EXPECT_FALSE(IsValidDin("1234"));
  EXPECT_FALSE(IsValidDin("12a45"));
  EXPECT_FALSE(IsValidDin("123456"));
  EXPECT_EQ(CutAtNonDigit("12a45"), "12");
  EXPECT_EQ(CutAtNonDigit("x"), "");
}

TEST(PromptRulesTest, PassphrasePolicyInRuleOrder) {
  // The confirmation's own length counts too: "abcd12#" has 7 characters and brings the policy
  // message, although it also differs from the phrase.
  struct Case {
    const char* phrase;
    const char* confirmation;
    UINT message;
  } cases[] = {
      {"abcd12#x", "abcd12#x", 0},
      {"abc12#x", "abc12#x", kPolicyMessage},        // 7 characters
      {"abcd12#x", "abcd12#y", kMismatchMessage},    // different confirmation
      {"abcd12#x", "abcd12#", kPolicyMessage},       // rule 1 before rule 2
      {"abcd123x", "abcd123x", kPolicyMessage},      // no mark
      {"abcdef#x", "abcdef#x", kPolicyMessage},      // no digit
      {"1#kWoBzz", "1#kWoBzz", kPolicyMessage},      // maker's name in any case
      {"1#qumber", "1#qumber", 0},                   // only part of it
      {"x1#kwx99", "x1#kwx99", kPolicyMessage},
      {"1#aAazzy", "1#aAazzy", kPolicyMessage},      // three in a row, upper-cased
      {"1#aazzyy", "1#aazzyy", 0},                   // two in a row pass
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPassphrasePolicy(c.phrase, c.confirmation), c.message) << c.phrase;
}

TEST(PromptRulesTest, TabPageLists) {
  auto entries = ParseTabPageList("3I,5,7I");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].page, 3);
  EXPECT_TRUE(entries[0].insertBefore);
  EXPECT_EQ(entries[1].page, 5);
  EXPECT_FALSE(entries[1].insertBefore);
  EXPECT_EQ(FormatTabPageList(entries), "3I,5,7I");
  // 85 entries go in and only kMaxTabEntries come out, so a longer list is cut and not refused.
  std::string many;
  for (int i = 1; i <= 85; ++i) many += std::to_string(i) + "I,";
  EXPECT_EQ(ParseTabPageList(many).size(), kMaxTabEntries);
  // An entry without leading digits still takes its place, as page 0, so the entries after it keep
  // their positions.
  EXPECT_EQ(ParseTabPageList("x,12abc").at(0).page, 0);
  EXPECT_EQ(ParseTabPageList("x,12abc").at(1).page, 12);
  EXPECT_TRUE(ParseTabPageList("").empty());
}

TEST(PromptRulesTest, ImageShift) {
  EXPECT_EQ(FormatShiftText(13.0f, kShiftMillimetres), "13.000mm,13000.000");
  EXPECT_EQ(FormatShiftText(0.507f, kShiftInches), "0.507in,13000.000");
  // Dividing by 25.4 would show 0.512 here and 1.181 for 30 mm. The expected texts pin the
  // conversion's own results, with 30 mm and 1.19 in answering each other exactly.
  EXPECT_EQ(ShowDecimal(ConvertShift(13.0f, kShiftMillimetres), '.'), "0.507");
  EXPECT_EQ(ShowDecimal(ConvertShift(30.0f, kShiftMillimetres), '.'), "1.190");
  EXPECT_EQ(ShowDecimal(ConvertShift(1.19f, kShiftInches), '.'), "30.000");
  EXPECT_EQ(ShowDecimal(2.5f, ','), "2,500");
  EXPECT_EQ(ToPointDecimal("2,5", ','), "2.5");
  // A number out of range gives the default of the unit that was written, so "2in" stays in
  // inches; empty text gives the millimetre default. The part after the comma does not change the
  // value.
  struct Case {
    const char* text;
    float value;
    int unit;
  } cases[] = {
      {"0.507in,13000.000", 0.507f, kShiftInches},
      {"2in", kDefaultShiftIn, kShiftInches},
      {"", kDefaultShiftMm, kShiftMillimetres},
      {"31mm", kDefaultShiftMm, kShiftMillimetres},
      {"12.5mm,12500.000", 12.5f, kShiftMillimetres},
      {"-1mm", kDefaultShiftMm, kShiftMillimetres},
  };
  for (const Case& c : cases) {
    ShiftSetting s = ParseShiftText(c.text);
    EXPECT_FLOAT_EQ(s.value, c.value) << c.text;
    EXPECT_EQ(s.unit, c.unit) << c.text;
  }
}

}  // namespace
}  // namespace prcfg
