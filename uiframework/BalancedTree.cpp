/*
 * Keeps records in a height-balanced (AVL) binary tree, and adds an in-place sort and small
 * helpers for bytes, characters and linked blocks. Insert and Delete recurse down to the place of
 * change and return whether the subtree's height changed; on the way back Grew or Shrank updates
 * the marks and rotates until a level reports no change. They work on the address of the link to a
 * node, so a rotation replaces the subtree's root in place. Each record is copied behind its node
 * in the same allocation.
 */
#include "BalancedTree.h"

#include <cstring>
#include <utility>

#include "PrivateHeap.h"

namespace uicore {
namespace {

// A mark names the higher subtree, or neither. The heights differ by at most one between calls, so
// no height is stored.
constexpr DWORD kBalanced = 'B';
constexpr DWORD kSmallerHigher = 'L';
constexpr DWORD kLargerHigher = 'R';

// One side of a node, and its balance marks: the rotations of the two sides mirror each
// other.
struct Side {
  TreeNode* TreeNode::*near;
  TreeNode* TreeNode::*far;
  DWORD nearHigher;
  DWORD farHigher;
};
constexpr Side kSmallerSide{&TreeNode::smaller, &TreeNode::larger, kSmallerHigher, kLargerHigher};
constexpr Side kLargerSide{&TreeNode::larger, &TreeNode::smaller, kLargerHigher, kSmallerHigher};
// Compares addresses, so only the two constants above may be passed, never a copy.
const Side& Opposite(const Side& s) { return &s == &kSmallerSide ? kLargerSide : kSmallerSide; }

// *p is two higher on side s and its child there is higher on the far side: the child's
// far child becomes the root of the subtree.
void RotateTwice(TreeNode** p, const Side& s) {
  TreeNode* n = *p;
  TreeNode* c = n->*s.near;
  TreeNode* m = c->*s.far;
  // Inserting 30, 10, 20 gets here with n 30, c 10 and m 20: 20 becomes the root over 10 and 30.
  // The subtrees of m lie between c and n in order, so each of them takes one.
  c->*s.far = m->*s.near;
  n->*s.near = m->*s.far;
  m->*s.near = c;
  m->*s.far = n;
  // Must run before m's mark is reset. If m was higher on the far side, c received the shorter
  // subtree and is now higher on the near side; the next line mirrors this for n.
  c->mark = m->mark == s.farHigher ? s.nearHigher : kBalanced;
  n->mark = m->mark == s.nearHigher ? s.farHigher : kBalanced;
  m->mark = kBalanced;
  *p = m;
}

// After the subtree on side s of *p grew: TRUE when *p grew too.
bool Grew(TreeNode** p, const Side& s) {
  TreeNode* n = *p;
  // The shorter side caught up, so the height of the whole subtree is unchanged.
  if (n->mark == s.farHigher) {
    n->mark = kBalanced;
    return false;
  }
  if (n->mark == kBalanced) {
    n->mark = s.nearHigher;
    return true;
  }
  // The near side is now two higher. Either rotation restores the height from before the
  // insertion, so the levels above need no change.
  TreeNode* c = n->*s.near;
  if (c->mark == s.nearHigher) {  // single rotation
    n->*s.near = c->*s.far;
    c->*s.far = n;
    n->mark = c->mark = kBalanced;
    *p = c;
  } else {
    RotateTwice(p, s);
  }
  return false;
}

// After the subtree on side s of *p shrank: TRUE when *p shrank too.
bool Shrank(TreeNode** p, const Side& s) {
  TreeNode* n = *p;
  // The higher side shrank, so the whole subtree is one lower.
  if (n->mark == s.nearHigher) {
    n->mark = kBalanced;
    return true;
  }
  // The far side still has the old height, so the levels above notice nothing.
  if (n->mark == kBalanced) {
    n->mark = s.farHigher;
    return false;
  }
  TreeNode* c = n->*s.far;
  if (c->mark == s.nearHigher) {
    RotateTwice(p, Opposite(s));
    return true;
  }
  n->*s.far = c->*s.near;  // single rotation
  c->*s.near = n;
  *p = c;
  // Arises only when deleting: from 20 with children 10 and 30, where 30 has 25 and 40, removing
  // 10 puts 30 on top with 20 and 25 below. The height stays the same, hence false.
  if (c->mark == kBalanced) {
    n->mark = s.farHigher;
    c->mark = s.nearHigher;
    return false;
  }
  n->mark = c->mark = kBalanced;
  return true;
}

// The result stays null if a node was added, is the stored record if an equal one exists, and is
// the caller's own pointer if memory runs out.
struct Insertion {
  const void* record;
  DWORD cb;
  PFN_TreeCompare compare;
  void* result = nullptr;
};

bool Insert(TreeNode** p, Insertion& in) {
  TreeNode* n = *p;
  if (n == nullptr) {
    auto* node = static_cast<TreeNode*>(PrivateAlloc(sizeof(TreeNode) + in.cb));
    if (node == nullptr) {
      in.result = const_cast<void*>(in.record);
      return false;
    }
    *node = {nullptr, nullptr, in.cb, kBalanced};
    if (in.cb != 0) std::memcpy(TreeRecord(node), in.record, in.cb);
    *p = node;
    return true;
  }
  const int c = in.compare(in.record, TreeRecord(n));
  if (c == 0) {
    in.result = TreeRecord(n);
    return false;
  }
  // The && runs Grew only if the subtree below really grew.
  if (c < 0) return Insert(&n->smaller, in) && Grew(p, kSmallerSide);
  return Insert(&n->larger, in) && Grew(p, kLargerSide);
}

// Detaches the smallest node of *p into *out: TRUE when *p shrank.
bool DetachSmallest(TreeNode** p, TreeNode** out) {
  TreeNode* n = *p;
  // The smallest node has no smaller child, so its larger child, possibly null, takes its place.
  // Its own links stay stale until Delete sets them.
  if (n->smaller == nullptr) {
    *out = n;
    *p = n->larger;
    return true;
  }
  return DetachSmallest(&n->smaller, out) && Shrank(p, kSmallerSide);
}

// The return value speaks only of the height, so found tells separately whether the key was there.
bool Delete(TreeNode** p, const void* key, PFN_TreeCompare compare, bool& found) {
  TreeNode* n = *p;
  if (n == nullptr) return false;
  const int c = compare(key, TreeRecord(n));
  if (c < 0) return Delete(&n->smaller, key, compare, found) && Shrank(p, kSmallerSide);
  if (c > 0) return Delete(&n->larger, key, compare, found) && Shrank(p, kLargerSide);
  found = true;
  if (n->smaller == nullptr || n->larger == nullptr) {
    *p = n->smaller ? n->smaller : n->larger;
    PrivateFree(n);
    return true;
  }
  // The next larger node takes the deleted node's place.
  TreeNode* next = nullptr;
  const bool shrank = DetachSmallest(&n->larger, &next);
  // The links are read after the detaching, which may have changed n->larger. Moving the node
  // instead of copying its record keeps the addresses of the remaining records valid.
  next->smaller = n->smaller;
  next->larger = n->larger;
  next->mark = n->mark;
  *p = next;
  PrivateFree(n);
  return shrank && Shrank(p, kLargerSide);
}

void SwapBytes(BYTE* a, BYTE* b, SIZE_T cb) {
  if (a == b) return;
  for (SIZE_T i = 0; i < cb; ++i) std::swap(a[i], b[i]);
}

}  // namespace

// A non-null result equal to record means that nothing was stored, whether for bad arguments or
// lack of memory. A null record is accepted with size 0.
void* TreeInsert(TreeNode** root, const void* record, DWORD cbRecord, PFN_TreeCompare compare) {
  if (root == nullptr || compare == nullptr || (record == nullptr && cbRecord != 0)) return const_cast<void*>(record);
  Insertion in{record, cbRecord, compare};
  Insert(root, in);
  return in.result;
}

void* TreeFind(TreeNode* root, const void* key, PFN_TreeCompare compare) {
  while (root != nullptr) {
    const int c = compare(key, TreeRecord(root));
    if (c == 0) return TreeRecord(root);
    root = c < 0 ? root->smaller : root->larger;
  }
  return nullptr;
}

BOOL TreeDelete(TreeNode** root, const void* key, PFN_TreeCompare compare) {
  if (root == nullptr || compare == nullptr) return FALSE;
  bool found = false;
  Delete(root, key, compare, found);
  return found ? TRUE : FALSE;
}

// Children go first, as their links lie in the node being freed. The root ends up null, ready for
// new insertions.
void TreeFree(TreeNode** root) {
  if (root == nullptr || *root == nullptr) return;
  TreeFree(&(*root)->smaller);
  TreeFree(&(*root)->larger);
  PrivateFree(*root);
  *root = nullptr;
}

// A quicksort for elements of any size; equal elements may change their order.
void SortElements(void* base, SIZE_T count, SIZE_T cb, PFN_TreeCompare compare) {
  auto* a = static_cast<BYTE*>(base);
  auto at = [&](SIZE_T i) { return a + i * cb; };
  SIZE_T lo = 0, hi = count;  // [lo, hi)
  while (hi - lo > 1) {
    if (hi - lo == 2) {
      if (compare(at(lo), at(lo + 1)) > 0) SwapBytes(at(lo), at(lo + 1), cb);
      return;
    }
    // Median of the first, middle and last element, moved to the front as the pivot.
    const SIZE_T mid = lo + (hi - lo) / 2, last = hi - 1;
    // For 5, 9, 7 the three comparisons give 5, 7, 9, and the swap after them 7, 5, 9, with the
    // pivot 7 in front.
    if (compare(at(mid), at(lo)) < 0) SwapBytes(at(mid), at(lo), cb);
    if (compare(at(last), at(lo)) < 0) SwapBytes(at(last), at(lo), cb);
    if (compare(at(last), at(mid)) < 0) SwapBytes(at(last), at(mid), cb);
    SwapBytes(at(lo), at(mid), cb);
    // Hoare partition around the pivot at lo.
    SIZE_T i = lo, j = hi;
    // The scan by j needs no bound, since it stops at the pivot itself at the latest; i has no
    // such stop and is checked against hi.
    for (;;) {
      do ++i;
      while (i < hi && compare(at(i), at(lo)) < 0);
      do --j;
      while (compare(at(j), at(lo)) > 0);
      if (i >= j) break;
      SwapBytes(at(i), at(j), cb);
    }
    // The element at j is not greater than the pivot, so it may go to the front, and the pivot
    // reaches its final place.
    SwapBytes(at(lo), at(j), cb);
    // Recurse into the smaller side, loop on the larger.
    if (j - lo < hi - j - 1) {
      // The recursion takes at most half of the range, which limits the stack depth to about log2
      // of count.
      SortElements(at(lo), j - lo, cb, compare);
      lo = j + 1;
    } else {
      SortElements(at(j + 1), hi - j - 1, cb, compare);
      hi = j;
    }
  }
}

void MoveBytes(void* to, const void* from, SIZE_T cb) {
  if (cb != 0) std::memmove(to, from, cb);
}

// The terminator ends the search before it is compared, so looking for 0 gives null.
LPWSTR FindCharW(LPCWSTR text, WCHAR c) {
  if (text == nullptr) return nullptr;
  for (LPCWSTR p = text; *p; p = CharNextW(p))
    if (*p == c) return const_cast<LPWSTR>(p);
  return nullptr;
}

LPWSTR FindLastCharW(LPCWSTR text, WCHAR c) {
  if (text == nullptr) return nullptr;
  LPCWSTR found = nullptr;
  for (LPCWSTR p = text; *p; p = CharNextW(p))
    if (*p == c) found = p;
  return const_cast<LPWSTR>(found);
}

LPSTR FindCharA(LPCSTR text, char c) {
  if (text == nullptr) return nullptr;
  // CharNextA steps over whole double-byte characters, so a trail byte equal to c is not taken for
  // a match.
  for (LPCSTR p = text; *p; p = CharNextA(p))
    if (*p == c) return const_cast<LPSTR>(p);
  return nullptr;
}

void FreeBlockList(void* first) {
  while (first != nullptr) {
    // The link is the first field of each block and must be read before the block is freed.
    void* next = *static_cast<void**>(first);
    PrivateFree(first);
    first = next;
  }
}

}  // namespace uicore
