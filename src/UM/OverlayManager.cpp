// The page-overlay manager dialog: its record, the dispatch of its events, its start
// and end, and the overlay list with its selection and status fields.
#include "OverlayManager.h"

#include <qz/platform.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <qz/listfilelock.h>
#include "MacroCreateName.h"
#include "UiDll.h"
#include "UiSession.h"
#include "mdlib/LibraryServices.h"
#include "mdlib/SettingsBlocks.h"

namespace {

constexpr UINT kListSetTabStops = 0x192;  // LB_SETTABSTOPS
constexpr int kListTabStop = 500;         // dialog units: the path stays out of sight

// UI core slot 11: the {event id, window} pairs of a page's items; slot 19: the
// sheet's session.
LONG_PTR UiGetPageControls(DriverInstance* instance, HWND page, LONG_PTR* pairs) {
  // Answers the number of pairs. With pairs NULL only the count is wanted, so a caller asks twice:
  // once for the size, once to fill its array. A missing table or an empty slot counts as a page
  // without items.
  if (instance == nullptr || instance->pUiFuncTable == nullptr) return 0;
  auto fn = qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR*)>(instance->pUiFuncTable->pfn[11]);
  return fn ? fn(page, pairs) : 0;
}
UiSession* UiGetSheetClientContext(HWND hwnd, DriverInstance* instance) {
  if (instance == nullptr || instance->pUiFuncTable == nullptr) return nullptr;
  auto fn = qz::ProcAs<LONG_PTR(WINAPI*)(HWND)>(instance->pUiFuncTable->pfn[19]);
  auto* session = fn ? reinterpret_cast<UiSession*>(fn(hwnd)) : nullptr;
  // The slot's answer is an untyped number, so it is taken for a session only when the magic word
  // at that address matches. Everything read from a session goes through this check.
  return session != nullptr && session->dwMagic == kUiSessionMagic ? session : nullptr;
}

// The address of a setting that must hold `bytes` bytes inside the buffer; NULL
// otherwise.
BYTE* SettingRefAddress(DriverInstance* instance, BYTE* settings, const SettingRef& ref, DWORD bytes) {
  // The sum is made in 64 bits so that it cannot wrap. For an address 4 bytes below the block the
  // difference becomes 0xFFFFFFFC, and adding 4 gives 0x100000000, which is refused; in 32 bits it
  // would be 0 and pass. In a block of 1000 bytes, a 520-byte path may start at 480 but not at
  // 481.
  BYTE* p = ResolveSettingRef(instance, &ref, settings);
  if (p == nullptr || DWORD(p - settings) + uint64_t(bytes) > instance->dwSettingsSize) return nullptr;
  return p;
}

// NULL when any link of the chain is missing, so callers need this one check before they use a
// word of the descriptor.
const OverlayDescriptor* DescriptorOf(const DriverInstance* instance) {
  return instance != nullptr && instance->pDescriptor != nullptr ? instance->pDescriptor->pOverlayDescriptor : nullptr;
}

bool FileExists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// ---------------------------------------------------------------- the record

OverlayDialogData* CreateOverlayDialogData(HWND dialog, DriverInstance* instance, BYTE* settings) {
  // The macro pointers filled in below lead straight into `settings`. A selection in the dialog
  // therefore changes the caller's block at once, and that block must stay in place as long as the
  // record lives.
  const OverlayDescriptor* descriptor = DescriptorOf(instance);
  if (descriptor == nullptr || descriptor->dwBindingCount == 0 || descriptor->pBindings == nullptr ||
      settings == nullptr)
    return nullptr;
  const DWORD count = descriptor->dwBindingCount;
  // Record and bindings share one allocation, so one FreeBlock releases both. The zero fill
  // matters too: handles, windows and texts that are not set below start out as NULL or empty, and
  // the failure path relies on that.
  BYTE* block = AllocZeroed(sizeof(OverlayDialogData) + SIZE_T(count) * sizeof(OverlayListBinding));
  if (block == nullptr) return nullptr;
  auto* data = reinterpret_cast<OverlayDialogData*>(block);
  data->pInstance = instance;
  data->pSettings = settings;
  data->hwndDialog = dialog;
  data->pDescriptor = descriptor;
  // The name is copied because the session owns its string. Without a session the DEVMODE's device
  // name serves; the limit of CCHDEVICENAME characters stops the read at the end of that array
  // even if it has no terminator.
  if (LPCWSTR name = GetSessionPrinterName(dialog, instance)) {
    CopyOverlayText(data->szPrinterName, MAX_PATH, name, MAX_PATH - 1);
  } else {
    const auto* dm = reinterpret_cast<const DEVMODEW*>(settings);
    CopyOverlayText(data->szPrinterName, MAX_PATH, dm->dmDeviceName, CCHDEVICENAME);
  }
  data->pszPrinterName = data->szPrinterName;
  data->fReadOnly = IsSessionReadOnly(dialog, instance);

  // Undoes what has been acquired so far and can be used at any point from here on. It has no
  // window property to remove, as setting the property is the last step that can fail.
  auto fail = [&]() -> OverlayDialogData* {
    if (data->hPrinter != nullptr) ClosePrinter(data->hPrinter);
    FreeBlock(block);
    return nullptr;
  };
  // Administer access is tried first because storing the overlay list writes printer data. If it
  // is refused, the dialog still opens with use access but counts as read-only, whatever the
  // session said. Without either handle there is no record.
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  if (!OpenPrinterW(data->szPrinterName, &data->hPrinter, &admin)) {
    data->hPrinter = nullptr;
    data->fReadOnly = TRUE;
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(data->szPrinterName, &data->hPrinter, &use)) {
      data->hPrinter = nullptr;
      return fail();
    }
  }

  // The folder stored with the printer wins over the one in the settings. If there is neither,
  // szFolder stays empty from the zero fill.
  auto* defaultDir = reinterpret_cast<WCHAR*>(GetDefaultDirPtr(instance, settings));
  if (WCHAR* folder = ReadMacroDefaultDir(data->hPrinter)) {
    CopyOverlayText(data->szFolder, MAX_PATH, folder, MAX_PATH - 1);
    FreeBlock(folder);
  } else if (defaultDir != nullptr) {
    CopyOverlayText(data->szFolder, MAX_PATH, defaultDir, MAX_PATH - 1);
  }

  // The bindings and the settings they and the dialog change; a model whose
  // references fall outside the settings gets no record.
  data->cBindings = count;
  data->pBindings = reinterpret_cast<OverlayListBinding*>(block + sizeof(OverlayDialogData));
  for (DWORD i = 0; i < count; ++i) {
    const OverlayListBindingDesc& desc = descriptor->pBindings[i];
    OverlayListBinding& b = data->pBindings[i];
    // A macro name takes MAX_PATH characters of two bytes, 520 in all, and the whole range must
    // lie inside the settings. The later writes to szMacro depend on this check, as they are
    // bounded by MAX_PATH alone.
    b.szMacro = reinterpret_cast<WCHAR*>(SettingRefAddress(instance, settings, desc.macroName, MAX_PATH * 2));
    b.piMacroID = reinterpret_cast<INT32*>(SettingRefAddress(instance, settings, desc.macroId, 4));
    b.piMacroDest = reinterpret_cast<INT32*>(SettingRefAddress(instance, settings, desc.macroDest, 4));
    b.pDesc = &desc;
    b.dwEventId = desc.dwEventId;
    if (b.szMacro == nullptr || b.piMacroID == nullptr || b.piMacroDest == nullptr) return fail();
    b.szMacro[MAX_PATH - 1] = 0;  // the caller's DEVMODE may carry an unterminated path
  }
  // Until a list gets the focus, the first binding is the current one. At least one exists, since
  // a count of 0 was refused at the top.
  data->pCurrent = &data->pBindings[0];
  data->piMacroMode = reinterpret_cast<INT32*>(GetMacroModePtr(instance, settings));
  data->pfEnableMacroQuery = reinterpret_cast<BOOL*>(GetEnableMacroQueryPtr(instance, settings));
  data->szMacro = reinterpret_cast<WCHAR*>(GetMacroNamePtr(instance, settings));
  data->piMacroID = reinterpret_cast<INT32*>(GetMacroIdPtr(instance, settings));
  data->piMacroDest = reinterpret_cast<INT32*>(GetMacroDestPtr(instance, settings));
  data->piMNumOfOverlays = reinterpret_cast<INT32*>(GetOverlayCountPtr(instance, settings));
  if (data->piMacroMode == nullptr || data->pfEnableMacroQuery == nullptr || data->szMacro == nullptr ||
      data->piMacroID == nullptr || data->piMacroDest == nullptr || data->piMNumOfOverlays == nullptr)
    return fail();
  data->szMacro[MAX_PATH - 1] = 0;

  // Comes last, so no event can find a record that is only partly filled. The property sits on the
  // top-level window, where a search upward from any control of the dialog will meet it.
  if (!SetPropW(GetTopLevelAncestor(dialog), kMacroDataProp, data)) return fail();
  return data;
}

// Needs a completed record, as piMacroMode is used without a check. The property is removed before
// the block is freed; otherwise a later event would get a pointer to freed memory through
// GetOverlayDialogData.
void DestroyOverlayDialogData(OverlayDialogData* data) {
  *data->piMacroMode = 0;
  if (data->hPrinter != nullptr) ClosePrinter(data->hPrinter);
  FreeMacroDataList(&data->list);
  if (HWND carrier = FindMacroDataWindow(data->hwndDialog)) RemovePropW(carrier, kMacroDataProp);
  FreeBlock(data);
}

// A capture named in "MacroCreateName" whose file now exists has been made: it joins
// the list. One whose file is still missing is pending.
void ReconcilePendingCapture(OverlayDialogData* data) {
  // The stored name and the file on disk together give three states: no name, no capture; name and
  // file, the capture is done; name without file, it is still pending. piMacroMode is 1 only in
  // the last state.
  const std::u16string name = qz::ReadMacroCreateName(data->szPrinterName);
  if (name.empty()) {
    data->szPendingCapture[0] = 0;
    *data->piMacroMode = 0;
    return;
  }
  if (FileExists(name.c_str())) {
    WCHAR* title = GetOverlayTitle(name.c_str(), data->pInstance->iPrinterClass);
    // The free id is looked up inside the change, after the list has been read afresh. An id
    // chosen before the call could already belong to a record that another writer has added.
    ChangeOverlayList(data, [&] {
      AddOverlayRecord(&data->list, name.c_str(), title, FindFreeOverlayId(&data->list), kOverlayOnComputer);
    });
    // The title is this function's to free, and only now, because the change above still uses it.
    FreeBlock(title);
    qz::RemovePendingCapture(data->szPrinterName, name);
    WriteMacroCreateName(data->hPrinter, data->szPrinterName, nullptr, 0);
    data->szPendingCapture[0] = 0;
    *data->piMacroMode = 0;
    return;
  }
  CopyOverlayText(data->szPendingCapture, MAX_PATH, name.c_str(), MAX_PATH - 1);
  *data->piMacroMode = 1;
}

// The windows of the dialog's items, by their event ids.
void FindDialogWindows(OverlayDialogData* data) {
  // The first call gets the count, the second fills the array. The upper limit keeps a senseless
  // count from becoming a huge allocation.
  const LONG_PTR n = UiGetPageControls(data->pInstance, data->hwndDialog, nullptr);
  if (n <= 0 || n > 0x10000) return;
  std::vector<LONG_PTR> pairs(size_t(n) * 2);
  UiGetPageControls(data->pInstance, data->hwndDialog, pairs.data());
  const DWORD* ids = data->pDescriptor->dwEventIds;
  for (LONG_PTR i = 0; i < n; ++i) {
    // The pairs lie flat, id first: item 3 has its id at index 6 and its window at index 7.
    const LONG_PTR id = pairs[size_t(2 * i)];
    HWND window = reinterpret_cast<HWND>(pairs[size_t(2 * i + 1)]);
    if (id <= 0) continue;
    if (id == LONG_PTR(ids[kOvlSelectedStatus])) data->hwndSelectedStatus = window;
    if (id == LONG_PTR(ids[kOvlCreationStatus])) data->hwndCreationStatus = window;
    // The buttons also remember themselves at their own events; knowing them from the
    // start lets the status show on the Create button before it reports.
    if (id == LONG_PTR(ids[kOvlCreateButton]) && data->hwndCreateButton == nullptr) data->hwndCreateButton = window;
    if (id == LONG_PTR(ids[kOvlDeleteButton]) && data->hwndDeleteButton == nullptr) data->hwndDeleteButton = window;
    // More than one binding may carry the same event id; each of them gets the window.
    for (DWORD b = 0; b < data->cBindings; ++b)
      if (id == LONG_PTR(data->pBindings[b].dwEventId)) data->pBindings[b].hwndList = window;
  }
}

// ---------------------------------------------------------------- the list entries

struct FillContext {
  OverlayDialogData* data;
  HWND list;
};

// The list entry of a record: the file name without folder and last extension, a TAB
// and the full path.
int AddEntryProc(MacroDataList*, MacroDataRecord*, WCHAR* path, WCHAR*, void* context) {
  auto* fill = static_cast<FillContext*>(context);
  const std::u16string full(path);
  // For "C:\Forms\letter.v2.prn" the name becomes "letter.v2" and the entry "letter.v2", a TAB and
  // the full path. The colon counts as a separator for paths such as "C:letter.prn".
  // ReadListSelection takes the path back from behind the first TAB, so this layout must change in
  // both places.
  const size_t slash = full.find_last_of(u"\\/:");
  std::u16string name = slash == std::u16string::npos ? full : full.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  const std::u16string entry = name + u'\t' + full;
  SendMessageW(fill->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
  // Counts the overlays only; the "no overlay" entry is added elsewhere and is not included.
  ++*fill->data->piMNumOfOverlays;
  return kWalkNext;
}

// Leaves wSelected alone, so a caller that also wants the "no overlay" entry selected must set the
// index to 0 itself.
void ClearSelection(OverlayDialogData* data, OverlayListBinding* binding) {
  *binding->piMacroID = 0;
  *binding->piMacroDest = 0;
  binding->szMacro[0] = 0;
  data->szTitle[0] = 0;
}

// Finds the entry for the path in the settings. A path that the printer's list does not hold is
// erased from the settings, together with its id and destination, and entry 0 is selected.
void SelectOverlayByPath(OverlayDialogData* data, HWND list, OverlayListBinding* binding) {
  MatchPathContext match{nullptr, binding->szMacro};
  if (binding->szMacro[0] != 0) WalkMacroData(&data->list, MatchPathProc, &match);
  if (match.record != nullptr) {
    // The walk works on the binding itself, so an older index has to go first. The result fits the
    // list box only while its entries stand in the order of the walk, behind the "no overlay"
    // entry at 0.
    binding->wSelected = 0;
    WalkMacroData(&data->list, CountToPathProc, binding);
    *binding->piMacroID = INT32(match.record->dwId);
    *binding->piMacroDest = INT32(match.record->dwDest);
    CopyOverlayText(data->szTitle, MAX_PATH, GetOverlayRecordTitle(match.record), MAX_PATH - 1);
  } else {
    binding->wSelected = 0;
    ClearSelection(data, binding);
  }
  SendMessageW(list, LB_SETCURSEL, binding->wSelected, 0);
}

OverlayDialogData* DataOfEvent(const ControlEvent* event) {
  return event != nullptr ? GetOverlayDialogData(event->hwndControl) : nullptr;
}

}  // namespace

int ChangeOverlayList(OverlayDialogData* data, const std::function<void()>& change) {
  // Held until the function returns, so reading, changing and storing cannot be interleaved with
  // another holder of the same lock.
  const qz::ListFileLock lock(qz::OverlayListLockPath(data->szPrinterName));
  MacroDataList stored{};
  DWORD type = 0, needed = 0;
  // Asks with no buffer, just to tell a missing value from one that exists. A stored value gives
  // another code than ERROR_FILE_NOT_FOUND, and only then is the load tried.
  const DWORD present =
      GetPrinterDataExW(data->hPrinter, kMacroInfoKey, kMacroDataValue, &type, nullptr, 0, &needed);
  // No list stored: the change starts from none. One that cannot be read leaves the
  // dialog's copy.
  if (present == ERROR_FILE_NOT_FOUND || LoadMacroData(data->hPrinter, &stored)) std::swap(data->list, stored);
  // After a swap this frees the dialog's former copy; without one it frees whatever the failed
  // load left behind. Either way the pointers to the former records must not be used in `change`.
  FreeMacroDataList(&stored);
  change();
  return SaveMacroData(data->hPrinter, &data->list);
}

// ---------------------------------------------------------------- windows and the session

void CopyOverlayText(WCHAR* dest, size_t cch, LPCWSTR source, size_t max) {
  // Two limits apply: max bounds what is read from the source, cch what is written, with one place
  // kept for the terminator. With cch 500 and max 499 at most 499 characters are copied and the 0
  // lands at index 499 at the latest. The test against max comes before the read of source[n], so
  // a source of exactly max characters needs no terminator.
  if (cch == 0) return;
  size_t n = 0;
  if (source != nullptr)
    while (n < max && n + 1 < cch && source[n] != 0) {
      dest[n] = source[n];
      ++n;
    }
  dest[n] = 0;
}

HWND GetTopLevelAncestor(HWND hwnd) {
  for (HWND w = hwnd; w != nullptr; w = GetParent(w))
    if ((GetWindowLongW(w, GWL_STYLE) & WS_CHILD) == 0) return w;
  return nullptr;
}

HWND FindMacroDataWindow(HWND hwnd) {
  // The walk does not stop at the top-level window: GetParent answers the owner of a popup, so a
  // dialog owned by the overlay dialog finds the same record.
  for (HWND w = hwnd; w != nullptr; w = GetParent(w))
    if (GetPropW(w, kMacroDataProp) != nullptr) return w;
  return nullptr;
}

OverlayDialogData* GetOverlayDialogData(HWND hwnd) {
  HWND carrier = FindMacroDataWindow(hwnd);
  return carrier != nullptr ? static_cast<OverlayDialogData*>(GetPropW(carrier, kMacroDataProp)) : nullptr;
}

// The string stays the session's; a caller that keeps the name must copy it.
LPCWSTR GetSessionPrinterName(HWND hwnd, DriverInstance* instance) {
  UiSession* session = UiGetSheetClientContext(hwnd, instance);
  return session != nullptr ? session->pszPrinterName : nullptr;
}

// Without a session the answer is FALSE, so this alone does not prove write access;
// CreateOverlayDialogData also sets fReadOnly when the administer open fails.
BOOL IsSessionReadOnly(HWND hwnd, DriverInstance* instance) {
  UiSession* session = UiGetSheetClientContext(hwnd, instance);
  return session != nullptr && session->fReadOnly ? TRUE : FALSE;
}

LPCWSTR LoadOverlayString(const OverlayDialogData* data, int word, WCHAR* buffer, int cch) {
  // Done before any check, so that every way out leaves a terminated string. cch must therefore be
  // at least 1.
  buffer[0] = 0;
  HMODULE language = data->pInstance != nullptr ? data->pInstance->hLanguage : nullptr;
  if (language != nullptr && word >= 0 && word < 17) {
    const int n = LoadStringW(language, data->pDescriptor->dwStringIds[word], buffer, cch);
    buffer[n > 0 ? std::min(n, cch - 1) : 0] = 0;
  }
  return buffer;
}

// ---------------------------------------------------------------- gates and references

int EvaluateOverlayGate(DriverInstance* instance, BYTE* settings, DWORD n) {
  const OverlayGates* gates = instance != nullptr && instance->pDescriptor != nullptr
                                  ? instance->pDescriptor->pOverlayGates
                                  : nullptr;
  // A gate that is not defined allows its button. As n is unsigned, a negative argument turns into
  // a large number and is allowed as well.
  if (gates == nullptr || n > 3 || gates->pGates[n] == nullptr) return 1;
  return EvaluateScriptViaHost(instance, gates->pGates[n], settings, nullptr, 0);
}

// A stored 0 and a reference that does not resolve look the same to the caller. The value is
// copied bytewise because a setting need not be aligned for a 32-bit read.
INT32 ReadSettingRefValue(DriverInstance* instance, BYTE* settings, const SettingRef* ref) {
  if (ref == nullptr) return 0;
  const BYTE* p = SettingRefAddress(instance, settings, *ref, 4);
  if (p == nullptr) return 0;
  INT32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ---------------------------------------------------------------- list and status

void FillOverlayList(OverlayDialogData* data, HWND list, OverlayListBinding* binding) {
  // The box and the count are both cleared before the walk, as AddEntryProc adds to them. Without
  // that, refilling a list of three overlays would show six and count six.
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  *data->piMNumOfOverlays = 0;
  int stop = kListTabStop;
  SendMessageW(list, kListSetTabStops, 1, reinterpret_cast<LPARAM>(&stop));
  // Must be the first string added: index 0 means "no overlay" wherever wSelected is used. szTextA
  // is scratch space that ShowCaptureStatus overwrites too.
  LoadOverlayString(data, kOvlNoOverlay, data->szTextA, 256);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(data->szTextA));
  FillContext fill{data, list};
  WalkMacroData(&data->list, AddEntryProc, &fill);
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the steps that follow a click are made here by hand.
  // Their order counts: the query flag reads the destination that ReadListSelection has just set.
  SelectOverlayByPath(data, list, binding);
  ReadListSelection(data, binding);
  UpdateEnableMacroQuery(data, binding);
  CopyOverlayText(data->szStatus, 500, binding->szMacro, 499);
  if (data->hwndSelectedStatus != nullptr)
    SendMessageW(data->hwndSelectedStatus, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(data->szStatus));
}

void RefillOverlayLists(OverlayDialogData* data) {
  for (DWORD i = 0; i < data->cBindings; ++i) {
    OverlayListBinding* b = &data->pBindings[i];
    if (b->hwndList == nullptr) continue;
    FillOverlayList(data, b->hwndList, b);
    // Set once more because ReadListSelection may have put the index back to 0 after the box got
    // its selection. Lists that have no window yet are skipped.
    SendMessageW(b->hwndList, LB_SETCURSEL, b->wSelected, 0);
  }
}

// Carries the entry at wSelected over into the settings. The path comes from the entry's text,
// while title, id and destination come from the record with that path in the dialog's copy of the
// list.
void ReadListSelection(OverlayDialogData* data, OverlayListBinding* binding) {
  if (binding->wSelected == 0) {
    ClearSelection(data, binding);
    return;
  }
  const LRESULT length = binding->hwndList != nullptr
                             ? SendMessageW(binding->hwndList, LB_GETTEXTLEN, binding->wSelected, 0)
                             : LB_ERR;
  std::u16string text;
  if (length >= 0) {
    // LB_GETTEXTLEN does not count the terminator, hence one character more. It may also report
    // more than the real length, so the text is cut at its first 0 after the read.
    text.assign(size_t(length) + 1, u'\0');
    if (SendMessageW(binding->hwndList, LB_GETTEXT, binding->wSelected, reinterpret_cast<LPARAM>(text.data())) < 0)
      text.clear();
    else
      text.resize(std::char_traits<char16_t>::length(text.c_str()));
  }
  // The entry could not be read, for instance because the index is stale or there is no window:
  // the selection falls back to "no overlay".
  if (length < 0 || (text.empty() && length != 0)) {
    binding->wSelected = 0;
    ClearSelection(data, binding);
    return;
  }
  // In "letter", TAB, "C:\Forms\letter.prn" the TAB is at 6 and the path starts at 7. The "no
  // overlay" text is expected to have no TAB, but is normally handled earlier by its index 0.
  const size_t tab = text.find(u'\t');
  const std::u16string path = tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
  CopyOverlayText(binding->szMacro, MAX_PATH, path.c_str(), MAX_PATH - 1);
  MacroDataRecord* record = binding->szMacro[0] != 0 ? FindOverlayRecord(&data->list, binding->szMacro) : nullptr;
  if (record == nullptr) {
    ClearSelection(data, binding);  // the index stays
    return;
  }
  CopyOverlayText(data->szTitle, MAX_PATH, GetOverlayRecordTitle(record), MAX_PATH - 1);
  *binding->piMacroID = INT32(record->dwId);
  *binding->piMacroDest = INT32(record->dwDest);
}

void ShowSelectedOverlayStatus(OverlayDialogData* data, OverlayListBinding* binding) {
  if (data->hwndSelectedStatus == nullptr) return;
  // A NULL binding empties the field. szStatus is shared with ShowCaptureStatus, so it holds the
  // text shown last, not that of one particular field.
  CopyOverlayText(data->szStatus, 500, binding != nullptr ? binding->szMacro : nullptr, 499);
  SendMessageW(data->hwndSelectedStatus, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(data->szStatus));
}

void ShowCaptureStatus(OverlayDialogData* data) {
  // The pending name alone decides both the status text and the caption of the Create button,
  // which offers to cancel while a capture is pending. Whoever changes szPendingCapture has to
  // call this again to keep the two in step.
  const bool pending = data->szPendingCapture[0] != 0;
  if (pending) {
    LoadOverlayString(data, kOvlCapturePendingStatus, data->szTextA, 256);
    const std::u16string status = std::u16string(data->szTextA) + u'\n' + data->szPendingCapture;
    CopyOverlayText(data->szStatus, 500, status.c_str(), 499);
  } else {
    LoadOverlayString(data, kOvlNoCaptureStatus, data->szStatus, 500);
  }
  if (data->hwndCreationStatus != nullptr)
    SendMessageW(data->hwndCreationStatus, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(data->szStatus));
  LoadOverlayString(data, pending ? kOvlCancelCreateCaption : kOvlCreateCaption, data->szTextB, 256);
  if (data->hwndCreateButton != nullptr)
    SendMessageW(data->hwndCreateButton, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(data->szTextB));
}

// Call it after wSelected and the destination have been brought up to date. Entry 2 with
// destination 0 gives 1; entry 2 with another destination, or entry 0, gives 0.
void UpdateEnableMacroQuery(OverlayDialogData* data, OverlayListBinding* binding) {
  *data->pfEnableMacroQuery = binding->wSelected > 0 && *binding->piMacroDest == 0 ? 1 : 0;
}

void CommitOverlayChoices(OverlayDialogData* data) {
  // The folder in the settings replaces the one the dialog started with; if the model has no such
  // setting, szFolder is stored as it stands.
  if (const auto* defaultDir = reinterpret_cast<const WCHAR*>(GetDefaultDirPtr(data->pInstance, data->pSettings)))
    CopyOverlayText(data->szFolder, MAX_PATH, defaultDir, MAX_PATH - 1);
  WriteMacroDefaultDir(data->hPrinter, data->szFolder);
  // The old file also has to go because ReconcilePendingCapture takes an existing file for a
  // finished capture. The list is touched only when a file was really deleted, so a capture that
  // was already pending without a file changes nothing there.
  if (data->szPendingCapture[0] != 0) {
    // The capture makes the file anew; an earlier file of that name leaves the list.
    if (DeleteFileW(data->szPendingCapture))
      ChangeOverlayList(data, [data] { RemoveOverlayRecord(&data->list, data->szPendingCapture); });
    // The length is in bytes and leaves out the terminator: a path of 20 characters is passed as
    // 40.
    WriteMacroCreateName(data->hPrinter, data->szPrinterName, reinterpret_cast<const BYTE*>(data->szPendingCapture),
                         DWORD(lstrlenW(data->szPendingCapture) * sizeof(WCHAR)));
  } else {
    WriteMacroCreateName(data->hPrinter, data->szPrinterName, nullptr, 0);
  }
}

// ---------------------------------------------------------------- handlers

int HandleOverlayDialogEvent(ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  if (event == nullptr) return 0;
  if (event->dwKind == kEventInitialised) {
    OverlayDialogData* data = CreateOverlayDialogData(event->hwndControl, instance, settings);
    if (data == nullptr) return 0;
    // The list is loaded before the reconciling step, which may add a record to it. If loading
    // fails, the dialog starts from the zeroed list.
    LoadMacroData(data->hPrinter, &data->list);
    ReconcilePendingCapture(data);
    FindDialogWindows(data);
    return 1;
  }
  if (event->dwKind == kEventDestroyed) {
    OverlayDialogData* data = DataOfEvent(event);
    if (data == nullptr) return 0;
    // The choices are stored when the dialog ends, without regard to how it was closed, and before
    // the record with its printer handle goes away.
    if (!data->fReadOnly) CommitOverlayChoices(data);
    DestroyOverlayDialogData(data);
    return 1;
  }
  return 0;
}

int HandleOverlayListEvent(ControlEvent* event, DWORD bindingIndex) {
  OverlayDialogData* data = DataOfEvent(event);
  if (data == nullptr || bindingIndex >= data->cBindings) return 0;
  OverlayListBinding* binding = &data->pBindings[bindingIndex];
  // The list may report before FindDialogWindows has found it, or without having been found; its
  // own event then supplies the window.
  if (binding->hwndList == nullptr) binding->hwndList = event->hwndControl;
  switch (event->dwKind) {
    case kEventMayAct:
      event->lResult = 1;  // this handler fills the list
      return 0;
    case kEventAction:
      if (!data->fListFilled) {
        ShowCaptureStatus(data);
        FillOverlayList(data, binding->hwndList, binding);
        data->fListFilled = TRUE;
      }
      event->lResult = 1;
      return 1;
    case kEventValueChanging:
      if (event->lValue == LBN_SELCHANGE) {
        const LRESULT selected = SendMessageW(binding->hwndList, LB_GETCURSEL, 0, 0);
        // LB_GETCURSEL gives -1 when nothing is selected. That, and an index too large for a WORD,
        // becomes 0, the "no overlay" entry.
        binding->wSelected = selected > 0 && selected <= 0xFFFF ? WORD(selected) : 0;
        ReadListSelection(data, binding);
        UpdateEnableMacroQuery(data, binding);
        ShowSelectedOverlayStatus(data, binding);
        event->lResult = -1;
      } else if (event->lValue == LBN_SETFOCUS) {
        // From now on the selected-overlay field reports this list when it is asked to refresh
        // itself.
        data->pCurrent = binding;
      }
      return 1;
    default:
      return 0;
  }
}

int HandleMacroControlEvent(void*, ControlEvent* event, DriverInstance* instance, BYTE* settings, BOOL* pfTaken) {
  const OverlayDescriptor* d = DescriptorOf(instance);
  // Ids of 0 and below are never matched, so a descriptor can leave a word at 0 for a control the
  // model does not have.
  if (d == nullptr || event == nullptr || event->lEventId <= 0) return 0;
  const DWORD id = DWORD(event->lEventId);
  // Called before the handler runs: a handler may answer 0 for an event that is still the overlay
  // manager's, and only *pfTaken tells the caller the difference.
  auto take = [&]() {
    if (pfTaken != nullptr) *pfTaken = TRUE;
  };
  // The first match wins, in the order fixed words, counter buttons, lists. An id used twice in
  // the descriptor reaches the earlier handler only.
  for (int word = 0; word < 8; ++word) {
    if (d->dwEventIds[word] != id) continue;
    take();
    switch (word) {
      case kOvlDialogEvent: return HandleOverlayDialogEvent(event, instance, settings);
      case kOvlSelectedStatus:
      case kOvlCreationStatus: {
        if (event->dwKind != kEventMayAct) return 0;
        OverlayDialogData* data = DataOfEvent(event);
        if (data == nullptr) return 0;
        if (word == kOvlSelectedStatus) ShowSelectedOverlayStatus(data, data->pCurrent);
        else ShowCaptureStatus(data);
        return 1;
      }
      case kOvlLoadButton: return HandleLoadOverlayButton(event, instance, settings);
      case kOvlCreateButton: return HandleCreateOverlayButton(event, instance, settings);
      case kOvlDeleteButton: return HandleDeleteOverlayButton(event, instance, settings);
      case kOvlDownloadDialog: return HandleDownloadDialogEvent(event, instance, settings);
      default: return HandleDeleteAllEvent(event, instance, settings);
    }
  }
  for (int word : {1, 0}) {
    if (d->dwCounterEventIds[word] != id) continue;
    take();
    // The handler is not told which of the two words matched and has to find out from the event.
    return HandleOverlayCounterButton(event, instance, settings);
  }
  if (d->pBindings != nullptr)
    for (DWORD i = 0; i < d->dwBindingCount; ++i) {
      if (d->pBindings[i].dwEventId != id) continue;
      take();
      // The index carries over to the record because CreateOverlayDialogData fills its bindings in
      // the descriptor's order.
      return HandleOverlayListEvent(event, i);
    }
  return 0;
}
