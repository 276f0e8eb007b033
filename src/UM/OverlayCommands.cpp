// The commands of the page-overlay manager: load, create, delete, delete all, the
// download dialog and the counter buttons, and the short "Downloading" jobs that carry
// a command to the printer in their settings.
#include <commdlg.h>
#include <qz/platform.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "OverlayManager.h"
#include "UiDll.h"
#include "mdlib/Settings.h"
#include "mdlib/SheetTables.h"

namespace {

// Gates of the buttons.
enum : DWORD { kGateCreate = 0, kGateLoad = 1, kGateDelete = 2, kGateCounter30 = 3 };

// The command values of iMacroMode while a command job runs.
enum : INT32 {
  // None and capture are the resting values, which ModeAfterCommand chooses between. The other
  // three are set just before a job and taken back right after it.
  kMacroModeNone = 0,
  kMacroModeCapture = 1,
  kMacroModeDeleteOne = 2,
  kMacroModeDownload = 3,
  kMacroModeDeleteAll = 4,
};

// The handlers start here and return 0 when it answers NULL, so an event without dialog data
// changes nothing.
OverlayDialogData* DataOf(const ControlEvent* event) {
  return event != nullptr ? GetOverlayDialogData(event->hwndControl) : nullptr;
}

// A command borrows iMacroMode for its job, so the value to put back is worked out from
// szPendingCapture instead of being saved. With a capture file chosen, deleting an overlay ends in
// mode 1 again; without one it ends in mode 0.
INT32 ModeAfterCommand(const OverlayDialogData* data) {
  return data->szPendingCapture[0] != 0 ? kMacroModeCapture : kMacroModeNone;
}

// The gates and the read-only state can only take a button away: the item conditions
// of the dialog decide first.
void ApplyEnablingRule(OverlayDialogData* data, ControlEvent* event, DWORD gate, bool checkReadOnly) {
  // The delete-all handler passes false for checkReadOnly: its button stays usable in a read-only
  // dialog, and the read-only test comes when its dialog closes.
  if (EvaluateOverlayGate(data->pInstance, data->pSettings, gate) == 0 || (checkReadOnly && data->fReadOnly))
    EnableWindow(event->hwndControl, FALSE);
}

bool IsEnablingKind(const ControlEvent* event) {
  return event->dwKind == kEventEnabled || event->dwKind == kEventInitialised;
}

// The descriptor's filter string with its separator (its last character) made NUL:
// the pairs of the file dialogs.
std::u16string LoadFilter(OverlayDialogData* data) {
  // szTextB is a scratch buffer of the dialog data, so the text is copied into a string of its own
  // before it is changed.
  LoadOverlayString(data, kOvlFilter, data->szTextB, 256);
  std::u16string filter(data->szTextB);
  if (!filter.empty()) {
    // With "Overlays|*.ovl|" the separator is "|", and the text becomes "Overlays", NUL, "*.ovl",
    // NUL. A filter must therefore end with its separator, or its last letter would be taken for
    // one.
    const char16_t separator = filter.back();
    for (char16_t& c : filter)
      if (c == separator) c = 0;
  }
  // The file dialogs need two NULs in a row at the end of the pairs. The last separator gives the
  // first and this one the second; for an empty filter the string's own terminator is the second.
  filter.push_back(0);
  return filter;
}

// The folder of a path with its final backslash.
void TakeFolderOf(OverlayDialogData* data, LPCWSTR path) {
  const std::u16string p(path);
  // For "C:\ovl\a.bin" the last slash is at 6, so the first seven characters, "C:\ovl\", are kept.
  // A path without a slash leaves the earlier folder in place.
  const size_t slash = p.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return;
  CopyOverlayText(data->szFolder, MAX_PATH, p.substr(0, slash + 1).c_str(), MAX_PATH - 1);
}

// Call this straight after a file dialog that returned FALSE, before another common dialog is
// opened, because the error code belongs to the latest one.
void ReportDialogFailure(OverlayDialogData* data, HWND owner, int captionWord) {
  if (CommDlgExtendedError() == 0) return;  // the person cancelled
  WCHAR text[256], caption[256];
  LoadOverlayString(data, kOvlDialogFailureText, text, 256);
  LoadOverlayString(data, captionWord, caption, 256);
  MessageBoxW(owner, text, caption, MB_ICONHAND);
}

// The caption of the delete-from-destination question: the format with its "%s" made
// the destination's name (the format is not handed to a printf).
std::u16string DeleteFromCaption(OverlayDialogData* data, INT32 destination) {
  WCHAR format[256], name[256];
  LoadOverlayString(data, kOvlDeleteFromCaption, format, 256);
  name[0] = 0;
  const OverlayDescriptor* d = data->pDescriptor;
  HMODULE language = data->pInstance->hLanguage;
  // The destination indexes pDeleteTargets, so it is checked against both ends of the table. When
  // it is out of range, or there is no language module, the name stays empty and the caption is
  // still built.
  if (destination >= 0 && DWORD(destination) < d->dwDeleteTargetCount && d->pDeleteTargets != nullptr &&
      language != nullptr) {
    const int n = LoadStringW(language, d->pDeleteTargets[destination].dwNameId, name, 256);
    // LoadStringW answers the number of characters copied, 0 on failure. The index is held to 255,
    // the last place in the buffer.
    name[n > 0 ? std::min(n, 255) : 0] = 0;
  }
  std::u16string caption(format);
  // Just the first "%s" is replaced: "Delete from %s?" with the name "Disk" gives "Delete from
  // Disk?". A format without it is shown as it stands.
  const size_t at = caption.find(u"%s");
  if (at != std::u16string::npos) caption.replace(at, 2, name);
  if (caption.size() > 254) caption.resize(254);
  return caption;
}

// The result points into the list's bytes, so it must not be kept across an add or a removal. It
// is NULL when no overlay is selected or the list has no record of its path.
MacroDataRecord* RecordOfSelection(OverlayDialogData* data) {
  OverlayListBinding* b = data->pCurrent;
  return b->szMacro[0] != 0 ? FindOverlayRecord(&data->list, b->szMacro) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the command job

int RunOverlayCommandJob(BYTE* settings, LPCWSTR printerName, DriverInstance* instance) {
  // The job draws nothing: its message is the settings block, handed over as the DEVMODE when the
  // device context is made. Callers must therefore set iMacroMode before the call and may restore
  // it afterwards. The answer 1 means that the context was created, even if the document did not
  // start.
  if (settings == nullptr || printerName == nullptr || instance == nullptr) return 0;
  LPCWSTR driver = instance->pszGraphicsDll != nullptr ? instance->pszGraphicsDll : kGraphicsDllName;
  HDC dc = CreateDCW(driver, printerName, u"", reinterpret_cast<const DEVMODEW*>(settings));
  if (dc == nullptr) return 0;
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;  // the 32-bit system's 20 bytes
  doc.lpszDocName = u"Downloading";
  // StartDocW answers a positive job number on success. Without a started document the page calls
  // are left out, but the context is still deleted below.
  if (StartDocW(dc, &doc) > 0) {
    // The page is empty on purpose; it gives the job one complete page to carry the command.
    StartPage(dc);
    EndPage(dc);
    EndDoc(dc);
  }
  DeleteDC(dc);
  return 1;
}

// ---------------------------------------------------------------- list changes

int LoadOverlayFile(OverlayDialogData* data, HWND owner) {
  const std::u16string filter = LoadFilter(data);
  WCHAR title[256];
  LoadOverlayString(data, kOvlOpenTitle, title, 256);
  // The buffer is both input and output of the dialog, so it starts empty to propose no file name.
  WCHAR file[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = data->szFolder;
  ofn.lpstrTitle = title;
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  if (!GetOpenFileNameW(&ofn)) {
    // A cancelled dialog and a failed one both return 0 with the binding and the list unchanged; a
    // failure also shows a message.
    ReportDialogFailure(data, owner, kOvlLoadFailureCaption);
    return 0;
  }
  file[MAX_PATH - 1] = 0;
  OverlayListBinding* binding = data->pCurrent;
  // The path goes into the binding first, because the list change below looks up and adds the
  // record by szMacro.
  CopyOverlayText(binding->szMacro, MAX_PATH, file, MAX_PATH - 1);
  TakeFolderOf(data, file);
  // This is NULL for printer classes other than 1 and 2 and for a file that cannot be opened. The
  // title is then the part after the last slash, "a.bin" for "C:\ovl\a.bin".
  WCHAR* stored = GetOverlayTitle(file, data->pInstance->iPrinterClass);
  const std::u16string path(file);
  const size_t slash = path.find_last_of(u"\\/");
  const std::u16string title2 = stored != nullptr ? std::u16string(stored)
                                                  : (slash == std::u16string::npos ? path : path.substr(slash + 1));
  FreeBlock(stored);
  ChangeOverlayList(data, [&] {
    // The id is taken before AddOverlayRecord runs, since that call removes the old record of this
    // path. A file loaded a second time so keeps its id, and a new one gets the smallest free id.
    MacroDataRecord* record = FindOverlayRecord(&data->list, binding->szMacro);
    const DWORD id = record != nullptr ? record->dwId : FindFreeOverlayId(&data->list);
    *binding->piMacroID = INT32(id);
    // A re-loaded overlay counts as a file on this computer again.
    AddOverlayRecord(&data->list, binding->szMacro, title2.c_str(), id, kOverlayOnComputer);
  });
  // The list boxes are filled from the changed list, so this follows the change and comes before
  // the status of the selection is shown.
  RefillOverlayLists(data);
  ShowSelectedOverlayStatus(data, binding);
  return 1;
}

int ChooseCaptureFile(OverlayDialogData* data, HWND owner) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // The result is not looked at: the call also fails when the folder already exists, which is the
  // usual case after the first capture.
  CreateDirectoryW(data->szFolder, &inherit);
  // The dialog writes its answer straight into this field. Clearing it first drops an earlier
  // choice and makes the dialog open without a proposed name.
  data->szPendingCapture[0] = 0;
  const std::u16string filter = LoadFilter(data);
  WCHAR title[256];
  LoadOverlayString(data, kOvlSaveTitle, title, 256);
  LoadOverlayString(data, kOvlDefaultExtension, data->szExtension, 256);
  // The last character of the resource text is a separator and is cut off, so "ovl|" becomes the
  // default extension "ovl".
  if (const int n = lstrlenW(data->szExtension); n > 0) data->szExtension[n - 1] = 0;
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = data->szPendingCapture;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = data->szFolder;
  ofn.lpstrTitle = title;
  ofn.lpstrDefExt = data->szExtension;
  // Unlike the load dialog this one accepts a file that does not exist yet, and asks before an
  // existing one is chosen.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  if (!GetSaveFileNameW(&ofn)) {
    // A non-empty szPendingCapture means that a capture is waiting, both to the create button and
    // to ModeAfterCommand, so a failed dialog must not leave text in it.
    data->szPendingCapture[0] = 0;
    ReportDialogFailure(data, owner, kOvlCreateFailureCaption);
    return 0;
  }
  data->szPendingCapture[MAX_PATH - 1] = 0;
  TakeFolderOf(data, data->szPendingCapture);
  RefillOverlayLists(data);
  return 1;
}

void RemoveSelectedOverlay(OverlayDialogData* data, BOOL fDeleteFile) {
  OverlayListBinding* current = data->pCurrent;
  // The record and then the file are both found through szMacro, so the binding must keep its path
  // until both steps are done.
  ChangeOverlayList(data, [data, current] { RemoveOverlayRecord(&data->list, current->szMacro); });
  if (fDeleteFile) DeleteFileW(current->szMacro);
  // Every list loses the entry; a list whose selection was at or below it moves up one.
  const WORD removed = current->wSelected;
  // The removed position is copied before the loop because the current binding is in the loop too
  // and its wSelected changes there. With entry 3 removed, a list at 5 moves to 4, one at 3 moves
  // to 2, and one at 1 stays.
  for (DWORD i = 0; i < data->cBindings; ++i) {
    OverlayListBinding* b = &data->pBindings[i];
    if (b->hwndList != nullptr) SendMessageW(b->hwndList, LB_DELETESTRING, removed, 0);
    // Position 0 is the "No Overlay" entry, so a selection is not moved above it.
    if (removed <= b->wSelected && b->wSelected > 0) {
      --b->wSelected;
      if (b->hwndList != nullptr) SendMessageW(b->hwndList, LB_SETCURSEL, b->wSelected, 0);
    }
  }
  if (*data->piMNumOfOverlays > 0) --*data->piMNumOfOverlays;
}

// The job runs with the id and destination that the current binding's values hold at this moment,
// so a caller that means another copy must set them first, as the download handler does.
void DeleteOverlayFromPrinter(OverlayDialogData* data) {
  *data->piMacroMode = kMacroModeDeleteOne;
  RunOverlayCommandJob(data->pSettings, data->pszPrinterName, data->pInstance);
  *data->piMacroMode = ModeAfterCommand(data);
  // The record stays in the list and is marked as a file on this computer; deleting from the
  // printer touches no file.
  ChangeOverlayList(data, [data] {
    if (MacroDataRecord* record = RecordOfSelection(data)) record->dwDest = kOverlayOnComputer;
  });
  // Other list boxes may show the same overlay. They are recognised by an equal selection number,
  // and their destination goes back to 0 as well.
  for (DWORD i = 0; i < data->cBindings; ++i)
    if (data->pBindings[i].wSelected == data->pCurrent->wSelected) *data->pBindings[i].piMacroDest = 0;
}

// The target is read from piMacroDest, which the delete-all handler sets before each walk. Must
// run under WalkMacroDataRemoving, since it can answer kWalkRemoved.
int DeleteAllRecordProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR*, void* context) {
  auto* data = static_cast<OverlayDialogData*>(context);
  const DWORD target = DWORD(*data->piMacroDest);
  if (record->dwDest != target) return kWalkNext;
  if (target != kOverlayOnComputer) {
    record->dwDest = kOverlayOnComputer;  // it stays as a file on this computer
    return kWalkNext;
  }
  // The file goes first: path points into the record, and the move below overwrites those bytes.
  DeleteFileW(path);
  BYTE* at = reinterpret_cast<BYTE*>(record);
  BYTE* next = at + record->cbRecord;
  BYTE* end = list->pData + list->cbSize;
  // The rest of the value, terminator included, slides down over the record. The ranges can
  // overlap, hence memmove, and cbSize stays the same.
  std::memmove(at, next, size_t(end - next));
  if (*data->piMNumOfOverlays > 0) --*data->piMNumOfOverlays;
  // The next record now stands at this offset, so the walk must look at the same place again.
  return kWalkRemoved;
}

// ---------------------------------------------------------------- handlers

int HandleLoadOverlayButton(ControlEvent* event, DriverInstance*, BYTE*) {
  OverlayDialogData* data = DataOf(event);
  if (data == nullptr) return 0;
  if (event->dwKind == kEventValueChanging) {
    LoadOverlayFile(data, data->hwndDialog);
    // The result is the same whether a file was loaded or the dialog was cancelled.
    event->lResult = -1;
    return 1;
  }
  if (IsEnablingKind(event)) ApplyEnablingRule(data, event, kGateLoad, true);
  return 0;
}

int HandleCreateOverlayButton(ControlEvent* event, DriverInstance*, BYTE*) {
  OverlayDialogData* data = DataOf(event);
  if (data == nullptr) return 0;
  switch (event->dwKind) {
    case kEventValueChanging:
      // This value stays when the file dialog brings no name; a change of the capture state below
      // replaces it with -1.
      event->lResult = 1;
      // The button is a toggle: with a capture waiting, a press calls it off; otherwise a press
      // asks for a file.
      if (data->szPendingCapture[0] != 0) {
        data->szPendingCapture[0] = 0;
        *data->piMacroMode = kMacroModeNone;
      } else {
        if (!ChooseCaptureFile(data, data->hwndDialog)) return 1;
        *data->piMacroMode = kMacroModeCapture;
      }
      // Comes after szPendingCapture and the mode have both been set, so that the status is drawn
      // from the new state.
      ShowCaptureStatus(data);
      event->lResult = -1;
      return 1;
    case kEventApply:
      // A read-only dialog still answers that the event was handled, but commits nothing.
      if (!data->fReadOnly) CommitOverlayChoices(data);
      return 1;
    case kEventInitialised:
    case kEventEnabled:
      data->hwndCreateButton = event->hwndControl;
      ApplyEnablingRule(data, event, kGateCreate, true);
      return 0;
    default: return 0;
  }
}

int HandleDeleteOverlayButton(ControlEvent* event, DriverInstance*, BYTE*) {
  OverlayDialogData* data = DataOf(event);
  if (data == nullptr) return 0;
  if (IsEnablingKind(event)) {
    data->hwndDeleteButton = event->hwndControl;
    ApplyEnablingRule(data, event, kGateDelete, true);
    return 0;
  }
  if (event->dwKind != kEventValueChanging || data->fReadOnly) return 0;
  OverlayListBinding* binding = data->pCurrent;
  HWND owner = GetParent(data->hwndDialog);
  // Selection 0 is "No Overlay", for which neither branch asks anything. A destination other than
  // 0 means a copy in the printer, which is deleted by a job; with 0 the overlay is a file here.
  if (binding->wSelected != 0 && *binding->piMacroDest != 0) {
    const std::u16string caption = DeleteFromCaption(data, *binding->piMacroDest);
    if (MessageBoxW(owner, binding->szMacro, caption.c_str(), MB_YESNO) == IDYES) DeleteOverlayFromPrinter(data);
  } else if (binding->wSelected != 0) {
    WCHAR caption[256];
    LoadOverlayString(data, kOvlDeleteCaption, caption, 256);
    const bool yesNoOnly = (data->pDescriptor->dwFlags & kOvlDeleteYesNoOnly) != 0;
    // With three buttons, Yes removes the entry and its file, No removes the entry and keeps the
    // file, and Cancel changes nothing. With kOvlDeleteYesNoOnly set, No changes nothing.
    const int answer = MessageBoxW(owner, binding->szMacro, caption, yesNoOnly ? MB_YESNO : MB_YESNOCANCEL);
    if (answer == IDYES) RemoveSelectedOverlay(data, TRUE);
    else if (answer == IDNO && !yesNoOnly) RemoveSelectedOverlay(data, FALSE);
  }
  // A removal may have moved the selection, so it is read again before the two calls that depend
  // on it. This runs after a refused question too.
  ReadListSelection(data, binding);
  UpdateEnableMacroQuery(data, binding);
  ShowSelectedOverlayStatus(data, binding);
  event->lResult = -1;
  return 1;
}

int HandleDownloadDialogEvent(ControlEvent* event, DriverInstance*, BYTE*) {
  OverlayDialogData* data = DataOf(event);
  if (data == nullptr) return 0;
  if (IsEnablingKind(event)) {
    data->hwndDownloadDialog = event->hwndControl;
    return 0;
  }
  if (event->dwKind != kEventDestroyed) return 0;
  event->lResult = 1;
  // The work is done when the dialog closes, and just for a closing value of 1; other values leave
  // the printer and the list alone.
  if (event->lValue != 1 || data->fReadOnly) return 1;
  OverlayListBinding* binding = data->pCurrent;
  WCHAR caption[256];
  LoadOverlayString(data, kOvlDownloadCaption, caption, 256);
  if (binding->wSelected == 0) return 1;
  HWND owner = data->hwndDownloadDialog != nullptr ? data->hwndDownloadDialog : event->hwndControl;
  // An empty caption means that no question is asked and the download goes ahead.
  if (caption[0] != 0 && MessageBoxW(owner, binding->szMacro, caption, MB_YESNO) != IDYES) return 1;
  // The record tells where the overlay is now, while the binding may already hold the new choice.
  // If the record has destination 1 and id 4 and the dialog chose 2 and 7, the delete job runs
  // with 1 and 4, and then 2 and 7 are put back.
  if (MacroDataRecord* record = RecordOfSelection(data); record != nullptr && record->dwDest != kOverlayOnComputer) {
    // Already in the printer: the old copy goes first.
    const INT32 dest = *binding->piMacroDest, id = *binding->piMacroID;
    *binding->piMacroDest = INT32(record->dwDest);
    *binding->piMacroID = INT32(record->dwId);
    // This call also sets the binding's destination to 0, a second reason why the chosen values
    // are saved before it and restored after it.
    DeleteOverlayFromPrinter(data);
    *binding->piMacroDest = dest;
    *binding->piMacroID = id;
  }
  // Destination 0 keeps the overlay on this computer, so there is nothing to send and just the
  // record is updated.
  if (*binding->piMacroDest != 0) {
    *data->piMacroMode = kMacroModeDownload;
    RunOverlayCommandJob(data->pSettings, data->pszPrinterName, data->pInstance);
  }
  *data->piMacroMode = ModeAfterCommand(data);
  // The record is looked up again here, since the pointer found above leads into list bytes that
  // may have changed. It takes the id and destination the job used.
  ChangeOverlayList(data, [data, binding] {
    if (MacroDataRecord* record = RecordOfSelection(data)) {
      record->dwId = DWORD(*binding->piMacroID);
      record->dwDest = DWORD(*binding->piMacroDest);
    }
  });
  ShowSelectedOverlayStatus(data, binding);
  return 1;
}

int HandleDeleteAllEvent(ControlEvent* event, DriverInstance*, BYTE*) {
  OverlayDialogData* data = DataOf(event);
  if (data == nullptr) return 0;
  if (IsEnablingKind(event)) {
    ApplyEnablingRule(data, event, kGateDelete, false);
    data->hwndDeleteAllButton = event->hwndControl;
    event->lResult = 1;
    return 1;
  }
  if (event->dwKind != kEventDestroyed) return 0;
  event->lResult = 1;
  if (event->lValue != 1 || data->fReadOnly) return 1;
  const OverlayDescriptor* d = data->pDescriptor;
  bool taken = false;
  // The index of a target is also its destination number. The targets run in rising order, so
  // records that a later target turns back into files of this computer are not deleted by target
  // 0, which has already had its turn.
  for (DWORD i = 0; d->pDeleteTargets != nullptr && i < d->dwDeleteTargetCount; ++i) {
    if (ReadSettingRefValue(data->pInstance, data->pSettings, &d->pDeleteTargets[i].check) == 0) continue;
    taken = true;
    *data->piMacroDest = INT32(i);
    // The walk and the job below both depend on the piMacroDest set just before, so neither may
    // move ahead of it.
    ChangeOverlayList(data, [data] { WalkMacroDataRemoving(&data->list, DeleteAllRecordProc, data); });
    // Target 0 needs no job, because its files were deleted during the walk.
    if (i != 0) {
      *data->piMacroMode = kMacroModeDeleteAll;
      RunOverlayCommandJob(data->pSettings, data->pszPrinterName, data->pInstance);
      *data->piMacroMode = ModeAfterCommand(data);
    }
  }
  // The lists are refilled once after all targets, and not at all when none was chosen.
  if (taken) {
    RefillOverlayLists(data);
    ShowSelectedOverlayStatus(data, data->pCurrent);
  }
  return 1;
}

int HandleOverlayCounterButton(ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  OverlayDialogData* data = DataOf(event);
  if (data == nullptr) return 0;
  const OverlayDescriptor* d = data->pDescriptor;
  // An id of 0 in the descriptor means that there is no such button, so it must not match an event
  // whose id is 0.
  const bool word31 = d->dwCounterEventIds[1] != 0 && DWORD(event->lEventId) == d->dwCounterEventIds[1];
  if (IsEnablingKind(event)) {
    ApplyEnablingRule(data, event, word31 ? kGateDelete : kGateCounter30, true);
    return 0;
  }
  if (event->dwKind != kEventValueChanging) return 0;
  // The counter lives at the item's location, taken in the session block.
  if (event->pItem != nullptr && event->pItem->lLocation != kNoLocation && instance != nullptr &&
      settings != nullptr) {
    // The sum is made in 64 bits so that a large location cannot wrap round and pass the size
    // test.
    const uint64_t offset = uint64_t(instance->dwOffsetSS) + LocationOffset(DWORD(event->pItem->lLocation));
    // All four bytes must lie inside the settings: with a size of 100, offset 96 is accepted and
    // 97 is not.
    if (offset + 4 <= instance->dwSettingsSize) {
      INT32 v;
      // The offset need not be a multiple of four, so the value is copied out and back instead of
      // being used through a pointer.
      std::memcpy(&v, settings + offset, 4);
      ++v;
      std::memcpy(settings + offset, &v, 4);
    }
  }
  event->lResult = 1;
  return 1;
}
