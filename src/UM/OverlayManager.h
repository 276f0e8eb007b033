// The page-overlay manager: the modal "Overlays" dialog in which the user keeps the
// printer's overlay list, picks the overlay a document uses or names the file the
// next capture job writes, and the commands of its buttons, which may send short
// "Downloading" jobs to the printer.
//
// Every control event of the driver's pages reaches HandleMacroControlEvent first; it
// takes the events whose ids the model's OverlayDescriptor names and leaves every
// other one to the job-settings handler.
#pragma once

#include <windows.h>

#include <functional>

#include "OverlayList.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"

// The window property on the dialog's top-level window that carries its record.
inline constexpr WCHAR kMacroDataProp[] = u"MacroDataLivesHere";

// Words of the OverlayDescriptor's string ids.
enum OverlayStringWord : int {
  kOvlNoOverlay = 0,
  kOvlFilter = 1,
  kOvlOpenTitle = 2,
  kOvlDialogFailureText = 3,
  kOvlLoadFailureCaption = 4,
  kOvlCreateFailureCaption = 5,
  kOvlSaveTitle = 6,
  kOvlDefaultExtension = 7,
  kOvlDeleteFromCaption = 8,
  kOvlDeleteCaption = 9,
  kOvlDownloadCaption = 10,
  kOvlCapturePendingStatus = 13,
  kOvlCancelCreateCaption = 14,
  kOvlNoCaptureStatus = 15,
  kOvlCreateCaption = 16,
};
// Event-id words 21-28 (index into dwEventIds).
enum OverlayEventWord : int {
  kOvlDialogEvent = 0,      // 21
  kOvlSelectedStatus = 1,   // 22
  kOvlCreationStatus = 2,   // 23
  kOvlLoadButton = 3,       // 24
  kOvlCreateButton = 4,     // 25
  kOvlDeleteButton = 5,     // 26
  kOvlDownloadDialog = 6,   // 27
  kOvlDeleteAll = 7,        // 28
};
// Flags word 29: the delete question offers Yes and No only.
inline constexpr DWORD kOvlDeleteYesNoOnly = 4;

// The dialog's run-time record: one zero-filled fixed global block, the bindings
// right after it.
struct OverlayDialogData {
  DriverInstance* pInstance;
  BYTE* pSettings;  // the sheet's working block
  HANDLE hPrinter;
  HWND hwndDialog;
  HWND hwndCreateButton;
  HWND hwndDeleteButton;
  HWND hwndDownloadDialog;
  HWND hwndDeleteAllButton;
  HWND hwndSelectedStatus;
  HWND hwndCreationStatus;
  BOOL fListFilled;
  WCHAR szTextA[256];
  WCHAR szTextB[256];
  WCHAR szExtension[256];
  WCHAR szStatus[500];
  WCHAR szPendingCapture[MAX_PATH];  // empty: no capture pending
  WCHAR szTitle[MAX_PATH];
  WCHAR szFolder[MAX_PATH];
  WCHAR* pszPrinterName;
  MacroDataList list;
  const OverlayDescriptor* pDescriptor;
  DWORD cBindings;
  OverlayListBinding* pBindings;
  OverlayListBinding* pCurrent;
  INT32* piMacroMode;
  BOOL* pfEnableMacroQuery;
  WCHAR* szMacro;
  INT32* piMacroID;
  INT32* piMacroDest;
  INT32* piMNumOfOverlays;
  BOOL fReadOnly;
  WCHAR szPrinterName[MAX_PATH];  // the copy pszPrinterName points at
};

// ---------------------------------------------------------------- the entry
// Called for every control event of the driver's pages before the job-settings
// handler. Answers 0 and leaves *pfTaken alone for an event that is not the overlay
// manager's; otherwise sets *pfTaken to 1 and answers the handler's answer.
int HandleMacroControlEvent(void* context, ControlEvent* event, DriverInstance* instance, BYTE* settings,
                            BOOL* pfTaken);

// ---------------------------------------------------------------- the dialog (handlers)
int HandleOverlayDialogEvent(ControlEvent* event, DriverInstance* instance, BYTE* settings);
int HandleOverlayListEvent(ControlEvent* event, DWORD bindingIndex);

// ---------------------------------------------------------------- shared with the commands
// The record of the window's dialog, or NULL.
OverlayDialogData* GetOverlayDialogData(HWND hwnd);
HWND FindMacroDataWindow(HWND hwnd);
// The first window from hwnd upward without WS_CHILD; NULL when the chain ends first.
HWND GetTopLevelAncestor(HWND hwnd);
LPCWSTR GetSessionPrinterName(HWND hwnd, DriverInstance* instance);
BOOL IsSessionReadOnly(HWND hwnd, DriverInstance* instance);

// Copies at most max characters of source (NULL: none) into dest of cch characters
// and always ends the copy.
void CopyOverlayText(WCHAR* dest, size_t cch, LPCWSTR source, size_t max);
// A string of the descriptor's word from the instance's language module into buffer
// (cch characters); the buffer is empty when there is none.
LPCWSTR LoadOverlayString(const OverlayDialogData* data, int word, WCHAR* buffer, int cch);

void FillOverlayList(OverlayDialogData* data, HWND list, OverlayListBinding* binding);
void RefillOverlayLists(OverlayDialogData* data);
void ReadListSelection(OverlayDialogData* data, OverlayListBinding* binding);
void ShowSelectedOverlayStatus(OverlayDialogData* data, OverlayListBinding* binding);
void ShowCaptureStatus(OverlayDialogData* data);
// fEnableMacroQuery after a change of the selection.
void UpdateEnableMacroQuery(OverlayDialogData* data, OverlayListBinding* binding);
void CommitOverlayChoices(OverlayDialogData* data);
// A change of the printer's overlay list, as one step under the list's lock: the
// stored list is read afresh into the dialog's copy (a capture job or another dialog
// may have changed it since), `change` works on that copy, and the list is stored
// again. Records found before the call are not valid inside it. A stored list that
// cannot be read as a list is replaced by the dialog's copy, changed. 1 when stored.
int ChangeOverlayList(OverlayDialogData* data, const std::function<void()>& change);
// 1 when gate n allows its button (no gates, n above 3 or no script), else the script.
int EvaluateOverlayGate(DriverInstance* instance, BYTE* settings, DWORD n);
// The 32-bit value at a SettingRef; 0 for a reference that resolves to nothing.
INT32 ReadSettingRefValue(DriverInstance* instance, BYTE* settings, const SettingRef* ref);

// ---------------------------------------------------------------- the commands
int HandleLoadOverlayButton(ControlEvent* event, DriverInstance* instance, BYTE* settings);
int HandleCreateOverlayButton(ControlEvent* event, DriverInstance* instance, BYTE* settings);
int HandleDeleteOverlayButton(ControlEvent* event, DriverInstance* instance, BYTE* settings);
int HandleDownloadDialogEvent(ControlEvent* event, DriverInstance* instance, BYTE* settings);
int HandleDeleteAllEvent(ControlEvent* event, DriverInstance* instance, BYTE* settings);
int HandleOverlayCounterButton(ControlEvent* event, DriverInstance* instance, BYTE* settings);

// 1 when a file was chosen; the list, the selection and the stored list follow it.
int LoadOverlayFile(OverlayDialogData* data, HWND owner);
int ChooseCaptureFile(OverlayDialogData* data, HWND owner);
void RemoveSelectedOverlay(OverlayDialogData* data, BOOL fDeleteFile);
void DeleteOverlayFromPrinter(OverlayDialogData* data);
int DeleteAllRecordProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context);
// Prints one empty page named "Downloading" with the working settings, whose
// iMacroMode carries the command. 1 when a job was started, 0 when the device
// context could not be made.
int RunOverlayCommandJob(BYTE* settings, LPCWSTR printerName, DriverInstance* instance);
