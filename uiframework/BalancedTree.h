// Height-balanced (AVL) search trees of records kept in private-heap blocks, and the
// small routines the core shares: a sort of fixed-size elements, character searches that
// step with CharNext, and the freeing of a list of heap blocks.
#pragma once

#include <windows.h>

namespace uicore {

// The node's header; the record follows it. The balance mark tells which subtree is
// higher: 'L' the smaller, 'R' the larger, 'B' neither.
struct TreeNode {
  TreeNode* larger;
  TreeNode* smaller;
  DWORD cbRecord;
  DWORD mark;
};
static_assert(sizeof(TreeNode) % 8 == 0, "records follow the header 8-byte aligned");

inline void* TreeRecord(TreeNode* node) { return node + 1; }
inline const void* TreeRecord(const TreeNode* node) { return node + 1; }

// Negative, 0 or positive as the first record orders before, with or after the second.
typedef int (WINAPI* PFN_TreeCompare)(const void* a, const void* b);

// Copies the record into a new node: NULL when inserted; the equal record already in the
// tree when there is one (the new record is discarded). When no node can be allocated
// the record passed in is returned, so that the failure never reads as an insertion.
void* TreeInsert(TreeNode** root, const void* record, DWORD cbRecord, PFN_TreeCompare compare);
// The record equal to key, or NULL.
void* TreeFind(TreeNode* root, const void* key, PFN_TreeCompare compare);
// Removes and frees the node of the record equal to key; FALSE when there is none.
BOOL TreeDelete(TreeNode** root, const void* key, PFN_TreeCompare compare);
// Frees every node.
void TreeFree(TreeNode** root);

// Sorts count elements of cb bytes each (quicksort, median-of-three pivot; equal
// elements end in no defined order).
void SortElements(void* base, SIZE_T count, SIZE_T cb, PFN_TreeCompare compare);
// Copies cb bytes; the ranges may overlap.
void MoveBytes(void* to, const void* from, SIZE_T cb);
// The first or last occurrence of a character in a string, or NULL.
LPWSTR FindCharW(LPCWSTR text, WCHAR c);
LPWSTR FindLastCharW(LPCWSTR text, WCHAR c);
LPSTR FindCharA(LPCSTR text, char c);
// Frees a singly linked list of private-heap blocks whose first word links the next.
void FreeBlockList(void* first);

}  // namespace uicore
