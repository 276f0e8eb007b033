// The Layout page's watermark controls, kept in step with the watermark add-on's block
// of the private DEVMODE, and its button that loads or unloads a page-overlay file.
#include <commdlg.h>
#include <qz/platform.h>

#include "JobControls.h"
#include "PrCfgBindings.h"
#include "mdlib/ModelData.h"

namespace {

typedef int(WINAPI* PFN_WatermarkCommand)(HWND owner, DriverInstance* instance, BYTE* settings, DWORD moduleId,
                                          DWORD command);
typedef int(WINAPI* PFN_FillItemList)(HWND list, DriverInstance* instance);

constexpr size_t kUiTableFillItemList = 3;  // word of the add-on's UI table

// Event ids of the Layout page's controls.
enum : LONG {
  kWatermarkList = 801,
  kFirstPageOnly = 802,
  kWatermarkStyle = 803,
  kEditWatermark = 805,
  kAddWatermark = 806,
  kDeleteWatermark = 807,
  kOverlayFileButton = 1007,
  kLayoutPage = 11110,
};

// Positions of the page's items in its control list.
enum : size_t {
  kEditItem = 17,
  kDeleteItem = 19,
  kStyleItem = 20,
  kFirstPageItem = 21,
  kOverlayButtonItem = 32,
  kOverlayFieldItem = 34,
};

constexpr LRESULT kWatermarkMarkChars = 100;  // a list item's text, as the add-on keeps it

enum : UINT {
  kStrCancelOverlay = 7342,
  kStrOverlayTitle = 7350,
  kStrLoadOverlay = 7352,
  kStrOverlayFilter = 7356,
};

WatermarkDevmodeBlock* WatermarkBlock(BYTE* settings, const DriverInstance* instance) {
  return reinterpret_cast<WatermarkDevmodeBlock*>(GetAddOnDsBlock(settings, instance, kWatermarkAddOnId));
}

// The add-on's block marks the text of the entry the list shows chosen.
void MarkWatermarkSelection(HWND list, BYTE* settings, const DriverInstance* instance) {
  WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance);
  if (b == nullptr) return;
  const LRESULT sel = SendMessageW(list, CB_GETCURSEL, 0, 0);
  WCHAR text[kWatermarkMarkChars + 1] = {};
  const LRESULT length = sel > 0 ? SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(sel), 0) : CB_ERR;
  if (length < 0 || length > kWatermarkMarkChars || SendMessageW(list, CB_GETLBTEXT, WPARAM(sel), LPARAM(text)) < 0) {
    b->dwReserved1 = 0;
    return;
  }
  b->dwReserved1 = WatermarkTextMark(text);
}

// Selects an entry of the list; the first entry when that fails, and the setting and
// the add-on's block follow.
void SelectWatermark(HWND list, BYTE* settings, DriverInstance* instance) {
  SessionSettingsBlock* ss = SsOf(instance, settings);
  if (SendMessageW(list, CB_SETCURSEL, WPARAM(ss->WatermarksList), 0) == CB_ERR) {
    ss->WatermarksList = 0;
    SetWatermarkSelection(settings, instance, 0);
    SendMessageW(list, CB_SETCURSEL, 0, 0);
  }
  MarkWatermarkSelection(list, settings, instance);
}

// After a command has changed the add-on's list: the list refilled and the add-on's
// selection shown.
void RefillAfterCommand(ControlEvent* e, DriverInstance* instance, BYTE* settings, int listOffset) {
  HWND list = GetDlgItem(GetParent(e->hwndControl), int(e->dwControlId) + listOffset);
  FillWatermarkList(list, instance);
  SsOf(instance, settings)->WatermarksList = GetWatermarkSelection(settings, instance);
  SelectWatermark(list, settings, instance);
}

void ShowOverlayFile(HWND page, DriverInstance* instance, BYTE* settings, HWND button, HWND field,
                     const std::u16string& path, UINT buttonText) {
  SetWindowTextW(button, LanguageString(instance, buttonText).c_str());
  SetWindowTextW(field, path.c_str());
  WriteWideField(QZ_FIELD(SsOf(instance, settings), szLayoutOverlayFileName), path);
}

// The NUL-separated filter pairs of a filter string, whose last character is the separator.
std::u16string FilterPairs(const std::u16string& text) {
  std::u16string pairs = text;
  if (pairs.empty()) return pairs;
  const char16_t separator = pairs.back();
  for (char16_t& c : pairs)
    if (c == separator) c = 0;
  pairs.push_back(0);
  return pairs;
}

void OverlayFileClick(ControlEvent* e, DriverInstance* instance, BYTE* settings) {
  DocumentSettingsBlock* ds = DsOf(settings);
  HWND page = GetParent(e->hwndControl);
  HWND field = GetDlgItem(page, int(e->dwControlId) + 2);
  if (ds->iMacroID == 1) {
    ds->iMacroID = 0;
    WriteWideField(QZ_FIELD(ds, szMacro), u"");
    ShowOverlayFile(page, instance, settings, e->hwndControl, field, u"", kStrLoadOverlay);
    ds->iOverlay1stPageOnly = 0;
    ds->fMacroQuery = 0;
  } else {
    WCHAR path[256] = {};
    const std::u16string filter = FilterPairs(LanguageString(instance, kStrOverlayFilter));
    const std::u16string title = LanguageString(instance, kStrOverlayTitle);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = 256;
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrDefExt = u"EPS";
    ofn.Flags = OFN_FILEMUSTEXIST;
    if (GetOpenFileNameW(&ofn)) {
      path[255] = 0;
      WriteWideField(QZ_FIELD(ds, szMacro), path);
      ShowOverlayFile(page, instance, settings, e->hwndControl, field, path, kStrCancelOverlay);
      ds->iMacroID = 1;
      ds->iOverlay1stPageOnly = 1;
      ds->fMacroQuery = 1;
    }
  }
  e->lResult = 1;
}

void OverlayFileReset(ControlEvent* e, DriverInstance* instance, BYTE* settings) {
  DocumentSettingsBlock* ds = DsOf(settings);
  ds->fLeftToRight = 1;
  ResetLayoutWatermarkControls(instance, settings, e);
  ds->iMacroID = 0;
  WriteWideField(QZ_FIELD(ds, szMacro), u"");
  HWND page = GetParent(e->hwndControl);
  ShowOverlayFile(page, instance, settings, e->hwndControl, GetDlgItem(page, int(e->dwControlId) + 2), u"",
                  kStrLoadOverlay);
  ds->fMacroQuery = 1;
  ds->iOverlay1stPageOnly = 0;
  ds->fMacroFirstPageOnly = 0;
  InvalidateRect(page, nullptr, TRUE);
  e->lResult = 1;
}

int LayoutPageCreated(ControlEvent* e, DriverInstance* instance, BYTE* settings) {
  DocumentSettingsBlock* ds = DsOf(settings);
  SetWatermarkOutline(settings, instance, ds->iOutlineOnly);
  SetWatermarkTransparent(settings, instance, ds->iTransparent);
  e->lResult = -1;
  HWND page = e->hwndControl;
  PageControls controls(page, instance);
  if (!controls.ok()) {
    ShowUnexpectedError(instance, page);
    return 0;
  }
  SendMessageW(controls.At(kOverlayFieldItem), EM_SETREADONLY, TRUE, 0);
  const std::u16string macro = ReadWideField(QZ_FIELD(ds, szMacro));
  if (!macro.empty() && ds->iMacroID == 1)
    ShowOverlayFile(page, instance, settings, controls.At(kOverlayButtonItem), controls.At(kOverlayFieldItem), macro,
                    kStrCancelOverlay);
  return 0;
}

int WatermarkListEvent(ControlEvent* e, DriverInstance* instance, BYTE* settings) {
  SessionSettingsBlock* ss = SsOf(instance, settings);
  DocumentSettingsBlock* ds = DsOf(settings);
  e->lResult = 1;
  switch (e->dwKind) {
    case kEventMayAct: return 1;
    case kEventAction:
      FillWatermarkList(e->hwndControl, instance);
      ss->WatermarksList = GetWatermarkSelection(settings, instance);
      ss->FirstPageOnly = GetWatermarkFirstPageOnly(settings, instance);
      ds->iOutlineOnly = GetWatermarkOutline(settings, instance);
      ds->iTransparent = GetWatermarkTransparent(settings, instance);
      SelectWatermark(e->hwndControl, settings, instance);
      return 1;
    case kEventValueChanging:
      if (e->lValue != 1) return 0;
      {
        LRESULT sel = SendMessageW(e->hwndControl, CB_GETCURSEL, 0, 0);
        ss->WatermarksList = sel == CB_ERR ? 0 : INT32(sel);
        SetWatermarkSelection(settings, instance, ss->WatermarksList);
        MarkWatermarkSelection(e->hwndControl, settings, instance);
      }
      return 1;
    case kEventReset:
      ss->WatermarksList = 0;
      SetWatermarkSelection(settings, instance, 0);
      SendMessageW(e->hwndControl, CB_SETCURSEL, 0, 0);
      ds->iOutlineOnly = ds->iTransparent = 0;
      SetWatermarkOutline(settings, instance, 0);
      SetWatermarkTransparent(settings, instance, 0);
      return 0;
    default: return 0;
  }
}

int WatermarkStyleEvent(ControlEvent* e, DriverInstance* instance, BYTE* settings) {
  SessionSettingsBlock* ss = SsOf(instance, settings);
  DocumentSettingsBlock* ds = DsOf(settings);
  if (ss->WatermarksList == 0) {
    ss->FirstPageOnly = 0;
    SetWatermarkFirstPageOnly(settings, instance, 0);
    SendMessageW(e->hwndControl, BM_SETCHECK, BST_UNCHECKED, 0);
  }
  if (e->dwKind != kEventValueChanging || e->lValue != 0) return 0;
  ds->iTransparent = ds->iWatermarkType == 2 ? 1 : 0;
  ds->iOutlineOnly = ds->iWatermarkType == 1 ? 1 : 0;
  SetWatermarkTransparent(settings, instance, ds->iTransparent);
  SetWatermarkOutline(settings, instance, ds->iOutlineOnly);
  e->lResult = 1;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- the add-on's block
const AddOnFuncTable* FindAddOnFuncTable(const DriverInstance* instance, DWORD moduleId) {
  if (instance == nullptr) return nullptr;
  const AddOnModuleRecord* records = GetAddOnRecords(instance);
  for (DWORD i = 0; i < instance->cAddOns; ++i)
    if (records[i].pFuncTable != nullptr && records[i].pFuncTable->dwModuleId == moduleId)
      return records[i].pFuncTable;
  return nullptr;
}

BYTE* GetAddOnDsBlock(BYTE* settings, const DriverInstance* instance, DWORD moduleId) {
  if (settings == nullptr || instance == nullptr) return nullptr;
  const AddOnModuleRecord* records = GetAddOnRecords(instance);
  for (DWORD i = 0; i < instance->cAddOns; ++i) {
    const AddOnModuleRecord& r = records[i];
    if (r.pFuncTable == nullptr || r.pFuncTable->dwModuleId != moduleId) continue;
    // A block that would not lie inside the document block is no block.
    if (r.dwOffsetDS == 0 || r.dwOffsetDS + sizeof(WatermarkDevmodeBlock) > instance->dwOffsetPS) return nullptr;
    return settings + r.dwOffsetDS;
  }
  return nullptr;
}

INT32 GetWatermarkSelection(BYTE* settings, const DriverInstance* instance) {
  WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance);
  return b ? b->iSelectedItem : 0;
}
INT32 GetWatermarkTransparent(BYTE* settings, const DriverInstance* instance) {
  WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance);
  return b ? b->bTransparent : 0;
}
INT32 GetWatermarkOutline(BYTE* settings, const DriverInstance* instance) {
  WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance);
  return b ? b->bOutline : 0;
}
INT32 GetWatermarkFirstPageOnly(BYTE* settings, const DriverInstance* instance) {
  WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance);
  return b ? b->bFirstPageOnly : 0;
}
void SetWatermarkSelection(BYTE* settings, const DriverInstance* instance, INT32 value) {
  if (WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance)) b->iSelectedItem = value;
}
void SetWatermarkTransparent(BYTE* settings, const DriverInstance* instance, INT32 value) {
  if (WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance)) b->bTransparent = value;
}
void SetWatermarkOutline(BYTE* settings, const DriverInstance* instance, INT32 value) {
  if (WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance)) b->bOutline = value;
}
void SetWatermarkFirstPageOnly(BYTE* settings, const DriverInstance* instance, INT32 value) {
  if (WatermarkDevmodeBlock* b = WatermarkBlock(settings, instance)) b->bFirstPageOnly = value;
}

void FillWatermarkList(HWND list, DriverInstance* instance) {
  const AddOnFuncTable* t = FindAddOnFuncTable(instance, kWatermarkAddOnId);
  if (t == nullptr || t->pUiTable == nullptr) return;
  auto fill = qz::ProcAs<PFN_FillItemList>(reinterpret_cast<const FARPROC*>(t->pUiTable)[kUiTableFillItemList]);
  if (fill) fill(list, instance);
}

int RunWatermarkCommand(ControlEvent* e, DriverInstance* instance, BYTE* settings, WORD operation) {
  if (e == nullptr || e->dwKind != kEventValueChanging) return 0;
  const AddOnFuncTable* t = FindAddOnFuncTable(instance, kWatermarkAddOnId);
  if (t == nullptr || t->pfnCommand == nullptr) return 0;
  auto command = qz::ProcAs<PFN_WatermarkCommand>(t->pfnCommand);
  const DWORD selected = DWORD(SsOf(instance, settings)->WatermarksList) & 0xFFFF;
  HWND sheet = GetParent(GetParent(e->hwndControl));
  e->lResult = command(sheet, instance, settings, kWatermarkAddOnId, (selected << 16) | operation);
  return 0;
}

void ResetLayoutWatermarkControls(DriverInstance* instance, BYTE* settings, ControlEvent* e) {
  if (e == nullptr) return;
  PageControls controls(GetParent(e->hwndControl), instance);
  if (!controls.ok()) return;
  SsOf(instance, settings)->FirstPageOnly = 0;
  SetWatermarkFirstPageOnly(settings, instance, 0);
  EnableWindow(controls.At(kEditItem), FALSE);
  EnableWindow(controls.At(kDeleteItem), FALSE);
  HWND style = controls.At(kStyleItem);
  EnableWindow(style, FALSE);
  for (int i = 0; i < 2 && style != nullptr; ++i) {
    style = GetWindow(style, GW_HWNDNEXT);
    EnableWindow(style, FALSE);
  }
  HWND firstPage = controls.At(kFirstPageItem);
  EnableWindow(firstPage, FALSE);
  SendMessageW(firstPage, BM_SETCHECK, BST_UNCHECKED, 0);
}

// ---------------------------------------------------------------- the dispatch
bool IsLayoutPageEvent(LONG id) {
  switch (id) {
    case kWatermarkList: case kFirstPageOnly: case kWatermarkStyle: case kEditWatermark: case kAddWatermark:
    case kDeleteWatermark: case kOverlayFileButton: case kLayoutPage:
      return true;
    default:
      return false;
  }
}

bool LayoutEventSkipsDefault(const ControlEvent* e) {
  return e->lEventId == kOverlayFileButton && e->dwKind == kEventValueChanging && e->lValue == 0;
}

bool HandleLayoutPageEvent(ControlEvent* e, DriverInstance* instance, BYTE* settings, int* answer) {
  *answer = 0;
  if (!IsLayoutPageEvent(e->lEventId)) return false;
  SessionSettingsBlock* ss = SsOf(instance, settings);
  const bool click = e->dwKind == kEventValueChanging && e->lValue == 0;
  switch (e->lEventId) {
    case kWatermarkList: *answer = WatermarkListEvent(e, instance, settings); break;
    case kFirstPageOnly:
      if (click) {
        ss->FirstPageOnly = SendMessageW(e->hwndControl, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        SetWatermarkFirstPageOnly(settings, instance, ss->FirstPageOnly);
        e->lResult = 1;
        *answer = 1;
      }
      break;
    case kWatermarkStyle: *answer = WatermarkStyleEvent(e, instance, settings); break;
    case kEditWatermark:
      if (click) {
        RunWatermarkCommand(e, instance, settings, 0);
        e->lResult = 1;
      }
      break;
    case kAddWatermark:
    case kDeleteWatermark:
      if (click) {
        const bool add = e->lEventId == kAddWatermark;
        RunWatermarkCommand(e, instance, settings, add ? 1 : 2);
        RefillAfterCommand(e, instance, settings, add ? -2 : -3);
        e->lResult = 1;
      }
      break;
    case kOverlayFileButton:
      if (click) OverlayFileClick(e, instance, settings);
      else if (e->dwKind == kEventReset && e->lValue == 0) OverlayFileReset(e, instance, settings);
      break;
    case kLayoutPage:
      if (e->dwKind == kEventInitialised) *answer = LayoutPageCreated(e, instance, settings);
      break;
  }
  return true;
}
