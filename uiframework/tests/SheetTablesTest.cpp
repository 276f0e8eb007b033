/*
 * Checks how the sheet tables are read: the page kind held in a flags word, the two ways a
 * condition is asked, and records reached through casts to a shared leading layout. The condition
 * cases pass their own evaluator, so the test can count how often a script is really run. The
 * table data is built by hand, with items inside a page, the page inside a table, and a group that
 * reuses the same items, then read back through the generic types.
 */
#include "mdlib/SheetTables.h"

#include <gtest/gtest.h>

namespace {

TEST(SheetTables, KindsSixToFifteenIncludeThePageOnEverySheet) {
  // Indexed by the kind itself: 0 to 5 each have their own meaning, and the ten values from 6 up
  // fall back to kPageAlways.
  const PageKind expected[16] = {kPageAlways,          kPageDeviceSheet,        kPageNotDeviceSheet,
                                 kPageDocumentSheet,   kPageNotDocumentSheet,   kPageConditionalDialog,
                                 kPageAlways,          kPageAlways,             kPageAlways,
                                 kPageAlways,          kPageAlways,             kPageAlways,
                                 kPageAlways,          kPageAlways,             kPageAlways,
                                 kPageAlways};
  for (DWORD kind = 0; kind < 16; ++kind) {
    EXPECT_EQ(PageKindOf(kind), expected[kind]) << kind;
    // The other flag bits do not change the kind.
    EXPECT_EQ(PageKindOf(kind | kPageOnlyNotDeviceSheet | kPageExtraFilter | kPageSkipInClientTable), expected[kind]);
  }
}

TEST(SheetTables, NullConditionNeverFiresButAllowsAndOnlyScriptsAreEvaluated) {
  const ConditionScript holds[] = {1, OpEnd}, fails[] = {0, OpEnd};
  int evaluations = 0;
  // Looks only at the first word, so {1, OpEnd} holds and {0, OpEnd} fails without a real
  // interpreter.
  auto evaluate = [&](const ConditionScript* script) {
    ++evaluations;
    return script[0] != 0;
  };
  struct Case {
    const ConditionScript* condition;
    bool fires, allows;
    // Total for both calls below: a real script is run once by each, hence 2, while null and
    // kConditionAlways must be settled without touching the evaluator.
    int evaluations;
  } cases[] = {
      {nullptr, false, true, 0},
      {kConditionAlways, true, true, 0},
      {holds, true, true, 2},
      {fails, false, false, 2},
  };
  for (const Case& c : cases) {
    evaluations = 0;
    EXPECT_EQ(ConditionFires(c.condition, evaluate), c.fires);
    EXPECT_EQ(ConditionAllows(c.condition, evaluate), c.allows);
    EXPECT_EQ(evaluations, c.evaluations);
  }
}

TEST(SheetTables, ModelListsAndGroupsReadThroughTheirCommonFields) {
  static const LONG variables[] = {0x100, 0x104, kEndOfVariables};
  static const ItemOption options[] = {{1, nullptr}, {2, kConditionAlways}};
  static const ItemRecord items[] = {
      {5, 1101, 2001, 0, 7, 2, options, variables, nullptr, kLeaveValue, kConditionAlways, 3, 1, 0, 0x100},
      {7, 1102, 0, 0, 0, 0, nullptr, nullptr, nullptr, kLeaveValue, nullptr, kLeaveValue, 0, 0, kNoLocation},
  };
  static const PageRecord pages[] = {
      {nullptr, {0x10065, kPageDeviceSheet, -1, 0, kNoLocation, nullptr, 2, items, 0, 3}, 0, 0, nullptr},
  };
  // The count and the entry pointer come first, which is what lets the cast below read the table
  // as a ModelCountedList.
  static const PageTable table = {1, pages, 300, 0, 0, 0, 1};
  // The model data hands the table out as a counted list.
  const auto* list = reinterpret_cast<const ModelCountedList*>(&table);
  EXPECT_EQ(list->dwCount, 1u);
  EXPECT_EQ(list->pEntries, pages);
  const PageDescriptor& page = static_cast<const PageRecord*>(list->pEntries)[0].descriptor;
  // Only the low word is the template: 0x10065 gives 0x65.
  EXPECT_EQ(TemplateIdOf(page), 0x65);
  EXPECT_EQ(page.dwTemplateId, 0x10065u);  // the page key keeps the whole word
  EXPECT_EQ(kFirstPageId + page.dwPageNumber, 1003u);
  ASSERT_EQ(page.dwItemCount, 2u);
  EXPECT_EQ(static_cast<const ItemOption*>(page.pItems[0].pOptions)[1].pCondition, kConditionAlways);
  // A group is read like a page's first fields.
  static const ItemGroup group = {0x66, 0, 0, 12, kNoLocation, nullptr, 2, items};
  // Only the leading fields may be read this way: the group is filled with eight values, the page
  // descriptor with ten, the page number last.
  const auto& asPage = reinterpret_cast<const PageDescriptor&>(group);
  EXPECT_EQ(TemplateIdOf(asPage), 0x66);
  EXPECT_EQ(asPage.lEventId, 12);
  EXPECT_EQ(asPage.pItems[1].dwControlId, 1102u);
}

}  // namespace
