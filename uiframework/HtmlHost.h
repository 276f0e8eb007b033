// Control type 45: a page that is an HTML document. The dialog template holds a window of
// the HTML host, a component of a module outside the system that the core loads at start-up
// from its own folder. The core mirrors a tree of named properties into the host, each
// bound to a setting: values and their disabled, hidden and choice states go out as text,
// and values come back when the host reports a change or when the user leaves the page.
// Every message to the host carries an HtmlArgList as its lParam.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ControlTypes.h"
#include "HtmlArgs.h"
#include "mdlib/ConditionScript.h"

namespace uicore {

struct SheetState;

inline constexpr DWORD kTypeHtmlHost = 45;
inline constexpr UINT kHtmlHostModuleStringId = 743;
inline constexpr WCHAR kDefaultHtmlHostModule[] = u"ROZUROVE.DLL";
inline constexpr WCHAR kHtmlHostProperty[] = u"QZ4JHTML";
inline constexpr DWORD kHtmlClipStyles = WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static_assert(kHtmlClipStyles == 0x06000000);

// What the core sends the host (wParam 0, lParam an HtmlArgList).
enum HtmlHostMessage : UINT {
  UIM_HTMLOPEN = 2025,               // string: the default URL
  UIM_HTMLREFRESH = 2026,            // string: the refresh text
  UIM_HTMLGETPROPERTY = 2028,        // string: a property name; the answer comes back as the list's name
  UIM_HTMLPROPERTY = 2029,           // string: a name; string: its value (omitted in some cases)
  UIM_HTMLSETMODE = 2033,            // integer M
  UIM_HTMLSETOPTIONB = 2034,         // integer B
  UIM_HTMLSETOPTIONA = 2035,         // integer A
  UIM_HTMLSETITEMTEXT = 2036,        // integer code 120 to 125; string: the item text
  UIM_HTMLSETICONMODULE = 2037,      // string: the icon module's path; integers X, Y
  UIM_HTMLSETRESOURCEMODULE = 2038,  // string: the resource module's path
  UIM_HTMLSETPAIR = 2039,            // two strings
};
inline constexpr int kHtmlFirstItemTextCode = 120, kHtmlItemTexts = 6;

// The host's change notification: WM_NOTIFY to the page, code 1.
inline constexpr UINT kHtmlNotifyPropertyChanged = 1;
struct NMHTMLPROPERTY {
  NMHDR hdr;
  LPCWSTR pszName;
  LPCWSTR pszValue;
};

// An element of the type-45 description tree; the item's option list is an array of them.
// In a node with children, child 0 is the node's header and the others its members. A
// leaf's children are {string id, condition} pairs instead.
struct HtmlNode {
  DWORD dwChildCount;
  const void* pChildren;                    // HtmlNode array, or in a leaf ItemOption pairs
  LONG lLocation;                           // SettingLocation of a property's value; -1 none
  const ConditionScript* pCondition;        // property: hide; choice: show
  DWORD dwReserved[4];
  const ConditionScript* pDisableCondition; // property: disabled while it holds
  DWORD dwCapacity;                         // text property: the copy limit is twice this in characters
  DWORD fStoreOnReset;                      // Defaults restores the property's value

  const HtmlNode* Child(DWORD i) const {
    return pChildren != nullptr && i < dwChildCount ? static_cast<const HtmlNode*>(pChildren) + i : nullptr;
  }
  const ItemOption* Pair(DWORD i) const {
    return pChildren != nullptr && i < dwChildCount ? static_cast<const ItemOption*>(pChildren) + i : nullptr;
  }
};

// The pairs the UI DLL's service 64 may give: a count and that many pairs of texts.
struct HtmlControlData {
  DWORD dwCount;
  struct {
    LPCWSTR pszFirst;
    LPCWSTR pszSecond;
  } pairs[1];  // dwCount of them
};

enum HtmlPropertyType : LONG {
  kHtmlChoice = 0,
  kHtmlInteger = 1,
  kHtmlText = 2,
  kHtmlChoiceAlt = 3,
  kHtmlHidden = 4,  // never sent
};
inline constexpr DWORD kHtmlDefaultTextLimit = 260;

// One per type-45 control and sheet, on the host window as "QZ4JHTML".
struct HtmlHostControl {
  HWND hwndHost;
  SharedString strDefaultUrl;
  SharedString strSearchUrl;
  SharedString strRefresh;
  SharedString strItemText[kHtmlItemTexts];
  LONG nOptionA, nOptionB;
  LONG nMode, nIconX, nIconY;
};

// The host module, loaded at start-up (descriptor slot 14) and freed at the end (slot 15).
BOOL WINAPI LoadHtmlHostModule(HMODULE module, LPCWSTR prefix);
BOOL WINAPI FreeHtmlHostModule(HMODULE module, LPCWSTR prefix);
HMODULE HtmlHostModule();

// The slots of type 45.
void WINAPI HtmlInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
void WINAPI HtmlUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
BOOL WINAPI HtmlResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery,
                          const BYTE* defaults);
void WINAPI HtmlDestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int WINAPI HtmlOnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header);
BOOL WINAPI HtmlNeedsUpdate(const ItemRecord* item, SheetState* state);
void WINAPI HtmlKillActive(HWND hwndPage, const ItemRecord* item, SheetState* state);
void FillHtmlHostType(ControlTypeDescriptor* type);
// The locations Defaults asks the client to restore for a type-45 item: those of its option
// entries (the properties) whose store-on-reset word is set, added to `locations`.
void AppendHtmlResetLocations(const ItemRecord* item, std::vector<DWORD>* locations);

}  // namespace uicore
