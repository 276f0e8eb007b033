// The module QZ2Cfg (the device-configuration DLL): its exports.
#include <qz/com.h>
#include <qz/exports.h>
#include <qz/platform.h>
#include <ole2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceCfg.h"
#include "ModuleInfo.h"

namespace {

const ModuleInfoRecord kModuleInfo = {"Module: QZ2Cfg", "Version: 1.0", {nullptr, nullptr, nullptr, nullptr, nullptr},
                                      nullptr};

constexpr UINT_PTR kRetrievalTimer = 3456;
constexpr int kRetrievalDialog = 8000;

// The dialog shown while the installed options are read: the work is done on the
// first tick of its timer, so the dialog is up before the server is asked, and the
// user can cancel until then.
struct RetrievalDialog {
  devcfg::DispatchDriver driver;
  HANDLE printer = nullptr;
  UINT_PTR timer = 0;
  // Set on the first timer tick; a later tick then only stops the timer.
  int done = 0;
  DeviceCfgBlock* block = nullptr;
};

// The RetrievalDialog arrives as the parameter of WM_INITDIALOG and is kept in DWLP_USER. Messages
// sent before that find a null d, hence the tests for it. The value given to EndDialog is what
// GetRZ3DeviceCfg turns into its result.
INT_PTR CALLBACK RetrievalProc(HWND h, UINT message, WPARAM w, LPARAM l) {
  auto* d = reinterpret_cast<RetrievalDialog*>(GetWindowLongPtrW(h, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(h, DWLP_USER, l);
      reinterpret_cast<RetrievalDialog*>(l)->timer = SetTimer(h, kRetrievalTimer, 1000, nullptr);
      return TRUE;
    case WM_TIMER: {
      if (w != kRetrievalTimer || d == nullptr) return FALSE;
      if (d->done) {
        KillTimer(h, kRetrievalTimer);
        return TRUE;
      }
      // Set before the server is asked, because COM calls can dispatch window messages while they
      // wait, and another tick would otherwise start a second retrieval.
      d->done = 1;
      const bool ok = devcfg::ConnectServer(devcfg::kDeviceCfgObject, d->driver) &&
                      devcfg::InitPrinter(*d->block, d->printer, d->driver);
      if (!ok) OutputDebugStringA("CKwxRetrievalDlg::InitPrinter() returned generic error");
      EndDialog(h, ok ? IDOK : IDCANCEL);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(w) == IDCANCEL) {
        EndDialog(h, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      if (d) {
        KillTimer(h, kRetrievalTimer);
        d->driver.Release();
      }
      return FALSE;
  }
  return FALSE;
}

HINSTANCE ModuleInstance() {
  // An address inside this code picks out this module rather than the executable; the dialog
  // template is looked up in the module returned.
  static HMODULE self = qz::ModuleFromAddress(reinterpret_cast<const void*>(&ModuleInstance));
  return self;
}

}  // namespace

extern "C" {

const ModuleInfoRecord* CfgModuleInfo() { return &kModuleInfo; }

// Returns 1 with a new UUID as text, or 0 with the buffer untouched. The whole text takes 36
// characters and a terminator; a size of 10 yields the first 9 characters.
int WINAPI GetSubmissionID(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  UUID uuid;
  if (UuidCreate(&uuid) != RPC_S_OK) return 0;
  unsigned char* text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK || !text) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  // strncpy adds no terminator when it cuts the text, so the last byte is left out of the copy and
  // keeps its zero.
  strncpy(buffer, reinterpret_cast<char*>(text), static_cast<size_t>(size) - 1);
  RpcStringFreeA(&text);
  return 1;
}

// Expects PRINTER,SUBMISSIONID as the argument text and reads at most 259 characters of it. The
// window, instance and show flag are not used.
void WINAPI KwxMonitorJobA(HWND, HINSTANCE, char* commandLine, int) {
  std::string text = commandLine ? std::string(commandLine, strnlen(commandLine, 259)) : std::string();
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept: "P1," gives "P1" and "", and an empty text gives one empty part.
  // parts[0] therefore exists for the message below.
  for (;;) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A second comma makes a third part and is refused, so neither the printer name nor the
  // identifier can hold a comma.
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
    char message[600];
    snprintf(message, sizeof(message), "Printer name = %s , SubmissionId = %s", parts[0].c_str(),
             parts.size() > 1 ? parts[1].c_str() : "");
    MessageBoxA(nullptr, message, nullptr, MB_OK);
    return;
  }
  devcfg::MonitorJob(parts[0], parts[1]);
}

// Returns 1 only when the dialog ended with IDOK; a cancel, a failed retrieval and a dialog that
// could not be created all give 0.
int WINAPI GetRZ3DeviceCfg(DeviceCfgBlock* block, HANDLE printer) {
  if (!block) return 0;
  // The server registers itself when started so; it is not waited for.
  std::u16string folder = devcfg::PrepareDriverDirectory();
  std::u16string server = folder + u"qa7misvr.exe";
  // The quotes keep a path with spaces together as one word. The string is a local one because
  // CreateProcessW may write to its command line.
  std::u16string command = u"\"" + server + u"\" /regserver";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(server.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                     &process)) {
    // Closing the handles does not end the process, which runs on by itself. If it could not be
    // started, the retrieval is tried all the same.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  RetrievalDialog dialog;
  dialog.printer = printer;
  dialog.block = block;
  const INT_PTR result = DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(kRetrievalDialog), GetActiveWindow(),
                                         RetrievalProc, reinterpret_cast<LPARAM>(&dialog));
  dialog.driver.Release();
  return result == IDOK ? 1 : 0;
}

void WINAPI RegisterObject(HWND, HINSTANCE, char*, int) {
  qz::RegisterAutomationServer(u"rz3mi.dll");
  qz::RegisterAutomationServer(u"qa7misvr.exe");
}

}  // extern "C"

// Callers look the entries up by these exact decorated strings. The number after the last @ in the
// plain names is the bytes of arguments: 16 for four of 4 bytes, 8 for two. A changed signature
// needs a changed name.
QZ_BEGIN_EXPORTS
  QZ_EXPORT("ModuleInfo", CfgModuleInfo),
  QZ_EXPORT("?GetSubmissionID@@YGHPADH@Z", GetSubmissionID),
  QZ_EXPORT("_KwxMonitorJobA@16", KwxMonitorJobA),
  QZ_EXPORT("_GetRZ3DeviceCfg@8", GetRZ3DeviceCfg),
  QZ_EXPORT("?RegisterObject@@YGXPAUHWND__@@PAUHINSTANCE__@@PADH@Z", RegisterObject),
QZ_END_EXPORTS
