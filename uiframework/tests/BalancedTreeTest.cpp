/*
 * Checks a height-balanced search tree whose nodes live in the private heap, and the core's small
 * routines for sorting, searching characters, moving bytes and freeing block lists. The tree tests
 * insert, find and delete through one shared root pointer, then walk the nodes directly to verify
 * order, balance and marks, with a std::map as the model for random operations. The heap must
 * exist before the first insertion and may be destroyed only after the tree has been freed.
 */
#include "BalancedTree.h"
#include "PrivateHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using uicore::TreeNode;

// A record keyed by its first word, like the control-type registry's.
struct Record {
  LONG key;
  LONG value;
  // Filled by some tests to show that the whole record is copied into the node, not just the key.
  char tail[8];
};

// Compares instead of subtracting, since a difference of two LONGs can overflow and flip the sign.
// Only the key is read, so a probe record for find or delete may leave the rest empty.
int WINAPI CompareKeys(const void* a, const void* b) {
  const LONG x = static_cast<const Record*>(a)->key, y = static_cast<const Record*>(b)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

class Trees : public ::testing::Test {
 protected:
  void SetUp() override { uicore::CreatePrivateHeap(); }
  void TearDown() override {
    // The nodes lie in the private heap, so they are freed before it is destroyed.
    uicore::TreeFree(&root_);
    uicore::DestroyPrivateHeap();
  }

  // Height of a subtree, checking order, balance and the marks on the way.
  int Check(const TreeNode* n, const LONG* low, const LONG* high) {
    // An empty subtree has height 0 and ends the recursion.
    if (n == nullptr) return 0;
    const LONG key = static_cast<const Record*>(uicore::TreeRecord(n))->key;
    // The bounds come from the ancestors, so a key misplaced deep in the tree is caught too. They
    // are strict, so a duplicate key fails as well.
    if (low) EXPECT_GT(key, *low);
    if (high) EXPECT_LT(key, *high);
    EXPECT_EQ(n->cbRecord, sizeof(Record));
    const int s = Check(n->smaller, low, &key), l = Check(n->larger, &key, high);
    EXPECT_LE(std::abs(s - l), 1) << key;
    // The mark names the higher side: heights 2 and 1 need L, 1 and 2 need R, equal heights need
    // B.
    EXPECT_EQ(n->mark, DWORD(s > l ? 'L' : l > s ? 'R' : 'B')) << key;
    return 1 + std::max(s, l);
  }
  // Visits the smaller side, the node, then the larger side, so the pairs come out in ascending
  // key order like those of a std::map.
  void InOrder(const TreeNode* n, std::vector<std::pair<LONG, LONG>>& out) {
    if (n == nullptr) return;
    InOrder(n->smaller, out);
    auto* r = static_cast<const Record*>(uicore::TreeRecord(n));
    out.emplace_back(r->key, r->value);
    InOrder(n->larger, out);
  }

  TreeNode* root_ = nullptr;
};

TEST_F(Trees, RandomOperationsAgreeWithAnOrderedMap) {
  // A fixed seed repeats the same sequence in every run.
  std::mt19937 rng(2024);
  std::map<LONG, LONG> model;
  for (int step = 0; step < 20000; ++step) {
    // Only 600 keys for 20000 steps, so insertions of present keys and deletions of absent ones
    // both come up often.
    const LONG key = LONG(rng() % 600);
    const int op = int(rng() % 3);
    if (op == 0) {
      Record r{key, LONG(rng()), "tail"};
      // Null means the record was inserted; otherwise the result is the stored record with the
      // same key.
      void* existing = uicore::TreeInsert(&root_, &r, sizeof r, CompareKeys);
      auto it = model.find(key);
      if (it == model.end()) {
        ASSERT_EQ(existing, nullptr);
        model[key] = r.value;
      } else {
        // The first record stays; the new one is discarded.
        ASSERT_NE(existing, nullptr);
        ASSERT_EQ(static_cast<Record*>(existing)->value, it->second);
      }
    } else if (op == 1) {
      Record k{key, 0, {}};
      ASSERT_EQ(uicore::TreeDelete(&root_, &k, CompareKeys), model.erase(key) == 1 ? TRUE : FALSE);
    } else {
      Record k{key, 0, {}};
      auto* found = static_cast<Record*>(uicore::TreeFind(root_, &k, CompareKeys));
      auto it = model.find(key);
      ASSERT_EQ(found != nullptr, it != model.end());
      if (found) {
        EXPECT_EQ(found->value, it->second);
        EXPECT_STREQ(found->tail, "tail");
      }
    }
    // Check visits every node, so it runs only on each thousandth step and once more after the
    // loop.
    if (step % 1000 == 0) Check(root_, nullptr, nullptr);
  }
  const int height = Check(root_, nullptr, nullptr);
  std::vector<std::pair<LONG, LONG>> items;
  InOrder(root_, items);
  const std::vector<std::pair<LONG, LONG>> expected(model.begin(), model.end());
  EXPECT_EQ(items, expected);
  // An AVL tree of n nodes is at most about 1.44 log2(n) high.
  EXPECT_LE(height, int(1.45 * std::log2(double(model.size()) + 2)));
}

// Sorted input is the worst case for a plain search tree: without rebalancing, 1000 keys would
// form a chain of height 1000.
TEST_F(Trees, AscendingInsertionsAndDeletionsStayBalanced) {
  for (LONG k = 0; k < 1000; ++k) {
    Record r{k, -k, {}};
    ASSERT_EQ(uicore::TreeInsert(&root_, &r, sizeof r, CompareKeys), nullptr);
  }
  EXPECT_EQ(Check(root_, nullptr, nullptr), 10);  // 1000 keys in order fill a tree of height 10
  for (LONG k = 0; k < 1000; k += 2) {
    Record r{k, 0, {}};
    ASSERT_TRUE(uicore::TreeDelete(&root_, &r, CompareKeys));
    // The second deletion of the same key must report that nothing was found.
    ASSERT_FALSE(uicore::TreeDelete(&root_, &r, CompareKeys));
  }
  Check(root_, nullptr, nullptr);
  std::vector<std::pair<LONG, LONG>> items;
  InOrder(root_, items);
  ASSERT_EQ(items.size(), 500u);
  EXPECT_EQ(items.front().first, 1);
  // Each key k was stored with the value -k, so this shows that a record stays whole while nodes
  // are rearranged.
  EXPECT_EQ(items.front().second, -1);
}

TEST_F(Trees, InsertingAnExistingKeyLeavesTheTreeUnchanged) {
  Record a{5, 1, "first"}, b{5, 2, "second"};
  ASSERT_EQ(uicore::TreeInsert(&root_, &a, sizeof a, CompareKeys), nullptr);
  TreeNode* before = root_;
  auto* existing = static_cast<Record*>(uicore::TreeInsert(&root_, &b, sizeof b, CompareKeys));
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(existing->value, 1);
  EXPECT_STREQ(existing->tail, "first");
  // The same root without children means that no node was added or replaced.
  EXPECT_EQ(root_, before);
  EXPECT_EQ(root_->smaller, nullptr);
  EXPECT_EQ(root_->larger, nullptr);
}

TEST_F(Trees, FailedAllocationNeverReadsAsInserted) {
  uicore::DestroyPrivateHeap();  // no heap: nothing can be allocated
  Record r{1, 1, {}};
  // Null would read as inserted, so failure returns the caller's own record. That pointer also
  // differs from any record stored in the tree.
  EXPECT_EQ(uicore::TreeInsert(&root_, &r, sizeof r, CompareKeys), &r);
  EXPECT_EQ(root_, nullptr);
  // TearDown destroys the heap, so it gets one again.
  uicore::CreatePrivateHeap();
}

// ---------------------------------------------------------------- small routines

int WINAPI CompareInts(const void* a, const void* b) {
  // Reads an int at the start of each element, so it also serves wider elements whose first member
  // is the key.
  const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(CoreRoutines, SortOrdersArraysOfEveryShape) {
  std::mt19937 rng(3);
  // Covers the empty array, a single element and one hundred equal ones.
  std::vector<std::vector<int>> inputs = {{}, {1}, {2, 1}, {1, 2, 3}, {3, 2, 1}, std::vector<int>(100, 7)};
  for (int n : {5, 17, 100, 1001}) {
    std::vector<int> v(static_cast<size_t>(n));
    // Values below 50 force duplicates in the longer arrays.
    for (int& x : v) x = int(rng() % 50);
    inputs.push_back(v);
    std::sort(v.begin(), v.end());
    inputs.push_back(v);
    std::reverse(v.begin(), v.end());
    inputs.push_back(v);
  }
  // Takes each input by value, because the sort works in place.
  for (auto v : inputs) {
    auto expected = v;
    std::sort(expected.begin(), expected.end());
    uicore::SortElements(v.data(), v.size(), sizeof(int), CompareInts);
    EXPECT_EQ(v, expected);
  }
  // Elements wider than a word move whole.
  struct Wide {
    // Must stay the first member, since CompareInts reads the element's first int.
    int key;
    char name[12];
  };
  std::vector<Wide> w = {{3, "three"}, {1, "one"}, {2, "two"}, {0, "zero"}};
  uicore::SortElements(w.data(), w.size(), sizeof(Wide), CompareInts);
  EXPECT_STREQ(w[0].name, "zero");
  EXPECT_STREQ(w[3].name, "three");
}

TEST(CoreRoutines, CharacterSearchesAndOverlappingMoves) {
  const WCHAR text[] = u"a\\b\\c";
  EXPECT_EQ(uicore::FindCharW(text, u'\\'), text + 1);
  EXPECT_EQ(uicore::FindLastCharW(text, u'\\'), text + 3);
  EXPECT_EQ(uicore::FindCharW(text, u'x'), nullptr);
  EXPECT_EQ(uicore::FindLastCharW(u"", u'x'), nullptr);
  const char ansi[] = "key=value";
  EXPECT_EQ(uicore::FindCharA(ansi, '='), ansi + 3);
  EXPECT_EQ(uicore::FindCharA(ansi, '#'), nullptr);
  char buf[] = "abcdef";
  // Source and target overlap by three bytes. Copying forwards byte by byte would smear the first
  // letter and give aaaaaf, so the move has to preserve the source.
  uicore::MoveBytes(buf + 1, buf, 4);
  EXPECT_STREQ(buf, "aabcdf");
}

TEST(CoreRoutines, FreeBlockListReturnsEveryBlock) {
  uicore::CreatePrivateHeap();
  // The list is linked through the first word of each block, and this null ends it.
  void* head = nullptr;
  for (int i = 0; i < 50; ++i) {
    void** block = static_cast<void**>(uicore::PrivateAlloc(32));
    ASSERT_NE(block, nullptr);
    *block = head;
    head = block;
  }
  uicore::FreeBlockList(head);
  // Every block is back: the span is one free block again.
  EXPECT_EQ(uicore::ProcessPrivateHeap().FreeBlockSizes().size(), 1u);
  EXPECT_TRUE(uicore::ProcessPrivateHeap().CheckFreeList());
  uicore::DestroyPrivateHeap();
}

}  // namespace
