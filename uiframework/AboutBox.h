// The About box and the module list it shares with the module display types: for every
// module the UI DLL names for the About box, its role and its product version; with Ctrl and
// Shift held down, the module and version lines every module returns from its ModuleInfo
// export instead.
#pragma once

#include <windows.h>

#include <string>

#include "SheetState.h"

namespace uicore {

inline constexpr WCHAR kAboutTemplateName[] = u"AboutBox";
inline constexpr int kAboutPrinterControl = 750;
inline constexpr int kAboutPictureControl = 751;
inline constexpr int kAboutListControl = 752;
inline constexpr UINT kAboutPictureBitmap = 751;
inline constexpr UINT kDebugStringId = 706;
inline constexpr UINT kInformationMissingStringId = 707;
inline constexpr UINT kOwnRoleStringId = 760;
inline constexpr LONG kOwnRole = -1;  // the module's own string 760 names its role
inline constexpr int kAboutCaptionChars = 1024;
inline constexpr WORD kModuleInfoOrdinal = 2000;

// One module of the About box (private heap, one block for all).
struct AboutModuleRecord {
  WCHAR szPath[MAX_PATH];  // empty when the file was not found
  LONG lRoleId;            // kOwnRole: the module's own string 760
  LONG lFlag;              // nonzero: left out of the ModuleInfo list
};
static_assert(sizeof(AboutModuleRecord) == 528);

// One module of a module list type (private heap, one block for all).
struct ModuleVersionRecord {
  WCHAR szPath[MAX_PATH];
  LONG lRoleId;
  DWORD dwUnused;
  LONG lFlag;
};
static_assert(sizeof(ModuleVersionRecord) == 532);

// The About modules the UI DLL names, their files resolved: a private-heap block of *count
// records (NULL with a count of 0 when there are none or the block cannot be had). Free it
// with PrivateFree.
template <typename Record>
Record* BuildModuleRecords(SheetState* state, LONG* count);

// The first existing file of: (on NT 5.x) the printer-driver directory's "3" folder, its
// "2" folder, the printer-driver directory, the system directory. Empty when none has it.
std::u16string ResolveModulePath(LPCWSTR fileName);
// The product version of the file's version resource, with " <SpecialBuild>" and " (debug)"
// (string 706) as its flags say; string 707 without version information.
std::u16string GetModuleVersionText(SheetState* state, LPCWSTR path);
// The role of a module: for kOwnRole string 760 of the file loaded as data, else the sheet
// string of the role id.
std::u16string ModuleRoleText(SheetState* state, LONG roleId, LPCWSTR path);
// The module and version lines (entries 0 and 1) of the record the module's ModuleInfo
// export returns (ordinal 2000, else by name), the role first; the module is loaded for the
// look and freed. FALSE when it cannot be loaded or returns no record.
BOOL GetModuleInfoLines(SheetState* state, LONG roleId, LPCWSTR path, std::u16string* role, std::u16string* module,
                        std::u16string* version);

// How a list adds its lines: the About box's list box measures plain text and widens its
// scrolling extent to the width + 4; the module list types measure with a tab stop at 100
// and widen it to the width + half the client width; a combo box is never widened.
enum class ModuleListKind { kAboutList, kTypeList, kTypeCombo };
// Splits the text at line feeds and appends every non-empty line; *widest keeps the widest
// line so far.
void AddListLines(HWND list, ModuleListKind kind, const std::u16string& text, int* widest);
// Empties the list and fills it with one entry per About module (records given), or with
// the ModuleInfo lines when Ctrl and Shift are down; the caller's error mode is restored.
template <typename Record>
void FillModuleList(HWND list, ModuleListKind kind, SheetState* state, const Record* records, LONG count);

// The About box's dialog procedure; lParam of WM_INITDIALOG is the SheetState.
INT_PTR CALLBACK AboutDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Shows the About box modally, owned by `owner`, from a header-only copy of the resource
// module's "AboutBox" template. FALSE when the template is missing.
BOOL ShowAboutBox(SheetState* state, HWND owner);

}  // namespace uicore
