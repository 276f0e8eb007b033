// Control type 35, the option tree: many settings at once in a tree-view control, one line
// "label< value >rest" with an icon per entry, changed values marked in colour; selecting a
// line shows the item group that edits it, and the type's setting keeps the selected
// entry's key. Control type 47 has no window: it only evaluates its options' conditions
// for what their scripts do.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <wingdi.h>
#include <winuser.h>

#include <string>

#include "ControlTypes.h"
#include "SettingsVars.h"

namespace uicore {

enum : DWORD { kTypeScriptOnly = 47 };

// The options of a type-35 item: one entry per line. Pair 0 of an entry's options is its
// header "key,kind,parent;", pair 1 its label "icon,selectedIcon,label,group;", the pairs
// from 2 on its values "icon,selectedIcon,text". The entry's variable lists A and B are the
// grouped entry's first and second.
typedef GroupedOptionEntry TreeEntry;

enum TreeEntryKind : LONG { kTreeLeaf = 0, kTreeBranch = 1, kTreeTop = 2 };
inline constexpr LONG kMaxTreeKey = 16383;
inline constexpr int kTreeTripleCount = 512;
inline constexpr int kTreeRemovalQueue = 256;
inline constexpr int kTreeIconCacheSize = 1024;
inline constexpr WCHAR kTreeStateProp[] = u"TVS";

struct TreeHeader {
  LONG key, kind, parent;
};
TreeHeader ParseTreeHeader(LPCWSTR text);

struct TreeLabel {
  LONG icon, selectedIcon;
  std::u16string label;  // literal text, or the decimal id of the label string
  LONG group;            // 1-based item group; 0 none
};
TreeLabel ParseTreeLabel(LPCWSTR text);

// The value field of a label for a "%..." field: the printed value; FALSE when the field
// (the text between the less-than and the greater-than sign) does not start with a percent
// sign after blanks.
BOOL FormatTreeNumber(const std::u16string& field, LONG value, const std::u16string& decimalSeparator,
                      std::u16string* out);

// Tree item parameter: bit 0 the changed mark, bits 1-8 the position of "<" in the line,
// bits 9-17 that of ">", bits 18-31 the key.
inline LPARAM MakeTreeParam(bool changed, int lt, int gt, LONG key) {
  return LPARAM((DWORD(changed ? 1 : 0)) | (DWORD(lt & 0xFF) << 1) | (DWORD(gt & 0x1FF) << 9) |
                (DWORD(key & 0x3FFF) << 18));
}
inline LONG TreeParamKey(LPARAM param) { return LONG(DWORD(param) >> 18); }

struct TreeTriple {
  HTREEITEM hParent;
  LONG key;  // -1: free
  HTREEITEM hItem;
};

// Hung on the tree view as "TVS".
struct TreeViewState {
  WNDPROC pfnOldProc;  // while subclassed
  BOOL fEditable;      // the sheet is not read-only
  COLORREF colours[8];
  HIMAGELIST hImages;
  SHORT iconIndex[kTreeIconCacheSize];  // icon number -> image index; -1 not loaded
  TreeTriple* pTriples;                 // kTreeTripleCount, private heap
  LONG nTriples;
  BOOL fSyncing;  // the synchronisation selects and stores itself: the tree's own notices wait
};

// The value-field colour: window colour black or not, changed, focused (selected with the
// focus), read-only.
COLORREF TreeValueColour(BOOL blackWindow, BOOL changed, BOOL focused, BOOL readOnly);

// The synchronisation: the tree shows the entries whose conditions hold, with their values.
void OptionTreeSync(HWND hwndPage, const ItemRecord* item, SheetState* state);
// Marks shown the item group of the entry with this key, hidden the others, and brings
// the page's groups up to date.
void OptionTreeSwitchGroups(HWND hwndPage, const ItemRecord* item, SheetState* state, LONG key);

// Fill the descriptor slots of types 35 and 47.
void FillOptionTreeTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore
