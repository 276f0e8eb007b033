// The TrueType font substitution table: which installed TrueType face the rendering
// core may replace by which device font instead of downloading it. It is kept in the
// printer data; the user edits it in the "Font Substitution" dialog or in the same
// pair of lists placed on a property page.
#include <windows.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ButtonServices.h"
#include "FontSubstitution.h"
#include "mdlib/SettingsBlocks.h"

// Keeps a table of TrueType faces and the device fonts that replace them, and lets the user edit
// it in two list boxes, in a dialog or on a property page. InitFontSubstitutionLists fills both
// lists, SyncSubstitutionSelection follows the user's clicks, and EndFontSubstitution turns the
// lists back into a table and stores it. Between those calls the lists themselves are the working
// copy: the item data of a face is the index of its font in the device list, and index 0 means no
// substitution. The page finds its lists through window handles in the session settings, the
// dialog through its control ids.
const PrinterTableName PrinterTableNames[3] = {
    {u"TTFontSubTableSize", u"TTFontSubTable"},
    {u"TrayFormSize", u"TrayFormTable"},
    {u"PrinterDataSize", u"PrinterData"},
};

// A pair takes effect only when its face and its device font are both in the lists under exactly
// these names; other pairs are passed over without an error.
const SubstitutionPair kBuiltInSubstitutionTable[17] = {
    {u"Arial", u"Helvetica"},
    {u"Times New Roman", u"Times"},
    {u"Courier New", u"Courier"},
    {u"Symbol", u"Symbol"},
    {u"Arial Narrow", u"Helvetica-Narrow"},
    {u"Book Antiqua", u"Palatino"},
    {u"Bookman Old Style", u"Bookman"},
    {u"Century Schoolbook", u"NewCenturySchlbk"},
    {u"Century Gothic", u"AvantGarde"},
    {u"Monotype Corsiva", u"ZapfChancery"},
    {u"Monotype Sorts", u"ZapfDingbats"},
    {u"Century Schoolbook QZA", u"NewCenturySchlbk"},
    {u"ITC Avant Garde QZA", u"AvantGarde"},
    {u"ITC Bookman QZA", u"Bookman"},
    {u"ITC Zapf Chancery QZA", u"ZapfChancery"},
    {u"ITC Zapf Dingbats QZA", u"ZapfDingbats"},
    {u"Zapf Calligraphic 801", u"Palatino"},
};

namespace {

// The dialog's context hangs on the window under this name, so setting, reading and removing it
// must use the same string.
constexpr WCHAR kContextProp[] = u"LPFONTSUBDATA_PROP";
constexpr UINT kSoftFontStringId = 28007;
constexpr WORD kDeviceFontResourceType = 258;
constexpr DWORD kMaxStoredTableBytes = 1u << 20;  // far beyond any real table
// A list handle in the session settings has three states: 0 while no event has come from the list,
// the window's handle after that, and this value once the window is gone.
constexpr DWORD kUnusedList = 0xFFFFFFFF;         // the list's window was destroyed
constexpr int kFontSubstitutionDialog = 201;
constexpr int kDefaultButton = 202;
constexpr int kTrueTypeList = 203;
constexpr int kDeviceList = 204;

std::u16string PrinterNameOf(BYTE* settings) { return ReadWideField(QZ_FIELD(DsOf(settings), dmDeviceName)); }

std::u16string ListText(HWND list, LRESULT index) {
  const LRESULT n = SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0);
  if (n == LB_ERR || n < 0) return {};
  // One character more than the reported length leaves room for the terminator that LB_GETTEXT
  // writes.
  std::u16string s(size_t(n) + 1, u'\0');
  SendMessageW(list, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(s.data()));
  // LB_GETTEXTLEN may report more characters than the text has, so the string is cut at its real
  // terminator.
  s.resize(std::char_traits<char16_t>::length(s.c_str()));
  return s;
}

// Position i in the result equals the list index i, which callers rely on when they store or look
// up item data. This holds only until a row is added or deleted.
std::vector<std::u16string> ListTexts(HWND list) {
  std::vector<std::u16string> texts;
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) texts.push_back(ListText(list, i));
  return texts;
}

// The comparison is of whole strings and case-sensitive, unlike the list box's own
// LB_FINDSTRINGEXACT search.
LRESULT FindExact(const std::vector<std::u16string>& texts, std::u16string_view name) {
  const auto at = std::find(texts.begin(), texts.end(), name);
  return at == texts.end() ? -1 : LRESULT(at - texts.begin());
}

// ---------------------------------------------------------------- the installed faces

struct FaceCollector {
  HDC dc = nullptr;
  // The family names are gathered completely before any face is enumerated; they are the input of
  // the second pass.
  std::vector<std::u16string> families;
  std::vector<std::u16string> faces;
};

// Runs in the second pass, once for each style of a family, and collects full names such as "Arial
// Bold". Returning 1 keeps the enumeration going, also for fonts that are skipped.
int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* c = reinterpret_cast<FaceCollector*>(data);
  if (!(type & TRUETYPE_FONTTYPE)) return 1;
  const auto* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(lf);
  const WCHAR* full = elf->elfFullName;
  std::u16string name(full, std::find(full, full + LF_FULLFACESIZE, u'\0'));
  // With DEFAULT_CHARSET a face is reported once for each character set it supports, so a name
  // already collected is ignored.
  if (!name.empty() && std::find(c->faces.begin(), c->faces.end(), name) == c->faces.end()) c->faces.push_back(name);
  return 1;
}

// Runs in the first pass. The search for the terminator is bounded by LF_FACESIZE, so a name that
// fills the whole array is still read correctly.
int CALLBACK CollectFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* c = reinterpret_cast<FaceCollector*>(data);
  if (!(type & TRUETYPE_FONTTYPE)) return 1;
  std::u16string family(lf->lfFaceName, std::find(lf->lfFaceName, lf->lfFaceName + LF_FACESIZE, u'\0'));
  if (!family.empty() && std::find(c->families.begin(), c->families.end(), family) == c->families.end())
    c->families.push_back(family);
  return 1;
}

void FillTrueTypeList(HWND list) {
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  HWND desktop = GetDesktopWindow();
  FaceCollector c;
  c.dc = GetDC(desktop);
  if (c.dc == nullptr) return;
  LOGFONTW lf{};
  // DEFAULT_CHARSET with an empty face name makes the enumeration cover the families of all
  // character sets.
  lf.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(c.dc, &lf, CollectFamily, reinterpret_cast<LPARAM>(&c), 0);
  for (const std::u16string& family : c.families) {
    LOGFONTW one{};
    one.lfCharSet = DEFAULT_CHARSET;
    // At most LF_FACESIZE - 1 characters are copied into the zeroed structure, which keeps the
    // name terminated.
    std::copy_n(family.begin(), std::min<size_t>(family.size(), LF_FACESIZE - 1), one.lfFaceName);
    EnumFontFamiliesExW(c.dc, &one, CollectFace, reinterpret_cast<LPARAM>(&c), 0);
  }
  ReleaseDC(desktop, c.dc);
  for (const std::u16string& face : c.faces)
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(face.c_str()));
}

// ---------------------------------------------------------------- the device fonts

// A device-font resource's name: the ANSI text at the offset its eighth 32-bit field
// holds; empty when the resource is too short or the offset lies outside it.
std::u16string DeviceFontName(HMODULE module, WORD id) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kDeviceFontResourceType));
  if (found == nullptr) return {};
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const BYTE*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  // The offset field occupies bytes 28 to 31, so a resource needs at least 32 bytes before it can
  // be read.
  if (bytes == nullptr || size < 32) return {};
  DWORD offset = 0;
  std::memcpy(&offset, bytes + 28, sizeof offset);
  if (offset >= size) return {};
  const char* text = reinterpret_cast<const char*>(bytes + offset);
  // The search ends at the end of the resource, so a name without a terminator is cut there
  // instead of running on.
  const size_t length = std::find(text, text + (size - offset), '\0') - text;
  return WideText(std::string_view(text, length), CP_ACP, 511);
}

void FillDeviceList(HWND list, const DriverInstance* instance) {
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  WCHAR soft[256] = {};
  // The font module may bring its own wording for the soft-font entry; without it the language
  // module's string is used.
  if (instance->hFontResource == nullptr || LoadStringW(instance->hFontResource, kSoftFontStringId, soft, 256) <= 0)
    LoadStringW(instance->hLanguage, kSoftFontStringId, soft, 256);
  // This entry must stay at index 0, since that index stands for "no substitution" in the item
  // data. The device list therefore must not be a sorted one.
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(soft));
  if (instance->hFontResource == nullptr) return;
  // Font resources are expected to be numbered from 1 without gaps: the first id that yields no
  // name ends the list. The test against 0 stops the loop when the WORD wraps after 65535.
  for (WORD id = 1; id != 0; ++id) {
    const std::u16string name = DeviceFontName(instance->hFontResource, id);
    if (name.empty()) break;
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
}

void ApplySubstitutionTable(HWND trueType, HWND device, const std::vector<SubstitutionEntry>& table) {
  const std::vector<std::u16string> faces = ListTexts(trueType);
  const std::vector<std::u16string> fonts = ListTexts(device);
  // Faces the table does not mention must end up with 0, the soft-font entry.
  for (size_t i = 0; i < faces.size(); ++i) SendMessageW(trueType, LB_SETITEMDATA, WPARAM(i), 0);
  for (const SubstitutionEntry& e : table) {
    const LRESULT face = FindExact(faces, e.first);
    const LRESULT font = FindExact(fonts, e.second);
    // An entry is applied only when both names are found. If a face occurs twice in the table, the
    // later usable entry wins.
    if (face >= 0 && font >= 0) SendMessageW(trueType, LB_SETITEMDATA, WPARAM(face), LPARAM(font));
  }
}

std::vector<SubstitutionEntry> BuiltInTable() {
  std::vector<SubstitutionEntry> table;
  for (const SubstitutionPair& p : kBuiltInSubstitutionTable) table.emplace_back(p.face, p.deviceFont);
  return table;
}

bool KnownList(DWORD window) { return window != 0 && window != kUnusedList; }

LONG PageFontSubstitutionEvent(ControlEvent* event, InstanceSettingsPair* pair, BOOL fDevice) {
  SessionSettingsBlock* ss = SsOf(pair->pInstance, pair->pSettings);
  // Nothing can be filled, synchronized or stored until both lists have reported their windows, so
  // events that come earlier are answered without touching a list.
  const bool lists = KnownList(ss->hWndTrueType) && KnownList(ss->hWndDevice);
  HWND trueType = static_cast<HWND>(UlongToHandle(ss->hWndTrueType));
  HWND device = static_cast<HWND>(UlongToHandle(ss->hWndDevice));
  const DWORD kind = event->dwKind;
  // These kinds are answered with 1 even while a list is still unknown.
  if (kind == kEventAction || kind == kEventValueChanging || kind == kEventMayAct || kind == kEventApply ||
      kind == kEventReset || kind == kEventDestroyed)
    event->lResult = 1;
  switch (kind) {
    case kEventAction:
      // This event loads the printer's stored table, while the reset event below goes back to the
      // built-in one.
      if (lists) InitFontSubstitutionLists(trueType, device, pair, TRUE);
      return 1;
    case kEventValueChanging:
      if (lists) SyncSubstitutionSelection(nullptr, trueType, device, fDevice);
      return 1;
    case kEventApply:
      // A null dialog makes EndFontSubstitution store the table without trying to close a window.
      if (lists) EndFontSubstitution(nullptr, trueType, device, IDOK, pair);
      return 0;
    case kEventReset:
      if (lists) InitFontSubstitutionLists(trueType, device, pair, FALSE);
      return 0;
    case kEventDestroyed: {
      const DWORD window = HandleToUlong(event->hwndControl);
      // Comparing handles shows which of the two lists was destroyed. Marking it keeps later
      // events from sending messages to a dead window.
      if (ss->hWndTrueType == window) ss->hWndTrueType = kUnusedList;
      if (ss->hWndDevice == window) ss->hWndDevice = kUnusedList;
      return 0;
    }
    default: return 0;
  }
}

INT_PTR CALLBACK FontSubstitutionDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* context = reinterpret_cast<InstanceSettingsPair*>(lParam);
      // Later messages do not carry the context, so it is kept as a window property until
      // EndFontSubstitution removes it.
      SetPropW(dialog, kContextProp, context);
      InitFontSubstitutionLists(GetDlgItem(dialog, kTrueTypeList), GetDlgItem(dialog, kDeviceList), context, TRUE);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      HWND trueType = GetDlgItem(dialog, kTrueTypeList);
      HWND device = GetDlgItem(dialog, kDeviceList);
      auto* context = static_cast<InstanceSettingsPair*>(GetPropW(dialog, kContextProp));
      // This also receives the selection change that SyncSubstitutionSelection posts for the
      // device list.
      if ((id == kTrueTypeList || id == kDeviceList) && code == LBN_SELCHANGE) {
        SyncSubstitutionSelection(dialog, trueType, device, id == kDeviceList);
        return TRUE;
      }
      if (id == kDefaultButton && code == BN_CLICKED) {
        // Refills the lists from the built-in table only; the printer's stored table stays as it
        // is until OK is pressed.
        if (context != nullptr) InitFontSubstitutionLists(trueType, device, context, FALSE);
        return TRUE;
      }
      if (id == IDOK || id == IDCANCEL) {
        EndFontSubstitution(dialog, trueType, device, id, context);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

}  // namespace

// ---------------------------------------------------------------- the stored table

std::vector<SubstitutionEntry> ParseSubstitutionTable(const BYTE* data, size_t bytes) {
  // Reads a run of NUL-terminated strings up to the first empty one. "Arial", "Helvetica",
  // "Symbol" gives the single pair Arial and Helvetica, as Symbol has no partner. Text after the
  // last NUL is dropped, and so is an odd last byte.
  std::vector<std::u16string> strings;
  const size_t chars = bytes / sizeof(WCHAR);
  std::u16string current;
  for (size_t i = 0; i < chars; ++i) {
    WCHAR c;
    // Copying byte by byte means the data need not be aligned for WCHAR.
    std::memcpy(&c, data + i * sizeof(WCHAR), sizeof c);
    if (c != 0) {
      current += c;
      continue;
    }
    if (current.empty()) break;  // the closing NUL
    strings.push_back(std::move(current));
    // A moved-from string has no guaranteed content, so it is emptied before the next name is
    // collected.
    current.clear();
  }
  std::vector<SubstitutionEntry> table;
  for (size_t i = 0; i + 1 < strings.size(); i += 2) table.emplace_back(strings[i], strings[i + 1]);
  return table;
}

bool ReadPrinterTable(const std::u16string& printerName, std::vector<SubstitutionEntry>* table) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, &defaults)) return false;
  DWORD type = 0, size = 0, needed = 0;
  // The table is kept as two values, its size in bytes and its data. The size must be exactly four
  // bytes long, above zero and within the limit before a buffer of that size is allocated.
  bool ok = GetPrinterDataW(printer, const_cast<LPWSTR>(PrinterTableNames[0].sizeName), &type,
                            reinterpret_cast<LPBYTE>(&size), sizeof size, &needed) == ERROR_SUCCESS &&
            needed == sizeof size && size > 0 && size <= kMaxStoredTableBytes;
  std::vector<BYTE> data;
  if (ok) {
    data.resize(size);
    ok = GetPrinterDataW(printer, const_cast<LPWSTR>(PrinterTableNames[0].dataName), &type, data.data(), size,
                         &needed) == ERROR_SUCCESS;
    // The data value may be shorter than the size value says; only the bytes really returned are
    // parsed.
    if (ok) data.resize(std::min<size_t>(needed, size));
  }
  ClosePrinter(printer);
  if (!ok) return false;
  *table = ParseSubstitutionTable(data.data(), data.size());
  // A table without a complete pair counts as no table, which makes the caller use the built-in
  // one.
  return !table->empty();
}

bool WritePrinterTable(const std::u16string& printerName, const std::vector<SubstitutionEntry>& table) {
  if (table.empty()) return false;
  // Builds the layout ParseSubstitutionTable reads. Arial with Helvetica takes 5+1+9+1 characters
  // and the closing NUL, so 17 characters or 34 bytes.
  std::u16string multi;
  for (const SubstitutionEntry& e : table) {
    multi += e.first;
    multi += u'\0';
    multi += e.second;
    multi += u'\0';
  }
  multi += u'\0';
  DWORD size = DWORD(multi.size() * sizeof(WCHAR));
  // Changing printer data needs administrative access to the printer, so for a user without it the
  // open fails and nothing is written.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, &defaults)) return false;
  bool ok = SetPrinterDataW(printer, const_cast<LPWSTR>(PrinterTableNames[0].sizeName), REG_DWORD,
                            reinterpret_cast<LPBYTE>(&size), sizeof size) == ERROR_SUCCESS &&
            SetPrinterDataW(printer, const_cast<LPWSTR>(PrinterTableNames[0].dataName), REG_BINARY,
                            reinterpret_cast<LPBYTE>(multi.data()), size) == ERROR_SUCCESS;
  ClosePrinter(printer);
  return ok;
}

// ---------------------------------------------------------------- the two lists

void InitFontSubstitutionLists(HWND trueType, HWND device, InstanceSettingsPair* context, BOOL fUseStored) {
  if (trueType == nullptr || device == nullptr || context == nullptr || context->pInstance == nullptr) return;
  // Drawing is switched off while the lists are refilled and must be switched on again below, or
  // the lists would stay frozen on screen.
  SendMessageW(trueType, WM_SETREDRAW, FALSE, 0);
  SendMessageW(device, WM_SETREDRAW, FALSE, 0);
  FillTrueTypeList(trueType);
  FillDeviceList(device, context->pInstance);
  const std::vector<std::u16string> fonts = ListTexts(device);
  // A face that has the same name as a device font is taken out of the list. The loop runs from
  // the end because a deletion shifts the rows after it.
  for (LRESULT i = SendMessageW(trueType, LB_GETCOUNT, 0, 0) - 1; i >= 0; --i)
    if (FindExact(fonts, ListText(trueType, i)) >= 0) SendMessageW(trueType, LB_DELETESTRING, WPARAM(i), 0);
  std::vector<SubstitutionEntry> table;
  if (!fUseStored || context->pSettings == nullptr || !ReadPrinterTable(PrinterNameOf(context->pSettings), &table))
    table = BuiltInTable();
  // This has to follow the filling and the deletions, as it works with the final row numbers of
  // both lists.
  ApplySubstitutionTable(trueType, device, table);
  SendMessageW(trueType, WM_SETREDRAW, TRUE, 0);
  SendMessageW(device, WM_SETREDRAW, TRUE, 0);
  // Changes made while redrawing was off are not painted by themselves, so both lists are
  // invalidated.
  InvalidateRect(trueType, nullptr, TRUE);
  InvalidateRect(device, nullptr, TRUE);
  SendMessageW(trueType, LB_SETCURSEL, 0, 0);
  // Shows the font that belongs to the first face. If there are no faces, the item data reads as
  // LB_ERR, which is -1, and that clears the selection.
  SendMessageW(device, LB_SETCURSEL, WPARAM(SendMessageW(trueType, LB_GETITEMDATA, 0, 0)), 0);
}

// Works in two directions: a click in the device list assigns that font to the selected face, and
// a click in the face list shows the font already assigned. Without a selected face nothing
// happens.
void SyncSubstitutionSelection(HWND dialog, HWND trueType, HWND device, BOOL fFromDevice) {
  const LRESULT face = SendMessageW(trueType, LB_GETCURSEL, 0, 0);
  if (face == LB_ERR) return;
  if (fFromDevice) {
    const LRESULT font = SendMessageW(device, LB_GETCURSEL, 0, 0);
    if (font != LB_ERR) SendMessageW(trueType, LB_SETITEMDATA, WPARAM(face), LPARAM(font));
    return;
  }
  SendMessageW(device, LB_SETCURSEL, WPARAM(SendMessageW(trueType, LB_GETITEMDATA, WPARAM(face), 0)), 0);
  // LB_SETCURSEL sends no notification, so the dialog is told with a posted one. It comes back
  // through the device branch, which stores the same index again and posts nothing, so no loop
  // arises.
  if (dialog != nullptr)
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kDeviceList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(device));
}

void EndFontSubstitution(HWND dialog, HWND trueType, HWND device, int command, InstanceSettingsPair* context) {
  // The property has to be read before it is removed further down.
  if (context == nullptr && dialog != nullptr) context = static_cast<InstanceSettingsPair*>(GetPropW(dialog, kContextProp));
  if (command == IDOK && context != nullptr && context->pSettings != nullptr) {
    const std::vector<std::u16string> fonts = ListTexts(device);
    std::vector<SubstitutionEntry> table;
    const LRESULT n = SendMessageW(trueType, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      const LRESULT font = SendMessageW(trueType, LB_GETITEMDATA, WPARAM(i), 0);
      // Index 0, the soft-font entry, is left out, as is an index outside the device list. A face
      // with item data 2 is stored with the third device entry.
      if (font > 0 && size_t(font) < fonts.size()) table.emplace_back(ListText(trueType, i), fonts[size_t(font)]);
    }
    WritePrinterTable(PrinterNameOf(context->pSettings), table);
  }
  if (dialog != nullptr) {
    RemovePropW(dialog, kContextProp);
    EndDialog(dialog, command == IDOK ? 1 : 0);
  }
}

// ---------------------------------------------------------------- the handlers

LONG OpenFontSubstitutionDialog(ControlEvent* event, InstanceSettingsPair* pair) {
  if (event->dwKind != kEventValueChanging || pair->pInstance->hLanguage == nullptr) return 0;
  // The dialog is modal, so the pair passed as its parameter remains valid until the call returns.
  DialogBoxParamW(pair->pInstance->hLanguage, MAKEINTRESOURCEW(kFontSubstitutionDialog), GetFocus(),
                  FontSubstitutionDialogProc, reinterpret_cast<LPARAM>(pair));
  return 0;
}

LONG DefaultSubstitutionEvent(ControlEvent* event, InstanceSettingsPair* pair) {
  if (event->dwKind != kEventValueChanging) return 0;
  event->lResult = 1;
  SessionSettingsBlock* ss = SsOf(pair->pInstance, pair->pSettings);
  // Resets the page's lists to the built-in table without storing it; storing waits for the apply
  // event.
  if (KnownList(ss->hWndTrueType) && KnownList(ss->hWndDevice))
    InitFontSubstitutionLists(static_cast<HWND>(UlongToHandle(ss->hWndTrueType)),
                              static_cast<HWND>(UlongToHandle(ss->hWndDevice)), pair, FALSE);
  return 0;
}

LONG TrueTypeListEvent(ControlEvent* event, InstanceSettingsPair* pair) {
  SessionSettingsBlock* ss = SsOf(pair->pInstance, pair->pSettings);
  // The handle is recorded before the shared handler runs, because that handler looks it up. Only
  // the value 0 is replaced, so a list marked as destroyed stays marked.
  if (ss->hWndTrueType == 0) ss->hWndTrueType = HandleToUlong(event->hwndControl);
  return PageFontSubstitutionEvent(event, pair, FALSE);
}

LONG DeviceFontListEvent(ControlEvent* event, InstanceSettingsPair* pair) {
  SessionSettingsBlock* ss = SsOf(pair->pInstance, pair->pSettings);
  // Whichever list reports second completes the pair, and from then on the events of both have an
  // effect.
  if (ss->hWndDevice == 0) ss->hWndDevice = HandleToUlong(event->hwndControl);
  return PageFontSubstitutionEvent(event, pair, TRUE);
}

LONG FontSubstitutionCommand(ControlEvent* event, InstanceSettingsPair* pair) {
  // The handlers below use these pointers without checking them, so code that calls a handler
  // directly must make the same checks.
  if (event == nullptr || pair == nullptr || pair->pInstance == nullptr || pair->pSettings == nullptr) return 0;
  switch (event->lEventId) {
    case 1002: return OpenFontSubstitutionDialog(event, pair);
    case 18: return DefaultSubstitutionEvent(event, pair);
    case 33: return TrueTypeListEvent(event, pair);
    case 34: return DeviceFontListEvent(event, pair);
    default: return 0;
  }
}
