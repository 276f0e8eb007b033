// Dialog templates and the controls made from them. The dialog manager never creates a
// page's controls: every page and dialog of the core starts from a copy of its template's
// header (an empty dialog with the template's size, caption and font), and the core then
// creates the controls itself from the real template, so that "#n" texts come from the
// sheet strings and controls can be added later. Item groups use the same mechanism to
// create a second template's controls inside a page on demand (tab strips, option lists).
#pragma once

#include <windows.h>

#include <vector>

#include "SheetState.h"
#include "mdlib/SheetTables.h"

namespace uicore {

// ---------------------------------------------------------------- template copies
// A header-only copy of a dialog template: a DLGTEMPLATE with no items, then the menu,
// the class and the caption as the source has them, then the font (point size and face)
// when the style has DS_SETFONT. A DIALOGEX source gives its style and extended style; its
// font weight, italic flag and character set are dropped.
struct TemplateCopy {
  DLGTEMPLATE* pTemplate;  // the locked copy; NULL when there is none
  HGLOBAL hGlobal;
  BOOL fTracked;  // on the tracked-handle list: lives until the DLL detaches
};

// FALSE when the resource is missing, is not a whole template, or is a DIALOGEX of a
// version other than 1; TRUE otherwise, even when the copy could not be allocated (the
// holder's pointer then stays NULL).
BOOL CopyTemplateHeader(TemplateCopy* holder, HMODULE module, DWORD templateId);
// The same from the bytes of a template (cb long).
BOOL CopyTemplateHeaderBytes(TemplateCopy* holder, const BYTE* bytes, DWORD cb);
// The copy, tracked (pages of a sheet) or not (dialogs, freed with FreeTemplateCopy).
void LoadTemplateCopy(TemplateCopy* holder, HMODULE module, DWORD templateId, BOOL fTracked);
// Frees an untracked copy; a tracked one stays for the DLL's detach. The holder is emptied.
void FreeTemplateCopy(TemplateCopy* holder);

// The template's caption (after the header, the menu and the class), or NULL when the
// template is not whole. Points into the template.
LPCWSTR TemplateCaption(const BYTE* bytes, DWORD cb);
// The point size and face of a template with DS_SETFONT; FALSE without.
BOOL TemplateFont(const BYTE* bytes, DWORD cb, WORD* pointSize, LPCWSTR* face);
// The locked bytes and size of a DIALOG resource; NULL when the module has none.
const BYTE* FindDialogResource(HMODULE module, DWORD templateId, DWORD* cb);

// Checks a page's or dialog's description against its template and the settings
// blocks before it is built: the template must be there and whole, every item's control
// must be on it, and every item's setting (a text field's whole string) must lie inside
// its block (document block below psBase, printer block from psBase to ssBase, session
// block from ssBase to cbSettings). FALSE, with a debug line naming the template and
// the item, when one of them is not; the caller then leaves the page out.
BOOL CheckPageDescription(HMODULE module, const PageDescriptor* d, DWORD psBase, DWORD ssBase, DWORD cbSettings);

// ---------------------------------------------------------------- controls
// Creates the controls of the module's template templateId in `parent`, which must be a
// dialog (its dialog units map the rectangles). Texts "#n" come from the sheet strings of
// `state` (or the module's string table without one). FALSE when the template is missing
// or not whole; controls made before a damaged item stay.
BOOL CreateTemplateControls(HWND parent, DWORD templateId, HMODULE module, LONG_PTR ignored, SheetState* state,
                            const PageDescriptor* descriptor);
// The same from the bytes of a template (cb long) that the module holds.
BOOL CreateTemplateBytesControls(HWND parent, const BYTE* bytes, DWORD cb, HMODULE module, SheetState* state,
                                 const PageDescriptor* descriptor);

// ---------------------------------------------------------------- item groups
inline constexpr WCHAR kGroupTableProp[] = u"QZ_CI_PS";

struct GroupChild {
  HWND hwnd;
  WCHAR* pszSavedText;  // private heap; NULL: nothing saved
  BOOL fWasVisible;
  BOOL fWasEnabled;
};

// One per ItemGroup of the extra item table; an array of (group count + 1) in a moveable
// zeroed global block on the page, the last entry empty.
struct GroupEntry {
  DWORD dwTemplateId;  // 0: an empty entry
  BOOL fCreated;
  BOOL fShown;
  BOOL fAttached;  // a control type has attached the group to this page
  BOOL fSelected;  // the attaching type wants it shown
  BOOL fReadOnly;  // the sheet was read-only when the table was made: controls created disabled
  const ItemGroup* pGroup;
  GroupChild* pChildren;  // private heap
  DWORD cChildren;
  DWORD cMerged;
  ItemRecord* pMerged;  // the page's items with this group's appended (private heap)
};

// At page creation: one entry per group of the extra item table ("QZ_CI_PS"); nothing
// when the table has no groups.
void CreateGroupTable(HWND page, SheetState* state);
// At page destruction: slot 7 for the items of attached hidden groups whose controls
// exist, group event kind 10 for every entry, then everything freed and the property gone.
void DestroyGroupTable(HWND page, SheetState* state);
// Shows (creating its controls on first use) or hides one group's controls. entries is the
// locked table of the page.
void ShowGroup(DWORD index, GroupEntry* entries, HWND page, SheetState* state, HMODULE module, BOOL fShow);
// FALSE for an index outside the table (or a page without one).
BOOL SetGroupAttached(HWND page, SheetState* state, DWORD index, BOOL value);
BOOL SetGroupSelected(HWND page, SheetState* state, DWORD index, BOOL value);
// Shows the selected attached groups that are hidden and hides the shown ones no longer selected.
void ShowSelectedGroups(HWND page, SheetState* state);
// Hides and shows again (without activation) the visible controls of every shown group,
// with fOnlyTrackbarsAndFrames only trackbars and framed statics; the focus is kept.
void RepaintGroupControls(HWND page, SheetState* state, BOOL fOnlyTrackbarsAndFrames);
// The page's items (count, *items) followed by those of each attached and shown group;
// the merged arrays belong to the table. The new count.
DWORD GetPageItemsWithGroups(HWND page, SheetState* state, DWORD count, const ItemRecord** items);
// The items of the page's attached and shown groups, appended (the page loops' view).
void AppendShownGroupItems(HWND page, std::vector<const ItemRecord*>* items);
// The number of entries of a page's table, 0 without one (for the control types).
DWORD GetGroupCount(HWND page);

// ---------------------------------------------------------------- utilities for control types
BOOL IsStyleVisible(HWND hwnd);
BOOL IsTrackbarOrFramedStatic(HWND hwnd);
// Dispatches the window's queued messages (only on the old shell, which has no other way
// to let a long action repaint).
void PumpMessages(HWND hwnd);
// The index of the list- or combo-box entry whose item data's low 16 bits equal value;
// when value is below an entry's data first, that entry's index + 1 - 0x8000; -1 past the end.
int FindListIndexByValue(BOOL fListBox, HWND hwnd, LONG value);

}  // namespace uicore
