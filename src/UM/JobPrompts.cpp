// The job options settled when a job really starts: at StartDoc the job data of the
// DC is read, the prompts its settings call for are run (overlay capture file,
// document number, department code, EPS file), the user name, start time and
// submission id are stamped, the job monitor is started and the job data is written
// back. The ResetDC copy of those values and the instance's job-prompt hook live here
// too.
#include <commdlg.h>
#include <qz/platform.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DocumentEvents.h"
#include "PrCfgBindings.h"
#include "UiDll.h"
#include "mdlib/SettingsBlocks.h"

namespace {

// Exports of the two DLLs, stdcall, as they declare them.
typedef int(WINAPI* PFN_GetSubmissionID)(char* buffer, int size);
typedef int(WINAPI* PFN_ValidateDIN)(char* din);
typedef int(WINAPI* PFN_IsValidDeptCode)(unsigned char* printerName, unsigned char* code, int version,
                                         unsigned char* community, unsigned char* user, unsigned char* password);

constexpr size_t kSubmissionIdBuffer = 128;
constexpr size_t kPromptBuffer = 256;
constexpr size_t kEpsNameChars = 256;

std::u16string LanguageString(const DriverInstance* instance, UINT id) {
  WCHAR buffer[260] = {};
  HMODULE language = instance ? instance->hLanguage : nullptr;
  if (language && LoadStringW(language, id, buffer, 260) > 0) return buffer;
  return {};
}

std::u16string Bounded(const WCHAR* field, size_t chars) {
  size_t n = 0;
  while (n < chars && field[n] != 0) ++n;
  return std::u16string(field, n);
}

// Wide text in a code page, cut after the last whole character that leaves room for
// a NUL in `bytes` (the conversion itself fails rather than cut a text too long).
std::string Narrow(const std::u16string& text, UINT codePage, size_t bytes) {
  if (text.empty() || bytes < 2) return {};
  auto measure = [&](size_t chars) {
    return WideCharToMultiByte(codePage, 0, text.data(), int(chars), nullptr, 0, nullptr, nullptr);
  };
  size_t chars = text.size();
  while (chars > 0 && size_t(std::max(measure(chars), 0)) > bytes - 1) --chars;
  if (chars == 0) return {};
  std::string out(bytes, '\0');
  const int n =
      WideCharToMultiByte(codePage, 0, text.data(), int(chars), out.data(), int(bytes - 1), nullptr, nullptr);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

// The low bytes of the first five characters of a five-character code kept as
// UTF-16 in a byte field (document number, department code), up to the first NUL.
std::string FiveCharacterCode(const BYTE* field) {
  std::string out;
  for (size_t i = 0; i < 5; ++i) {
    const char16_t c = char16_t(field[2 * i] | (field[2 * i + 1] << 8));
    if (c == 0) break;
    out += char(c & 0xFF);
  }
  return out;
}

// A single-byte text into a byte field: cut to leave room for its NUL, rest zeroed.
void StoreText(BYTE* field, size_t capacity, const std::string& text) {
  std::memset(field, 0, capacity);
  std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

// The text a prompt left in its buffer, never reading past the buffer.
std::string BufferText(const char* buffer, size_t capacity) { return std::string(buffer, strnlen(buffer, capacity)); }

void ShowError(const DriverInstance* instance, const std::u16string& caption, UINT textId) {
  MessageBoxW(nullptr, LanguageString(instance, textId).c_str(), caption.c_str(), MB_OK);
}

// The job data of a DC: its size with escape 15002, its bytes with escape 15000.
struct JobData {
  enum class Read { Ok, NoSize, NotRead };
  Read state = Read::NotRead;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  JobData() = default;
  JobData(const JobData&) = delete;
  JobData& operator=(const JobData&) = delete;
  ~JobData() { FreeBlock(bytes); }

  void ReadFrom(HDC hdc) {
    DWORD cell = 0;
    const int answer =
        ExtEscape(hdc, ESC_UI_GET_JOB_DATA_SIZE, 0, nullptr, sizeof cell, reinterpret_cast<LPSTR>(&cell));
    if (answer <= 0 || answer > (1 << 24)) {
      state = Read::NoSize;
      return;
    }
    bytes = AllocZeroed(SIZE_T(answer));
    if (bytes == nullptr) {
      state = Read::NoSize;
      return;
    }
    if (ExtEscape(hdc, ESC_UI_GET_JOB_DATA, 0, nullptr, answer, reinterpret_cast<LPSTR>(bytes)) <= 0) {
      FreeBlock(bytes);
      bytes = nullptr;
      state = Read::NotRead;
      return;
    }
    size = DWORD(answer);
    state = Read::Ok;
  }
  // The three blocks, NULL when the job data is too short for the instance's layout.
  DocumentSettingsBlock* Document() const {
    return size >= sizeof(DocumentSettingsBlock) ? reinterpret_cast<DocumentSettingsBlock*>(bytes) : nullptr;
  }
  PrinterSettingsBlock* Printer(const DriverInstance* instance) const {
    if (uint64_t(instance->dwOffsetPS) + sizeof(PrinterSettingsBlock) > size) return nullptr;
    return reinterpret_cast<PrinterSettingsBlock*>(bytes + instance->dwOffsetPS);
  }
  SessionSettingsBlock* Session(const DriverInstance* instance) const {
    if (uint64_t(instance->dwOffsetSS) + sizeof(SessionSettingsBlock) > size) return nullptr;
    return reinterpret_cast<SessionSettingsBlock*>(bytes + instance->dwOffsetSS);
  }
  void WriteBack(HDC hdc) const { PutJobData(hdc, bytes, size, false); }
};

// The submission id from the device-configuration DLL: true with its text.
bool FetchSubmissionId(const DriverInstance* instance, char (&id)[kSubmissionIdBuffer]) {
  DriverDllUse cfg(1);
  auto get = cfg.Bind<PFN_GetSubmissionID>("?GetSubmissionID@@YGHPADH@Z");
  if (get == nullptr) {
    ShowUnexpectedError(instance, nullptr);
    return false;
  }
  const bool ok = get(id, int(sizeof id)) != 0;
  id[sizeof id - 1] = 0;
  return ok;
}

// The document number of a private job: false when the user gave up.
bool PromptDocumentNumber(const DriverInstance* instance, const std::u16string& caption, DocumentSettingsBlock* ds) {
  const std::string din = FiveCharacterCode(ds->szDIN);
  StoreText(ds->szTempDIN, sizeof ds->szTempDIN, din);
  DriverDllUse prcfg(2);
  auto validate = prcfg.Bind<PFN_ValidateDIN>("_ValidateDIN@4");
  if (validate == nullptr) {
    ShowError(instance, caption, 7339);
    return true;
  }
  if (din.size() == 5) return true;
  char buffer[kPromptBuffer] = {};
  std::memcpy(buffer, din.data(), din.size());
  if (validate(buffer) == 0) return false;
  StoreText(ds->szTempDIN, sizeof ds->szTempDIN, BufferText(buffer, sizeof buffer));
  return true;
}

// The department code checked with the device: false when the user gave up.
bool CheckDepartmentCode(const DriverInstance* instance, const std::u16string& caption, HANDLE hPrinter,
                         DocumentSettingsBlock* ds, const PrinterSettingsBlock* ps) {
  const std::string code = FiveCharacterCode(ds->szAccessCode);
  StoreText(ds->szTempAccCode, sizeof ds->szTempAccCode, code);
  const std::u16string deviceName = Bounded(ds->dmDeviceName, 32);
  DriverDllUse prcfg(2);
  if (!prcfg.loaded()) {
    ShowError(instance, deviceName, 7339);
    return true;
  }
  auto check = prcfg.Bind<PFN_IsValidDeptCode>("IsValidDeptCode");
  if (check == nullptr) {
    ShowError(instance, caption, 7339);
    return true;
  }
  char printer[kPromptBuffer] = {};
  if (!GetDeviceAddressText(instance, printer, hPrinter)) {
    const std::string name = Narrow(deviceName, CP_OEMCP, 255);
    std::memset(printer, 0, sizeof printer);
    std::memcpy(printer, name.data(), name.size());
  }
  printer[sizeof printer - 1] = 0;
  std::vector<WCHAR> community(sizeof ps->szCommunityName / sizeof(WCHAR));
  std::memcpy(community.data(), ps->szCommunityName, community.size() * sizeof(WCHAR));
  std::string communityText = Narrow(Bounded(community.data(), community.size()), CP_OEMCP, 64);
  int version = 1;
  std::string user, password;
  if (ps->iSNMPVersion != 0) {
    version = 3;
    user = Narrow(Bounded(ps->szUserId, 66), CP_OEMCP, 64);
    password = Narrow(Bounded(ps->szPassword, 66), CP_OEMCP, 64);
  }
  char buffer[kPromptBuffer] = {};
  std::memcpy(buffer, code.data(), code.size());
  const int answer = check(reinterpret_cast<unsigned char*>(printer), reinterpret_cast<unsigned char*>(buffer),
                           version, reinterpret_cast<unsigned char*>(communityText.data()),
                           reinterpret_cast<unsigned char*>(user.data()),
                           reinterpret_cast<unsigned char*>(password.data()));
  volatile char* p = password.data();
  for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
  if (answer == 0) return false;
  StoreText(ds->szTempAccCode, sizeof ds->szTempAccCode, BufferText(buffer, sizeof buffer));
  return true;
}

// The EPS file of a print to an EPS file: false when the user cancelled.
bool PromptEpsFileName(DocumentSettingsBlock* ds) {
  static const char16_t kFilter[] =
      u"EPS Files (*.eps)\0*.eps\0Printer Files (*.prn)\0*.prn\0AllFiles (*.*)\0*.*\0";
  WCHAR file[kEpsNameChars] = u"Output.eps";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = kEpsNameChars;
  ofn.lpstrTitle = u"Print To EPS Files";
  ofn.lpstrDefExt = u"eps";
  ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return false;
  const std::u16string chosen = Bounded(file, kEpsNameChars);
  std::memset(ds->szFileName, 0, sizeof ds->szFileName);
  std::memcpy(ds->szFileName, chosen.data(), std::min<size_t>(chosen.size(), 259) * sizeof(WCHAR));
  return true;
}

// The network user name, kept in szUID as single-byte text.
void StampUserName(DocumentSettingsBlock* ds) {
  GetNetworkUserName(ds);
  const std::string name = Narrow(Bounded(ds->szUID, 260), CP_ACP, 200);
  StoreText(reinterpret_cast<BYTE*>(ds->szUID), 200, name);
  std::memset(reinterpret_cast<BYTE*>(ds->szUID) + 200, 0, sizeof ds->szUID - 200);
}

int Cancel() {
  SetLastError(ERROR_PRINT_CANCELLED);
  return -1;
}

}  // namespace

int PromptJobOptions(HDC hdc, DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName, int, int, ULONG,
                     PVOID, ULONG, PVOID) {
  const std::u16string caption = LanguageString(instance, 7336);
  char submissionId[kSubmissionIdBuffer] = {};
  const bool haveSubmissionId = FetchSubmissionId(instance, submissionId);

  JobData job;
  job.ReadFrom(hdc);
  if (job.state == JobData::Read::NoSize) return Cancel();
  if (job.state == JobData::Read::NotRead) return 1;
  DocumentSettingsBlock* ds = job.Document();
  PrinterSettingsBlock* ps = instance ? job.Printer(instance) : nullptr;
  SessionSettingsBlock* ss = instance ? job.Session(instance) : nullptr;
  // Job data that does not hold the instance's blocks cannot be prompted for.
  if (ds == nullptr || ps == nullptr || ss == nullptr) return Cancel();

  if (ss->iJobFinishType == 2) {
    job.WriteBack(hdc);
    return 1;
  }

  PrinterInfo2 info(hPrinter);
  if (info.noMemory()) return Cancel();
  if (info.get() == nullptr) {
    ShowError(instance, caption, 7353);
    return -1;
  }
  const bool remote = info.get()->pServerName != nullptr && info.get()->pServerName[0] != 0;
  const std::u16string printer = info.get()->pPrinterName ? Bounded(info.get()->pPrinterName, 260) : u"";

  if (ds->iJobType == 4 && remote) {
    ShowError(instance, Bounded(ds->dmDeviceName, 32), 7354);
    return -1;
  }
  if (ds->iJobType == 4) {
    std::memset(ds->szMacro, 0, sizeof ds->szMacro);
    std::u16string chosen;
    if (PromptOverlayCaptureFile(instance, printer.c_str(), &chosen) == 0) return -1;
    std::memcpy(ds->szMacro, chosen.data(), std::min<size_t>(chosen.size(), 259) * sizeof(WCHAR));
    ds->fMacroQuery = 0;
    job.WriteBack(hdc);
  } else if (!remote) {
    ClearOverlayCaptureFile(printer.c_str());
  }

  if (ds->iJobType == 2 && ds->iEncryptONOFF == 0) {
    if (!PromptDocumentNumber(instance, caption, ds)) return -1;
    job.WriteBack(hdc);
  }
  if (ds->iJobType != 5 && ps->iUseBiDirectional == 1) {
    if (!CheckDepartmentCode(instance, caption, hPrinter, ds, ps)) return -1;
    job.WriteBack(hdc);
  }
  if (ds->iOutputDestination == 1) {
    if (!PromptEpsFileName(ds)) return Cancel();
    job.WriteBack(hdc);
  }
  if (ss->iJobFinishType == 2) {
    job.WriteBack(hdc);
    return 1;
  }

  StampUserName(ds);
  ds->szPrintTime = INT32(std::time(nullptr));
  if (haveSubmissionId) StoreText(ds->szSubmissionID, sizeof ds->szSubmissionID, BufferText(submissionId, 128));
  SetJobMonitorPrinter(printerName);
  SetSnmpParameters(instance, ps, ss);
  StartJobMonitor(ds, instance);
  job.WriteBack(hdc);
  return 1;
}

int CopyJobDataOnResetDC(DriverInstance* instance, HANDLE, HDC hdc, int event, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                         PVOID pvOut) {
  if ((event & 0xFFFF) != DOCUMENTEVENT_RESETDCPRE) return 0;
  JobData job;
  job.ReadFrom(hdc);
  const DocumentSettingsBlock* from = job.state == JobData::Read::Ok && job.size > 1 ? job.Document() : nullptr;
  const PrinterSettingsBlock* ps = from && instance ? job.Printer(instance) : nullptr;
  if (from == nullptr || pvOut == nullptr || pvIn == nullptr || cbIn < sizeof(PDEVMODEW) ||
      cbOut < sizeof(PDEVMODEW))
    return 1;
  DEVMODEW* newDm = *static_cast<PDEVMODEW*>(pvOut);
  const DEVMODEW* oldDm = *static_cast<PDEVMODEW*>(pvIn);
  // Only whole DEVMODEs of this driver take the copy.
  auto whole = [instance](const DEVMODEW* dm) {
    return dm != nullptr && IsThisDriverDevmode(instance, dm) &&
           size_t(dm->dmSize) + dm->dmDriverExtra >= sizeof(DocumentSettingsBlock);
  };
  if (!whole(newDm)) return 1;
  auto* to = reinterpret_cast<DocumentSettingsBlock*>(newDm);
  if (whole(oldDm) && oldDm != newDm)
    std::memcpy(to->szFileName, reinterpret_cast<const DocumentSettingsBlock*>(oldDm)->szFileName,
                sizeof to->szFileName);
  to->szPrintTime = from->szPrintTime;
  std::memcpy(to->szUID, from->szUID, sizeof to->szUID);
  std::memcpy(to->szSubmissionID, from->szSubmissionID, sizeof to->szSubmissionID);
  std::memcpy(to->szTempDIN, from->szTempDIN, sizeof to->szTempDIN);
  if (ps && ps->iUseBiDirectional == 1) std::memcpy(to->szTempAccCode, from->szTempAccCode, sizeof to->szTempAccCode);
  return 1;
}

LONG WINAPI DefaultJobPromptHook(DriverInstance*, void*, void*, void*, LONG, void*) { return 0; }
