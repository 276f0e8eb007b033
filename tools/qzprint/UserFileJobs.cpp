#include "UserFileJobs.h"

#include <commdlg.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>

#include <qz/listfilelock.h>
#include "MacroCreateName.h"
#include "ShownText.h"
#include "mdlib/SettingsBlocks.h"

namespace qz {

namespace {

std::string ErrorText(DWORD error) { return "(error " + std::to_string(error) + ")"; }

// Answers the common dialogs of one job: Save dialogs with `answer` (or Cancel), any
// other dialog with Cancel. The answer goes into the dialog's own buffer; one that
// does not fit is the platform's to refuse.
class SaveDialogAnswer {
 public:
  SaveDialogAnswer(const std::u16string& answer, bool cancel) {
    user::SetCommonDialogResponder([answer, cancel, this](user::CommonDialog kind, void* record) {
      if (kind != user::CommonDialog::Save || cancel) return false;
      auto* ofn = static_cast<OPENFILENAMEW*>(record);
      asked_ = true;
      const size_t n = std::min<size_t>(answer.size(), ofn->nMaxFile);
      std::memcpy(ofn->lpstrFile, answer.data(), n * sizeof(WCHAR));
      if (n < ofn->nMaxFile) ofn->lpstrFile[n] = 0;
      return true;
    });
  }
  ~SaveDialogAnswer() { user::SetCommonDialogResponder(nullptr); }
  SaveDialogAnswer(const SaveDialogAnswer&) = delete;
  SaveDialogAnswer& operator=(const SaveDialogAnswer&) = delete;
  bool asked() const { return asked_; }

 private:
  bool asked_ = false;
};

DocumentSettingsBlock* DocumentOf(std::vector<BYTE>& devmode) {
  return devmode.size() >= sizeof(DocumentSettingsBlock) ? reinterpret_cast<DocumentSettingsBlock*>(devmode.data())
                                                         : nullptr;
}

// The printer's stored overlay list, as bytes.
bool ReadListBytes(HANDLE printer, std::vector<BYTE>* bytes, std::string* error) {
  bytes->clear();
  DWORD type = 0, needed = 0;
  DWORD e = GetPrinterDataExW(printer, kMacroInfoKeyName, kMacroDataValueName, &type, nullptr, 0, &needed);
  if (e == ERROR_FILE_NOT_FOUND || needed == 0) return true;
  bytes->resize(needed);
  e = GetPrinterDataExW(printer, kMacroInfoKeyName, kMacroDataValueName, &type, bytes->data(), needed, &needed);
  if (e != ERROR_SUCCESS) {
    *error = "cannot read the printer's overlay list " + ErrorText(e);
    return false;
  }
  bytes->resize(std::min<size_t>(needed, bytes->size()));
  return true;
}

// The printer opened to administer it, or NULL with *error.
HANDLE OpenForAdministration(const std::u16string& printer, std::string* error) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  HANDLE h = nullptr;
  if (OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &defaults)) return h;
  const DWORD e = GetLastError();
  *error = e == ERROR_ACCESS_DENIED
               ? "access denied: only an administrator adds overlays to the printer's list " + ErrorText(e)
               : "cannot open the printer to administer it " + ErrorText(e);
  return nullptr;
}

// The title of the overlay in `entries` whose file is `path` (C:\ paths are the same
// whatever the case of their letters) under a title other than `name`; empty when none.
std::u16string OtherTitleOfFile(const std::vector<OverlayListEntry>& entries, const std::u16string& path,
                                const std::u16string& name) {
  const auto folded = [](std::u16string s) {
    CharLowerW(reinterpret_cast<LPWSTR>(s.data()));
    return s;
  };
  for (const OverlayListEntry& e : entries)
    if (folded(e.path) == folded(path) && e.title != name) return e.title.empty() ? u"(untitled)" : e.title;
  return {};
}

std::string TakenWords(const std::u16string& path, const std::u16string& other) {
  return "its file " + Narrow(path) + " is the overlay " + Quoted(Narrow(other)) +
         "'s: name the capture otherwise";
}

}  // namespace

std::string CaptureNameProblem(const std::u16string& printer, const std::u16string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr))
    return "cannot open the printer " + ErrorText(GetLastError());
  std::vector<OverlayListEntry> entries;
  const DWORD e = ReadPrinterOverlayList(h, &entries);
  ClosePrinter(h);
  if (e != ERROR_SUCCESS)
    return e == ERROR_INVALID_DATA ? "the printer's overlay list is damaged" : "cannot read the printer's overlay list " + ErrorText(e);
  const std::u16string path = OverlayCaptureFile(name);
  const std::u16string other = OtherTitleOfFile(entries, path, name);
  return other.empty() ? std::string() : TakenWords(path, other);
}

std::unique_ptr<ListFileLock> HoldOverlayList(const std::u16string& printer) {
  return std::make_unique<ListFileLock>(OverlayListLockPath(printer));
}

bool CanAdministerPrinter(const std::u16string& printer, std::string* error) {
  HANDLE h = OpenForAdministration(printer, error);
  if (h == nullptr) return false;
  ClosePrinter(h);
  return true;
}

std::u16string OverlayCaptureFile(const std::u16string& name) {
  if (name.empty() || name.size() > 64) return {};
  std::u16string file;
  // Letters and digits of every script are kept (a name's UTF-16 pairs with them);
  // ASCII punctuation, which C:\ names partly refuse, and control characters become _.
  for (char16_t c : name) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'-' || c == u'_' || c == u' ' || c >= 0xA0;
    file += plain ? c : u'_';
  }
  return u"C:\\Overlays\\" + file + u".eps";
}

JobResult CaptureOverlay(JobOptions options, const std::u16string& captureFile) {
  JobResult result;
  std::error_code ignored;
  // The overlays' folder is one of the machine root's own (owner-only, made with it).
  const std::string host = HostPath(captureFile);
  options.pages = 1;
  options.adjustDevmode = [earlier = std::move(options.adjustDevmode)](std::vector<BYTE>& devmode,
                                                                       std::string* error) {
    if (earlier && !earlier(devmode, error)) return false;
    DocumentSettingsBlock* ds = DocumentOf(devmode);
    if (ds == nullptr) {
      *error = "the printer's DEVMODE has no job settings";
      return false;
    }
    ds->iJobType = 4;  // an overlay capture
    ds->iMacroMode = 0;
    ds->iMacroID = 0;
    std::memset(ds->szMacro, 0, sizeof ds->szMacro);
    return true;
  };
  // The driver asks for the capture file, then whether to create the overlay.
  SaveDialogAnswer answer(captureFile, false);
  std::u16string refusal;
  SetMessageBoxResponder([&refusal](std::u16string_view text, std::u16string_view caption, UINT type) {
    if ((type & 0x0F) == MB_YESNO || (type & 0x0F) == MB_YESNOCANCEL) return IDYES;
    refusal = std::u16string(caption) + u": " + std::u16string(text);
    return IDOK;
  });
  result = PrintSampleDocument(options);
  SetMessageBoxResponder(nullptr);
  if (!refusal.empty()) result.error = (result.error.empty() ? "" : result.error + ": ") + Narrow(refusal);
  if (result.error.empty() && std::filesystem::file_size(host, ignored) == 0)
    result.error = "the capture job wrote nothing into " + Narrow(captureFile);
  if (!result.error.empty()) {
    std::filesystem::remove(host, ignored);
    RemovePendingCapture(options.printerName, captureFile);
    return result;
  }
  result.outputFile = host;
  return result;
}

DWORD AddOverlayToPrinter(const std::u16string& printer, const std::u16string& path, const std::u16string& name,
                          std::string* error) {
  HANDLE h = OpenForAdministration(printer, error);
  if (h == nullptr) return 0;
  // Reading the list, choosing the id and storing the list are one step: captures
  // ending at once each get an id of their own, and none is lost.
  const ListFileLock lock(OverlayListLockPath(printer));
  if (!lock.held()) {
    *error = "cannot lock the printer's overlay list " + ErrorText(lock.error());
    ClosePrinter(h);
    return 0;
  }
  std::vector<BYTE> bytes;
  std::vector<OverlayListEntry> entries;
  DWORD id = 0;
  if (ReadListBytes(h, &bytes, error)) {
    if (!ParseOverlayList(bytes.data(), bytes.size(), &entries)) {
      *error = "the printer's overlay list is damaged; it is left as it is";
    } else {
      id = FreeOverlayId(entries);
      for (const OverlayListEntry& e : entries)
        if (e.path == path) id = e.id;  // the same file keeps its number
      if (const std::u16string other = OtherTitleOfFile(entries, path, name); !other.empty()) {
        *error = TakenWords(path, other);
        id = 0;
      } else if (!AppendOverlayRecord(bytes, path, name, id, kOverlayOnThisComputer)) {
        *error = "the overlay does not fit the printer's list";
        id = 0;
      } else if (const DWORD e = SetPrinterDataExW(h, kMacroInfoKeyName, kMacroDataValueName, REG_BINARY,
                                                   bytes.data(), DWORD(bytes.size()));
                 e != ERROR_SUCCESS) {
        *error = "cannot store the printer's overlay list " + ErrorText(e);
        id = 0;
      }
    }
  }
  ClosePrinter(h);
  if (id != 0) RemovePendingCapture(printer, path);
  return id;
}

bool FindPrinterOverlay(const std::u16string& printer, const std::u16string& name, OverlayListEntry* overlay,
                        std::string* error) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) {
    *error = "cannot open the printer " + ErrorText(GetLastError());
    return false;
  }
  std::vector<OverlayListEntry> entries;
  const DWORD e = ReadPrinterOverlayList(h, &entries);
  ClosePrinter(h);
  if (e != ERROR_SUCCESS) {
    *error = e == ERROR_INVALID_DATA ? "the printer's overlay list is damaged"
                                     : "cannot read the printer's overlay list " + ErrorText(e);
    return false;
  }
  for (const OverlayListEntry& entry : entries)
    if (entry.title == name) {
      *overlay = entry;
      return true;
    }
  *error = "the printer's overlay list has no overlay " + Quoted(Narrow(name));
  return false;
}

bool SelectOverlay(std::vector<BYTE>& devmode, const std::u16string& path, DWORD id, DWORD destination) {
  DocumentSettingsBlock* ds = DocumentOf(devmode);
  if (ds == nullptr || path.empty() || path.size() >= std::size(ds->szMacro)) return false;
  std::memset(ds->szMacro, 0, sizeof ds->szMacro);
  std::memcpy(ds->szMacro, path.data(), path.size() * sizeof(WCHAR));
  ds->iMacroID = INT32(id == 0 ? 1 : id);
  ds->iMacroDest = INT32(destination);
  ds->iMacroMode = 0;
  ds->fMacroQuery = FALSE;  // chosen beforehand: nothing to confirm at print time
  return true;
}

JobResult PrintSampleToFile(JobOptions options, const std::string& file, bool cancel) {
  JobResult result;
  options.outputFile.clear();  // the file comes from the Save dialog, not the application
  // The file destination is the road's own setting, made on the job's DEVMODE as every
  // road composes it: the overlay, the watermark and the rest of the options stay.
  options.adjustDevmode = [earlier = std::move(options.adjustDevmode)](std::vector<BYTE>& devmode,
                                                                       std::string* error) {
    if (earlier && !earlier(devmode, error)) return false;
    DocumentSettingsBlock* ds = DocumentOf(devmode);
    if (ds == nullptr) {
      *error = "the printer's DEVMODE has no job settings";
      return false;
    }
    ds->iOutputDestination = 2;  // the file output
    std::memset(ds->szFileName, 0, sizeof ds->szFileName);
    return true;
  };
  SaveDialogAnswer answer(WindowsPath(file), cancel);
  result = PrintSampleDocument(options);
  if (!answer.asked() && result.error.empty()) result.error = "the driver did not ask for the file";
  if (cancel && result.error.find("error 63") != std::string::npos) result.error = "cancelled in the Save dialog";
  if (result.error.empty()) result.outputFile = file;
  return result;
}

}  // namespace qz
