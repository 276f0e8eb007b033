// The HTML host's argument list, used as the host uses it: through its operation table
// from a window procedure that gets it as a message's lParam; and its shared string.
#include "HtmlArgs.h"

#include <gtest/gtest.h>
#include <qz/platform.h>

#include <numeric>
#include <string>
#include <vector>

#include "PrivateHeap.h"
#include "TempRoot.h"

namespace {

using namespace uicore;

class HtmlArgsTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    CreatePrivateHeap();
    // A first block makes the heap reserve its region, so that later counts compare.
    PrivateFree(PrivateAlloc(8));
    freeBefore_ = FreeBytes();
  }
  void TearDown() override {
    EXPECT_EQ(FreeBytes(), freeBefore_) << "blocks of the pool were not given back";
    EXPECT_TRUE(ProcessPrivateHeap().CheckFreeList());
    DestroyPrivateHeap();
  }
  static uint64_t FreeBytes() {
    const std::vector<DWORD> sizes = ProcessPrivateHeap().FreeBlockSizes();
    return std::accumulate(sizes.begin(), sizes.end(), uint64_t(0));
  }
  uint64_t freeBefore_ = 0;
};

TEST_F(HtmlArgsTest, AStringIsSharedByCopiesAndCopiedBeforeAWrite) {
  const uint64_t empty = FreeBytes();
  SharedString none;
  SharedString fromNull(nullptr);
  EXPECT_TRUE(none.IsSharedEmpty());
  EXPECT_TRUE(fromNull.IsSharedEmpty());
  EXPECT_EQ(std::u16string(none.c_str()), u"");

  SharedString source(u"Paper");
  EXPECT_EQ(source.Header()->nRefs, 1);
  EXPECT_EQ(source.Length(), 5);
  EXPECT_EQ(source.Header()->nCapacity, 5);
  SharedString copy(source);
  EXPECT_EQ(copy.c_str(), source.c_str());
  EXPECT_EQ(source.Header()->nRefs, 2);

  // Appending to the copy makes it a block of its own; the source is unchanged.
  ASSERT_TRUE(copy.Append(u" size"));
  EXPECT_EQ(std::u16string(copy.c_str()), u"Paper size");
  EXPECT_EQ(std::u16string(source.c_str()), u"Paper");
  EXPECT_EQ(source.Header()->nRefs, 1);
  EXPECT_EQ(copy.Header()->nRefs, 1);

  // An unshared block with room is written in place.
  const WCHAR* block = copy.c_str();
  ASSERT_TRUE(copy.Assign(u"A4"));
  EXPECT_EQ(copy.c_str(), block);
  EXPECT_EQ(copy.Length(), 2);
  ASSERT_TRUE(copy.Append(source));
  EXPECT_EQ(copy.c_str(), block);
  EXPECT_EQ(std::u16string(copy.c_str()), u"A4Paper");
  ASSERT_TRUE(copy.Append(copy));  // no room: a new block with both parts
  EXPECT_EQ(std::u16string(copy.c_str()), u"A4PaperA4Paper");
  ASSERT_TRUE(copy.Assign(copy.c_str() + 7));  // a text inside its own block
  EXPECT_EQ(std::u16string(copy.c_str()), u"A4Paper");

  // A shared block is not written: the writer gets a new one.
  SharedString third = source;
  ASSERT_TRUE(third.Assign(u"Legal"));
  EXPECT_NE(third.c_str(), source.c_str());
  EXPECT_EQ(std::u16string(source.c_str()), u"Paper");

  // Assigning an empty text gives the shared empty string without a block.
  const uint64_t held = FreeBytes();
  third = u"";
  EXPECT_TRUE(third.IsSharedEmpty());
  EXPECT_GT(FreeBytes(), held);
  const uint64_t afterRelease = FreeBytes();
  SharedString emptyCopy(third);
  emptyCopy = nullptr;
  EXPECT_TRUE(emptyCopy.IsSharedEmpty());
  EXPECT_EQ(FreeBytes(), afterRelease);
  EXPECT_EQ(none.Header()->nRefs, -1);

  source.Release();
  copy.Release();
  EXPECT_EQ(FreeBytes(), empty);
}

TEST_F(HtmlArgsTest, AnUnsharableBlockIsCopied) {
  SharedString locked(u"locked");
  const_cast<SharedStringHeader*>(locked.Header())->nRefs = -1;
  SharedString copy(locked);
  EXPECT_NE(copy.c_str(), locked.c_str());
  EXPECT_EQ(std::u16string(copy.c_str()), u"locked");
  EXPECT_EQ(copy.Header()->nRefs, 1);
  const_cast<SharedStringHeader*>(locked.Header())->nRefs = 1;
}

// The host's side: what it reads of the list and what it writes back.
std::vector<std::u16string> g_seen;
LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != 2025) return DefWindowProcW(hwnd, msg, wParam, lParam);
  auto* list = reinterpret_cast<HtmlArgList*>(lParam);
  const HtmlArgListOps* ops = list->ops;
  g_seen.push_back(ops->GetNameString(list));
  g_seen.push_back(std::u16string(u"#") + char16_t(u'0' + ops->GetNameInt(list)));
  for (int i = 0; i < 4; ++i) {
    LPCWSTR text = ops->GetString(list, i);
    g_seen.push_back(text ? std::u16string(text) + u"/" + char16_t(u'0' + ops->GetInt(list, i)) : u"(none)");
  }
  // The answer: the first value becomes the host's text, the second an integer.
  ops->SetString(list, 0, u"True");
  ops->SetInt(list, 1, 7);
  EXPECT_EQ(ops->SetInt(list, 3, 1), 0);
  EXPECT_EQ(ops->SetString(list, -1, u"x"), 0);
  return 1;
}

TEST_F(HtmlArgsTest, TheHostReadsAndAnswersThroughTheOperationTable) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = u"TestHtmlHost";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND host = CreateWindowExW(0, u"TestHtmlHost", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  g_seen.clear();
  {
    HtmlArgList list;
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.name.kind, kHtmlArgInt);
    EXPECT_EQ(std::u16string(list.GetNameString()), u"");
    EXPECT_EQ(list.SetNameString(u"Orientation"), 1);
    EXPECT_EQ(list.AddString(u"Portrait"), 0);
    EXPECT_EQ(list.AddInt(3), 1);
    EXPECT_EQ(list.AddString(nullptr), 2);
    // A fourth value is refused and the list stays as it was.
    EXPECT_EQ(list.AddString(u"more"), -1);
    EXPECT_EQ(list.AddInt(9), -1);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(SendMessageW(host, 2025, 0, reinterpret_cast<LPARAM>(&list)), 1);
    EXPECT_EQ(g_seen, (std::vector<std::u16string>{u"Orientation", u"#0", u"Portrait/0", u"/3", u"/0", u"(none)"}));
    // The answer as the core reads it back.
    EXPECT_EQ(list.values[0]->kind, kHtmlArgString);
    EXPECT_EQ(std::u16string(list.GetString(0)), u"True");
    EXPECT_EQ(list.values[1]->kind, kHtmlArgInt);
    EXPECT_EQ(list.GetInt(1), 7);
    EXPECT_EQ(std::u16string(list.GetString(1)), u"");  // an integer value's text is empty, not NULL
    EXPECT_EQ(list.GetString(3), nullptr);
    EXPECT_EQ(list.GetInt(-2), 0);
    // A string value keeps its integer; an integer value drops its text.
    EXPECT_EQ(list.SetInt(0, 5), 1);
    EXPECT_EQ(list.SetString(0, u"False"), 1);
    EXPECT_EQ(list.GetInt(0), 5);
    EXPECT_EQ(list.SetNameInt(12), 1);
    EXPECT_EQ(list.GetNameInt(), 12);
    EXPECT_EQ(std::u16string(list.GetNameString()), u"");
    EXPECT_EQ(list.name.kind, kHtmlArgInt);
  }
  DestroyWindow(host);
  UnregisterClassW(u"TestHtmlHost", nullptr);
}

TEST_F(HtmlArgsTest, ADestroyedListAnswersFromItsPureBase) {
  HtmlArgList* list = HtmlArgList::New();
  ASSERT_NE(list, nullptr);
  list->AddString(u"value");
  list->SetNameString(u"name");
  list->ops->Destroy(list, 0);
  EXPECT_EQ(list->ops, &g_HtmlArgListBaseOps);
  qz::ClearDebugLines();
  EXPECT_EQ(list->AddString(u"late"), 0);
  EXPECT_EQ(list->GetString(0), nullptr);
  EXPECT_EQ(list->GetNameInt(), 0);
  const std::vector<std::u16string> lines = qz::DebugLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::u16string& line : lines) EXPECT_EQ(line, u"QZ2PS3C: Pure virtual function called.\r\n");
  // The receiver frees a list of the pool with flag 1.
  list->ops->Destroy(list, 1);

  HtmlArgList* other = HtmlArgList::New();
  ASSERT_NE(other, nullptr);
  other->AddInt(1);
  other->AddString(u"two");
  other->ops->Destroy(other, 1);
}

}  // namespace
