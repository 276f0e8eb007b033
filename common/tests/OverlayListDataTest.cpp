// The printer's overlay list as stored: records read up to the terminator, damaged
// values refused whole, records appended in the stored layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OverlayListData.h"

namespace {

// Shifting writes the low byte first, so the expected bytes don't depend on how the host stores a
// DWORD.
void Put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}
// The closing NUL is written for an empty string too, so an empty title still takes 2 bytes; the
// "+ 1" terms in Record count on that.
void PutText(std::vector<BYTE>& out, const std::u16string& s) {
  for (char16_t c : s) {
    out.push_back(BYTE(c));
    out.push_back(BYTE(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}
// Five DWORDs (size, id, destination, path offset, title offset), then both texts. Offsets count
// from the record's start and the size includes the header: for C:\a.eps and A, the title is at 20
// + 2 * 9 = 38 and the size is 38 + 4 = 42.
std::vector<BYTE> Record(DWORD id, DWORD dest, const std::u16string& path, const std::u16string& title) {
  std::vector<BYTE> r;
  const DWORD titleOffset = DWORD(20 + 2 * (path.size() + 1));
  Put32(r, DWORD(titleOffset + 2 * (title.size() + 1)));
  Put32(r, id);
  Put32(r, dest);
  Put32(r, 20);
  Put32(r, titleOffset);
  PutText(r, path);
  PutText(r, title);
  return r;
}
std::vector<BYTE> Joined(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// As long as a record's header, with a size field of 0.
const std::vector<BYTE> kTerminator(20, 0);

TEST(OverlayListData, RecordsAreReadUpToTheTerminator) {
  // A well-formed record, so only the terminator before it can keep it out of the list.
  const std::vector<BYTE> stale = Record(9, 0, u"C:\\stale.eps", u"");
  const std::vector<BYTE> bytes =
      Joined({Record(1, 0, u"C:\\Forms\\Letter.eps", u"Letter"), Record(2, 1, u"C:\\b.eps", u""), kTerminator, stale});
  std::vector<qz::OverlayListEntry> list;
  ASSERT_TRUE(qz::ParseOverlayList(bytes.data(), bytes.size(), &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, u"C:\\Forms\\Letter.eps");
  EXPECT_EQ(list[0].title, u"Letter");
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_EQ(list[0].destination, 0u);
  EXPECT_EQ(list[1].path, u"C:\\b.eps");
  EXPECT_EQ(list[1].destination, 1u);
  // Ids 1 and 2 are taken; the 9 behind the terminator doesn't count.
  EXPECT_EQ(qz::FreeOverlayId(list), 3u);
  // Empty values: nothing, the terminator alone, a value of 20 bytes or less.
  for (const std::vector<BYTE>& empty : {std::vector<BYTE>{}, kTerminator, std::vector<BYTE>(7, 0xFF)}) {
    // The list still holds the two entries parsed above, so this also checks that parsing clears
    // earlier results.
    EXPECT_TRUE(qz::ParseOverlayList(empty.data(), empty.size(), &list));
    EXPECT_TRUE(list.empty());
  }
}

TEST(OverlayListData, ADamagedRecordMakesTheWholeListDamaged) {
  const std::vector<BYTE> good = Record(1, 0, u"C:\\a.eps", u"A");
  // Overwrites one DWORD of the second record, at byte 0 (size), 12 (path offset) or 16 (title
  // offset). Unchanged, that record is 44 bytes with its title at 40.
  auto with = [&](size_t at, DWORD v) {
    std::vector<BYTE> r = Record(2, 0, u"C:\\bb.eps", u"B");
    for (int i = 0; i < 4; ++i) r[at + i] = BYTE(v >> (8 * i));
    return Joined({good, r, kTerminator});
  };
  std::vector<BYTE> unterminatedPath = Record(2, 0, u"C:\\bb.eps", u"B");
  // Covers all 10 characters of the path field, its NUL included, right up to the title.
  for (size_t i = 20; i < 20 + 2 * 10; ++i) unterminatedPath[i] = 'x';
  std::vector<BYTE> unterminatedTitle = Record(2, 0, u"C:\\bb.eps", u"B");
  unterminatedTitle[unterminatedTitle.size() - 2] = 'x';
  const struct {
    const char* name;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"size past the end", with(0, 0x7FFFFFF0)},
      {"size of 4 GB", with(0, 0xFFFFFFFE)},
      {"odd size", with(0, 45)},
      {"size smaller than a header", with(0, 8)},
      {"path offset not 20", with(12, 24)},
      {"title offset past the record", with(16, 400)},
      {"title offset odd", with(16, 21)},
      {"path without its NUL", Joined({good, unterminatedPath, kTerminator})},
      {"title without its NUL", Joined({good, unterminatedTitle, kTerminator})},
      {"no room for the terminator", Joined({good, Record(2, 0, u"C:\\bb.eps", u"B")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qz::OverlayListEntry> list;
    DWORD at = 0;
    EXPECT_FALSE(qz::ParseOverlayList(c.bytes.data(), c.bytes.size(), &list, &at));
    EXPECT_TRUE(list.empty());
    // The offset reported is the start of the damaged record, just past the good one, even when
    // only the terminator is lacking.
    EXPECT_EQ(at, good.size());
    std::vector<BYTE> copy = c.bytes;
    EXPECT_FALSE(qz::AppendOverlayRecord(copy, u"C:\\new.eps", u"New", 3, 0));
    EXPECT_EQ(copy, c.bytes) << "a damaged value is not written over";
  }
}

TEST(OverlayListData, AppendingReplacesTheRecordOfTheSamePath) {
  std::vector<BYTE> bytes;
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, u"C:\\a.eps", u"A", 1, 0));
  EXPECT_EQ(bytes, Joined({Record(1, 0, u"C:\\a.eps", u"A"), kTerminator}));
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, u"C:\\b.eps", u"", 2, 1));
  ASSERT_TRUE(qz::AppendOverlayRecord(bytes, u"C:\\a.eps", u"A again", 3, 0));
  // The replaced record leaves its place and the new one goes last, before the single terminator,
  // with the id passed in (3) rather than its old 1.
  EXPECT_EQ(bytes, Joined({Record(2, 1, u"C:\\b.eps", u""), Record(3, 0, u"C:\\a.eps", u"A again"), kTerminator}));
}

}  // namespace
