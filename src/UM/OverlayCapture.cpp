// The page-overlay capture file and the overlay step at StartDoc. The capture file
// of a printer is the "MacroCreateName" value of its MacroInfo key, read and written
// through the one reader in common/.
#include <commdlg.h>
#include <qz/platform.h>
#include <qz/userfile.h>
#include <winbase.h>
#include <winspool.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "DocumentEvents.h"
#include "MacroCreateName.h"
#include "UiDll.h"
#include "mdlib/SettingsBlocks.h"

namespace {

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: overlay: " + text + u"\r\n").c_str()); }

// Capture files chosen in this process whose earlier file still stands: it is
// replaced only once the user confirms the capture at StartDoc.
std::mutex g_chosenLock;
std::set<std::u16string> g_chosenCaptures;

bool TakeChosen(const std::u16string& path, bool erase) {
  std::lock_guard<std::mutex> guard(g_chosenLock);
  auto it = g_chosenCaptures.find(path);
  if (it == g_chosenCaptures.end()) return false;
  if (erase) g_chosenCaptures.erase(it);
  return true;
}

std::u16string LoadText(HMODULE module, UINT id, int capacity) {
  std::u16string buffer(size_t(capacity), u'\0');
  const int n = module ? LoadStringW(module, id, buffer.data(), capacity) : 0;
  buffer.resize(n > 0 ? size_t(n) : 0);
  return buffer;
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

BOOL DeleteMacroCreateName(HANDLE, LPCWSTR printerName) {
  if (printerName == nullptr) return FALSE;
  const std::u16string key = qz::MacroInfoKeyPath(printerName);
  if (key.empty()) return FALSE;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return FALSE;
  const LSTATUS err = RegDeleteValueW(h, qz::kMacroCreateNameValue);
  RegCloseKey(h);
  return err == ERROR_SUCCESS;
}

int ClearOverlayCaptureFile(LPCWSTR printerName) {
  if (printerName == nullptr) return 0;
  const std::u16string key = qz::MacroInfoKeyPath(printerName);
  if (key.empty()) return 0;
  HKEY h = nullptr;
  // A printer that never had a capture has no key: nothing to clear, and none is made.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return 0;
  RegCloseKey(h);
  return qz::WriteMacroCreateName(printerName, u"") == ERROR_SUCCESS ? 1 : 0;
}

int PromptOverlayCaptureFile(DriverInstance* instance, LPCWSTR printerName, std::u16string* chosen) {
  if (printerName == nullptr) return 0;
  HMODULE language = instance ? instance->hLanguage : nullptr;
  // The filter's pairs are NUL-separated; the list ends with an empty string.
  const std::u16string filter = LoadText(language, 7356, 1024) + u'\0';
  const std::u16string title = LoadText(language, 7357, 1024);
  WCHAR file[256] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 256;
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = u"EPS";
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return 0;
  file[255] = 0;
  const std::u16string path = file;
  if (path.empty()) return 0;
  // The chosen file stays until the capture is confirmed at StartDoc. Other capture
  // jobs may choose theirs meanwhile: the job carries its own in its settings, and it
  // is one of the printer's pending captures.
  LSTATUS err = qz::WriteMacroCreateName(printerName, path);
  if (err == ERROR_SUCCESS) err = qz::AddPendingCapture(printerName, path);
  if (err != ERROR_SUCCESS) {
    // A refusal is the administrators' matter; any other failure (a full disk, a
    // registry that cannot be written) is shown in the system's words for it.
    std::u16string text = LoadText(language, 7358, 260);
    if (const std::string words = err != ERROR_ACCESS_DENIED ? qz::SystemErrorMessage(DWORD(err)) : std::string();
        !words.empty())
      text = qz::Widen(words);
    MessageBoxW(nullptr, text.c_str(), LoadText(language, 7336, 260).c_str(), MB_OK);
    SetLastError(DWORD(err));
    return 0;
  }
  if (Exists(path)) {
    std::lock_guard<std::mutex> guard(g_chosenLock);
    g_chosenCaptures.insert(path);
  }
  if (chosen) *chosen = path;
  return 1;
}

BOOL StoreMacroFileSize(DriverInstance*, BYTE* jobData, DWORD jobDataSize, LPCWSTR path) {
  if (jobData == nullptr || jobDataSize < sizeof(DocumentSettingsBlock)) return FALSE;
  auto* ds = reinterpret_cast<DocumentSettingsBlock*>(jobData);
  DWORD size = 0;
  HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD high = 0;
    const DWORD low = GetFileSize(h, &high);
    CloseHandle(h);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
      size = 0;
    } else if (high != 0 || low > 0x7FFFFFFFu) {
      Trace(u"the overlay file is too large to be sent: " + std::u16string(path));
      size = 0;
    } else {
      size = low;
    }
  }
  ds->iMacroFileSize = INT32(size);
  return size != 0;
}

int PromptMacroAtStartDoc(DriverInstance* instance, HDC hdc, HANDLE hPrinter, LPCWSTR printerName) {
  const ModelDescriptor* d = instance ? instance->pDescriptor : nullptr;
  const OverlayDescriptor* overlay = d ? d->pOverlayDescriptor : nullptr;
  DWORD size = 0;
  BYTE* job = GetJobData(hdc, &size);
  if (job == nullptr) return 1;
  if (size < sizeof(DocumentSettingsBlock) || overlay == nullptr) {
    FreeBlock(job);
    return 1;
  }
  auto* ds = reinterpret_cast<DocumentSettingsBlock*>(job);
  const SessionSettingsBlock* ss = uint64_t(instance->dwOffsetSS) + sizeof(SessionSettingsBlock) <= size
                                       ? reinterpret_cast<const SessionSettingsBlock*>(job + instance->dwOffsetSS)
                                       : nullptr;
  const INT32 finishType = ss ? ss->iJobFinishType : 0;
  HMODULE language = instance->hLanguage;
  int answer = 1;
  bool changed = false, cancel = false;
  if (ds->iMacroMode == 0 || ds->iMacroMode == 1) {
    // A capture job names its own file; other jobs go by the printer's pending capture.
    std::u16string own(ds->szMacro, ds->szMacro + 260);
    own.resize(std::char_traits<char16_t>::length(own.c_str()));
    const std::u16string name = ds->iJobType == 4 && !own.empty() ? own
                                : printerName                     ? qz::ReadMacroCreateName(printerName)
                                                                  : std::u16string();
    const bool chosenNow = !name.empty() && TakeChosen(name, false);
    if (name.empty() || (Exists(name) && !chosenNow)) {
      // A capture that has been made, or none pending, ends capture mode.
      if (ds->iMacroMode == 1) changed = true;
      ds->iMacroMode = 0;
    } else {
      bool confirmed = finishType == 2;
      if (!confirmed) {
        const std::u16string caption = LoadText(language, overlay->dwStringIds[11], 128);
        const UINT type = ((overlay->dwFlags & 1) ? MB_YESNOCANCEL : MB_YESNO) | MB_TASKMODAL;
        const int choice = MessageBoxW(nullptr, name.c_str(), caption.c_str(), type);
        confirmed = choice == IDYES;
        cancel = choice == IDCANCEL;
      }
      if (confirmed) {
        // The capture makes the file anew: the earlier one goes now that it is confirmed.
        if (TakeChosen(name, true)) DeleteFileW(name.c_str());
        std::memset(ds->szMacro, 0, sizeof ds->szMacro);
        std::memcpy(ds->szMacro, name.data(), std::min<size_t>(name.size(), 259) * sizeof(WCHAR));
        ds->iMacroMode = 1;
      } else {
        TakeChosen(name, true);
        if (overlay->dwFlags & 2) DeleteMacroCreateName(hPrinter, printerName);
        ds->iMacroMode = finishType == 1 ? 255 : 0;
      }
      changed = true;
    }
    if (!cancel && ds->iMacroMode == 0 && ds->szMacro[0] != 0 && ds->iMacroDest == 0 && ds->fMacroQuery != 0 &&
        finishType != 2) {
      const std::u16string caption = LoadText(language, overlay->dwStringIds[10], 128);
      std::u16string macro(ds->szMacro, ds->szMacro + 260);
      macro.resize(std::char_traits<char16_t>::length(macro.c_str()));
      if (MessageBoxW(nullptr, macro.c_str(), caption.c_str(), MB_YESNO | MB_TASKMODAL) != IDYES) {
        std::memset(ds->szMacro, 0, sizeof ds->szMacro);
        ds->iMacroID = 0;
        changed = true;
      }
    }
  }
  if (ds->szMacro[0] != 0 && ds->iMacroDest == 0) {
    ds->szMacro[259] = 0;
    if (StoreMacroFileSize(instance, job, size, ds->szMacro)) changed = true;
  } else if (ds->szMacro[0] == 0 && (ds->iMacroFileSize != 0 || (ds->iMacroID != 0 && ds->iMacroMode == 0))) {
    // A size or an overlay's id with no overlay named (a DEVMODE kept from an earlier
    // overlay, or made by hand) sets up no form and plays no overlay: none is sent,
    // rather than the job failing on a file of no name.
    ds->iMacroFileSize = 0;
    if (ds->iMacroMode == 0) ds->iMacroID = 0;
    changed = true;
  }
  if (changed) answer = PutJobData(hdc, job, size, true) ? 1 : -1;
  if (cancel) answer = -1;
  FreeBlock(job);
  return answer;
}

int HandleMacroDocumentEvent(HDC hdc, int event, DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName,
                             ULONG, PVOID) {
  const ModelDescriptor* d = instance ? instance->pDescriptor : nullptr;
  if (d == nullptr || d->pOverlayDescriptor == nullptr) return 0;
  switch (event & 0xFFFF) {
    case DOCUMENTEVENT_CREATEDCPRE: return 1;
    case DOCUMENTEVENT_STARTDOCPRE: return PromptMacroAtStartDoc(instance, hdc, hPrinter, printerName);
  }
  return 0;
}
