// The document events: what the UI DLL does around each document that GDI prints on
// a DC of this driver (print to file, the journal and its player, the first-page
// prompt, the add-ons' events, the page overlay step), and the job-data escapes it
// exchanges with the graphics side.
#pragma once

#include <windows.h>
#include <wingdi.h>

#include <functional>
#include <string>
#include <vector>

#include "mdlib/AddOn.h"
#include "mdlib/DriverInstance.h"

// The private escapes the UI DLL sends.
enum UiPrivateEscape : int {
  ESC_UI_GET_JOB_DATA = 15000,
  ESC_UI_SET_JOB_DATA = 15001,
  ESC_UI_GET_JOB_DATA_SIZE = 15002,
  ESC_UI_GET_JOB_PAGE = 15004,
  ESC_UI_PRINTER_FONT_LIST = 15010,
  ESC_UI_COMMIT_JOB_DATA = 15030,
  ESC_UI_JF_PAGE_EVENT = 15212,
  ESC_UI_JF_GET_JOURNAL_PATH = 15220,
  ESC_UI_JF_SET_JOURNAL_PATH = 15221,
  ESC_UI_JF_SET_OUTPUT = 15223,
  ESC_UI_JF_GET_DOCNAME = 15224,
  ESC_UI_JF_SET_DOCNAME = 15225,
  ESC_UI_JF_ACTIVE = 15226,
  ESC_UI_JF_START_PAGE = 15230,
  ESC_UI_JF_SEND_PAGE = 15231,
  ESC_UI_JF_FILE_MODE = 15233,
  ESC_UI_EPS_PRINTING = 32801,
};
inline constexpr int kEpsPrintingEscape = 33;
// The journal path buffer the recorder takes, in bytes.
inline constexpr DWORD kJournalPathBytes = 520;
// The page-event kind the UI answers.
inline constexpr WORD kPageEventPromptKind = 21;

// The chain behind DrvDocumentEvent: the driver's own work, the ResetDC copy, the
// add-ons' events and the overlay step. 1 success, 0 unsupported, -1 failure.
int HandleDocumentEvent(DriverInstance* instance, LPCWSTR printerName, HANDLE hPrinter, HDC hdc, int event,
                        ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);
int DocumentEventHook(DriverInstance* instance, LPCWSTR printerName, HANDLE hPrinter, HDC hdc, int event, ULONG cbIn,
                      PVOID pvIn, ULONG cbOut, PVOID pvOut);
int HandleDriverDocumentEvent(DriverInstance* instance, LPCWSTR printerName, HANDLE hPrinter, HDC hdc, int event,
                              ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);
int CallAddOnDocumentEvents(DriverInstance* instance, HANDLE hPrinter, HDC hdc, int event, ULONG cbIn, PVOID pvIn,
                            ULONG cbOut, PVOID pvOut);

// A copy of the DC's job data (free it with FreeBlock), or NULL; its size in *size.
BYTE* GetJobData(HDC hdc, DWORD* size);
// Writes the job data back (escape 15001) and, when asked, commits it (15030).
bool PutJobData(HDC hdc, BYTE* data, DWORD size, bool commit);
// TRUE when the DC's driver answers QUERYESCSUPPORT for the escape.
bool IsEscapeSupported(HDC hdc, int escape);

int PromptPrintToFile(DriverInstance* instance, HANDLE hPrinter, HDC hdc, DOCINFOW* doc);
int PrepareJournalOutput(DriverInstance* instance, HANDLE hPrinter, HDC hdc, DOCINFOW* doc);
int RunJournalPlayer(DriverInstance* instance, HDC hdc, bool abort);
BOOL IsPrinterHolding(HANDLE hPrinter);
// The same with the current UTC time of day given, in milliseconds.
BOOL IsOutsideAvailability(DWORD startMinutes, DWORD untilMinutes, DWORD utcMilliseconds);
int AutorunStatusMonitor(DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName);

// One argument quoted so that the C runtime's command-line splitting gives it back
// unchanged; a command line made of such arguments is an argument vector.
std::u16string QuoteArgument(const std::u16string& argument);
// Starts a program by its absolute path with the arguments after it; the handles are
// closed at once unless a wait (in milliseconds, INFINITE allowed) is asked for.
// FALSE when it could not be started or did not end within the wait. With asUser the
// program runs as the user of this process (RunProcessAsUser). With input, the program
// finds those bytes on its standard input, through a pipe no other process holds.
BOOL RunProgram(const std::u16string& program, const std::u16string* arguments, size_t count, bool hidden,
                DWORD waitMs = 0, bool asUser = false, const std::vector<BYTE>* input = nullptr);
// What a journalled secure job keeps out of its journal (the pass phrase of its
// settings, the document name the recorder holds), as the player reads them from its
// standard input; empty when the DC's job carries no pass phrase.
std::vector<BYTE> JournalSecretsOf(HDC hdc);
// CreateProcessAsUserW with the token of this process, else CreateProcessW; the ten
// arguments of CreateProcessW.
BOOL RunProcessAsUser(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                      LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                      LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);

// The directory of this DLL with a trailing backslash.
std::u16string GetUiDllDirectory();

// The start-of-document job prompts (overlay capture file, document number,
// department code, EPS file) and the stamps of the job (user name, start time,
// submission id, job monitor): 1 go on, -1 cancel the job. Only the first four
// arguments are used.
int PromptJobOptions(HDC hdc, DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName, int answer, int event,
                     ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);
// At ResetDC (event 3): the new DEVMODE keeps the running job's prompted values. 1
// for that event, 0 for any other.
int CopyJobDataOnResetDC(DriverInstance* instance, HANDLE hPrinter, HDC hdc, int event, ULONG cbIn, PVOID pvIn,
                         ULONG cbOut, PVOID pvOut);
// The instance's job-prompt hook (slot 54): it never asks anything; 0.
LONG WINAPI DefaultJobPromptHook(DriverInstance* instance, void* zero, void* jobData, void* hdc, LONG reason,
                                 void* data);

// The Save dialog of print to file: a 260-character name, the flags OFN_OVERWRITEPROMPT,
// OFN_HIDEREADONLY, OFN_NOCHANGEDIR, OFN_PATHMUSTEXIST, OFN_NOREADONLYRETURN,
// OFN_EXPLORER and OFN_LONGNAMES, owned by GetThreadOwnerWindow's window unless that is
// one of this thread's. True with the name in `out` when the user chose one that fits
// `capacity`; a dialog that failed shows strings 810 and 811 of the language module.
inline constexpr size_t kSaveFileChars = 260;
inline constexpr DWORD kSaveFileFlags = 0x0028880E;
bool AskSaveFileName(HMODULE language, const std::u16string& title, const std::u16string& filter,
                     const std::u16string& extension, const std::u16string& initial, WCHAR* out, size_t capacity);

// ---------------------------------------------------------------- page overlays
int HandleMacroDocumentEvent(HDC hdc, int event, DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName,
                             ULONG cbIn, PVOID pvIn);
int PromptMacroAtStartDoc(DriverInstance* instance, HDC hdc, HANDLE hPrinter, LPCWSTR printerName);
// Asks for the capture file of an overlay capture job: 1 with the chosen file in
// *chosen (the job's own), recorded as the printer's pending capture; 0 when none.
int PromptOverlayCaptureFile(DriverInstance* instance, LPCWSTR printerName, std::u16string* chosen = nullptr);
int ClearOverlayCaptureFile(LPCWSTR printerName);
BOOL DeleteMacroCreateName(HANDLE hPrinter, LPCWSTR printerName);
// Stores the size of the overlay file in the job data; TRUE when it is not 0.
BOOL StoreMacroFileSize(DriverInstance* instance, BYTE* jobData, DWORD jobDataSize, LPCWSTR path);

// ---------------------------------------------------------------- per-DC copies
// The strings handed to a DC's DOCINFO (the output file, the journal path) live until
// the DC is deleted.
LPWSTR KeepDocumentString(HDC hdc, const std::u16string& text);
void FreeDocumentStrings(HDC hdc);
