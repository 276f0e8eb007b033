// The description tables of the property sheets: every page, every control on it, the
// modal dialogs that pop up on conditions, the groups of controls a tab or option control
// switches, and the warning messages. They are static model data of the printer UI DLL;
// the UI core reads them through the UI DLL's services and never writes them (a sheet that
// changes an item at run time works on a private copy).
//
// The records live only in memory between the two modules: numbers are 32-bit words,
// pointers have their native size, the fields keep the order the format gives them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "mdlib/ConditionScript.h"
#include "mdlib/ModelData.h"

// A condition is a ConditionScript, or one of two special values: NULL means there is no
// condition and nothing is evaluated; kConditionAlways always holds.
inline const ConditionScript* const kConditionAlways = reinterpret_cast<const ConditionScript*>(~uintptr_t(0));

struct ItemRecord;

// A control's option: offered only while its condition holds (NULL counts as holding).
struct ItemOption {
  LONG lValue;
  const ConditionScript* pCondition;
};

// The description of a page, a conditional dialog's page or (its first fields) an item group.
struct PageDescriptor {
  DWORD dwTemplateId;           // low 16 bits: the DIALOG(EX) template; the whole word: the page key
  DWORD dwFlags;                // PageFlags
  LONG lHelpContext;            // -1: the page has no help
  LONG lEventId;                // > 0: the page reports its own events with this id
  LONG lOpenCounter;            // SettingLocation of a counter: +1 at creation, -1 at destruction
  const DWORD* pHelpIds;        // control-id/help-id pairs for HELP_WM_HELP and HELP_CONTEXTMENU
  DWORD dwItemCount;
  const ItemRecord* pItems;
  LONG lIconId;                 // tab icon (low 16 bits); 0 or less: none
  DWORD dwPageNumber;           // page id 1000 + number; 0: numbered in build order
};

enum PageFlags : DWORD {
  kPageKindMask = 0x0F,
  kPageOnlyNotDeviceSheet = 0x10,   // only when IsNotDeviceSheet holds
  kPageExtraFilter = 0x20,          // built only when this bit equals GetExtraFilterFlag
  kPageSkipInClientTable = 0x40,    // not looked at for add-on pages
};

// Page kinds (flags bits 0-3), tested against the UI DLL's sheet services.
enum PageKind : DWORD {
  kPageAlways = 0,
  kPageDeviceSheet = 1,          // IsDeviceSheet TRUE
  kPageNotDeviceSheet = 2,       // IsDeviceSheet FALSE
  kPageDocumentSheet = 3,        // IsDocumentSheet TRUE
  kPageNotDocumentSheet = 4,     // IsDocumentSheet FALSE
  kPageConditionalDialog = 5,    // a modal dialog described by a ConditionalDialog
};

// The kind of a page; the values 6 to 15 behave as kPageAlways.
inline PageKind PageKindOf(DWORD flags) {
  const DWORD kind = flags & kPageKindMask;
  return kind <= kPageConditionalDialog ? PageKind(kind) : kPageAlways;
}
inline WORD TemplateIdOf(const PageDescriptor& d) { return LOWORD(d.dwTemplateId); }
inline constexpr DWORD kFirstPageId = 1000;  // page id = 1000 + page number

// One page of the sheet.
struct PageRecord {
  const ConditionScript* pIncludeCondition;  // built only when it holds (NULL: always)
  PageDescriptor descriptor;
  DWORD dwReserved1;
  DWORD dwReserved2;
  const ConditionScript* pStartCondition;    // the first page whose start condition holds starts
};

// What GetPageTable returns; it opens like every counted list of the model data.
struct PageTable {
  DWORD dwPageCount;
  const PageRecord* pPages;
  DWORD dwSheetIconId;     // the frame's and the PROPSHEETHEADER's icon; 0: none
  DWORD dwLogoBitmapId;    // shown on the frame beside the buttons; 0: none
  DWORD dwMenuId;          // put on the frame as a menu bar (new shell only); 0: none
  DWORD fCutButtonRow;     // the frame is cut above its button row, Apply reads "[Apply]"
  DWORD fSinglePage;       // a one-page sheet hides its tab and relays OK, Cancel and Apply
};

// One control of a page, dialog or item group.
struct ItemRecord {
  DWORD dwTypeId;                             // control type: 0 to 47 built in, above 1000 registered
  DWORD dwControlId;
  DWORD dwTextId;                             // string id of the tooltip text
  DWORD dwHelpContext;                        // 0: the page's
  LONG lEventId;                              // > 0: the control reports events with this id
  DWORD dwOptionCount;
  const void* pOptions;                       // ItemOption array or a type-specific table
  const LONG* pVariables;                     // SettingLocations the control depends on, ended by -1
  const ConditionScript* pDisableCondition;
  LONG lDisabledValue;                        // forced while disabled; -1: leave it
  const ConditionScript* pHideCondition;
  LONG lHiddenValue;                          // forced while hidden; -1: leave it
  DWORD fResettable;                          // Defaults restores the value at the location
  DWORD dwSize;                               // type-specific size in 32-bit units
  LONG lLocation;                             // SettingLocation of the value; -1: none
};
inline constexpr LONG kNoLocation = -1;
inline constexpr LONG kLeaveValue = -1;
inline constexpr LONG kEndOfVariables = -1;

// A second dialog template whose controls the core creates inside a page on demand. Its
// fields are the first fields of a PageDescriptor (the help-id array's place is reserved).
struct ItemGroup {
  DWORD dwTemplateId;
  DWORD dwFlags;
  LONG lHelpContext;
  LONG lEventId;
  LONG lOpenCounter;
  const void* pReserved;
  DWORD dwItemCount;
  const ItemRecord* pItems;
};

// A modal dialog shown after a change when its condition (not NULL) holds.
struct ConditionalDialog {
  const ConditionScript* pCondition;
  PageDescriptor descriptor;
  DWORD dwReserved1;
  DWORD dwReserved2;
};

// What GetExtraItemTable returns.
struct ExtraItemTable {
  DWORD dwDialogCount;
  const ConditionalDialog* pDialogs;
  DWORD dwGroupCount;
  const ItemGroup* pGroups;
};

// A warning of the three message lists (A after a change, B when leaving a page, C at
// apply): the first entry whose condition is not NULL and holds is shown.
struct SheetMessage {
  const ConditionScript* pCondition;
  DWORD dwCaptionId;
  DWORD dwTextId;
  UINT uType;  // MB_* flags
};
struct SheetMessageList {
  DWORD dwCount;
  const SheetMessage* pEntries;
};

// The page list an add-on hands to AddAddOnPages.
struct AddOnPageList {
  DWORD dwCount;
  const PageRecord* pPages;
};

// How the three kinds of condition word read. A condition that must fire (start page,
// hide, disable, conditional dialog, message) never fires when NULL; one that must allow
// (page include, item option) allows when NULL. kConditionAlways holds either way; any
// other script is evaluated.
enum class ConditionWord { None, Always, Script };
inline ConditionWord ConditionWordOf(const ConditionScript* c) {
  return c == nullptr ? ConditionWord::None : c == kConditionAlways ? ConditionWord::Always : ConditionWord::Script;
}
template <typename Evaluate>
bool ConditionFires(const ConditionScript* c, Evaluate&& evaluate) {
  switch (ConditionWordOf(c)) {
    case ConditionWord::None: return false;
    case ConditionWord::Always: return true;
    default: return evaluate(c);
  }
}
template <typename Evaluate>
bool ConditionAllows(const ConditionScript* c, Evaluate&& evaluate) {
  return c == nullptr || ConditionFires(c, evaluate);
}

// The two records share their opening fields, so a group is read like a page's items.
static_assert(offsetof(ItemGroup, dwTemplateId) == offsetof(PageDescriptor, dwTemplateId));
static_assert(offsetof(ItemGroup, lOpenCounter) == offsetof(PageDescriptor, lOpenCounter));
static_assert(offsetof(ItemGroup, pReserved) == offsetof(PageDescriptor, pHelpIds));
static_assert(offsetof(ItemGroup, dwItemCount) == offsetof(PageDescriptor, dwItemCount));
static_assert(offsetof(ItemGroup, pItems) == offsetof(PageDescriptor, pItems));
static_assert(sizeof(ItemGroup) == offsetof(PageDescriptor, lIconId));
// The model data keeps the page table as a counted list.
static_assert(offsetof(PageTable, dwPageCount) == offsetof(ModelCountedList, dwCount));
static_assert(offsetof(PageTable, pPages) == offsetof(ModelCountedList, pEntries));
static_assert(offsetof(ExtraItemTable, pDialogs) == offsetof(ModelCountedList, pEntries));
static_assert(offsetof(SheetMessageList, pEntries) == offsetof(ModelCountedList, pEntries));
