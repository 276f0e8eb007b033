// The module QZ2PrCfg (the prompts DLL): the job-option prompts and the device
// services.
#include <qz/exports.h>
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceServices.h"
#include "JobDebugFiles.h"
#include "JobPrompts.h"
#include "KitClient.h"
#include "ModuleInfo.h"
#include "PromptDialog.h"
#include "PromptRules.h"
#include "TabPrompts.h"

namespace {

std::string Text(const void* p) { return p ? std::string(static_cast<const char*>(p)) : std::string(); }

// Copies into a caller's buffer of `size` bytes, always terminated.
void CopyOut(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

const ModuleInfoRecord kModuleInfo = {"Module: QZ2PrCfg", "Version: 1.0", {nullptr, nullptr, nullptr, nullptr, nullptr},
                                      nullptr};

}  // namespace

extern "C" {

const ModuleInfoRecord* PrCfgModuleInfo() { return &kModuleInfo; }

// The department code, asked again (in/out, a buffer of at least 256 bytes).
int WINAPI ValidateDepartmentCode(char* code) {
  if (!code) return 0;
  std::string text(code, strnlen(code, 255));
  if (!prcfg::PromptDepartmentCode(text)) return 0;
  CopyOut(code, 256, text);
  return 1;
}

int WINAPI IsValidDeptCode(unsigned char* printerName, unsigned char* code, int version, unsigned char* community,
                           unsigned char* user, unsigned char* password) {
  if (!code) return 1;
  prcfg::SetDepartmentCodePrompt(&ValidateDepartmentCode);
  return prcfg::IsValidDeptCode(Text(printerName), reinterpret_cast<char*>(code),
                                {version, Text(community), Text(user), Text(password)});
}

unsigned char WINAPI GetIDfromFile(const char* path, char* user, char* password) {
  std::string u, p;
  if (!path || !prcfg::ReadSnmpIdFile(path, u, p)) return 0;
  CopyOut(user, prcfg::kMaxIdFile, u);
  CopyOut(password, prcfg::kMaxIdFile, p);
  std::fill(p.begin(), p.end(), '\0');
  return 1;
}

unsigned char WINAPI SetSNMPParams(DWORD version, const char* printerName, const char* community, const char* user,
                                   const char* password) {
  return prcfg::SetSnmpParams(version, Text(printerName), Text(community), Text(user), Text(password)) ? 1 : 0;
}

// The document number of a private job (in/out, a buffer of at least 256 bytes).
int WINAPI ValidateDIN(char* din) {
  if (!din) return 0;
  std::string text(din, strnlen(din, 255));
  if (!prcfg::PromptDocumentNumber(text, true)) return 0;
  CopyOut(din, 256, text);
  return 1;
}

// The same with an empty field; the 256-byte answer comes from the process heap and
// the module offers nothing to release it (HeapFree does).
int WINAPI ValidateDIN1(char** din) {
  if (!din) return 0;
  std::string text;
  if (!prcfg::PromptDocumentNumber(text, false)) return 0;
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 256));
  if (!copy) return 0;
  CopyOut(copy, 256, text);
  *din = copy;
  return 1;
}

// The pass phrase of a secure job (out, at least 9 bytes): 1 accepted, -1 cancelled.
int WINAPI ValidatePassphrase(char* passphrase) {
  std::string text;
  if (!prcfg::PromptPassphrase(text)) return -1;
  if (!text.empty() && passphrase) CopyOut(passphrase, 9, text);
  prcfg::Scrub(text);
  return 1;
}

int WINAPI GetInserterPaperSelected(int* size, int* inverted, int initialSize, int initialInverted) {
  int chosenSize = 0, chosenInverted = 0;
  if (!prcfg::PromptInserterPaper(initialSize, initialInverted, chosenSize, chosenInverted)) return 0;
  if (size) *size = chosenSize;
  if (inverted) *inverted = chosenInverted;
  return 1;
}

// The scheduled time: the display text (at least 512 bytes) and the PJL time stamp
// (at least 16 bytes) of the chosen moment, or of the current one after Cancel.
int WINAPI ScheduleDateTime(char* display, char* stamp, int mode) {
  prcfg::LocalMoment chosen;
  bool confirmed = prcfg::PromptScheduledTime(mode, chosen);
  if (!confirmed) chosen = prcfg::CurrentLocalMoment();
  CopyOut(display, 512, prcfg::DisplayText(chosen));
  CopyOut(stamp, 16, prcfg::PjlTimeStamp(chosen));
  return confirmed ? 1 : 0;
}

// The same with the compact text "YYYYMMDD HHMM" (14 bytes) in place of the stamp.
int WINAPI ScheduleDateTime16(char* display, char* compact) {
  prcfg::LocalMoment chosen;
  bool confirmed = prcfg::PromptScheduledTime(2, chosen);
  if (!confirmed) chosen = prcfg::CurrentLocalMoment();
  CopyOut(display, 512, prcfg::DisplayText(chosen));
  CopyOut(compact, 14, prcfg::CompactText(chosen));
  return confirmed ? 1 : 0;
}

// The device-folder login. No size comes with the two outputs: each receives at most
// 255 characters and its NUL, more than any request the device takes can carry.
int FolderLogin(char* userOut, char* passwordOut, const char* printerName, int folder, bool unknownDeviceGoesOn) {
  std::string user, password;
  int result = 0;
  switch (prcfg::PromptFolderLogin(Text(printerName), folder, user, password)) {
    case prcfg::FolderLoginAnswer::NoDevice: result = unknownDeviceGoesOn ? 1 : 0; break;
    case prcfg::FolderLoginAnswer::Cancelled: result = 0; break;
    case prcfg::FolderLoginAnswer::LoggedIn:
      CopyOut(userOut, 256, user);
      CopyOut(passwordOut, 256, password);
      result = 1;
      break;
  }
  prcfg::Scrub(user);
  prcfg::Scrub(password);
  return result;
}

int WINAPI IsVettamoUser(char* user, char* password, const char* printerName, void*, int folder) {
  return FolderLogin(user, password, printerName, folder, true);
}

int WINAPI IsVettamoUser16(char* user, char* password, const char* printerName, void*, int* folder) {
  return FolderLogin(user, password, printerName, folder ? *folder : 0, false);
}

// Tab printing: the stock, the cassette and the image shift (modes 1-3), or where
// the tab sheets go, page by page. The page list out takes at most 511 characters
// and its NUL (the caller's buffer holds 512 bytes); the image-shift text at most 39
// and its NUL (at least 40 bytes). Always 1.
int WINAPI TabPrinting(DWORD mode, char* pageListOut, int* stockIndex, int* cassetteIndex, char* shiftText,
                       char* pageListIn, char* printerName, int version, char* community, char* user,
                       char* password) {
  prcfg::TabRequest request;
  request.mode = mode;
  request.stockIndex = stockIndex ? *stockIndex : 0;
  request.cassetteIndex = cassetteIndex ? *cassetteIndex : 0;
  if (shiftText) request.shiftText.assign(shiftText, strnlen(shiftText, 39));
  if (pageListIn) request.pageListIn.assign(pageListIn, strnlen(pageListIn, 2047));
  prcfg::SnmpCredentials credentials{version, Text(community), Text(user), Text(password)};
  prcfg::TabStockTable table = prcfg::ReadTabStockTable(Text(printerName), credentials);
  prcfg::Scrub(credentials.password);
  prcfg::RunTabPrompt(request, table);
  if (request.pageListWritten) CopyOut(pageListOut, 512, request.pageListOut);
  CopyOut(shiftText, 40, request.shiftText);
  if (stockIndex) *stockIndex = request.stockIndex;
  if (cassetteIndex) *cassetteIndex = request.cassetteIndex;
  return 1;
}

int WINAPI CheckJobType(const char* text) { return prcfg::IsPrivateJobText(text) ? 1 : 0; }

// The stamp is at most "T" and 20 digits; the caller's buffer holds at least 16 bytes.
int WINAPI GetCurrentTimePJL(char* stamp) {
  CopyOut(stamp, 16, prcfg::PjlTimeStamp(prcfg::CurrentLocalMoment()));
  return 1;
}

int WINAPI GetCurrentTimeS(char* text) {
  CopyOut(text, 512, prcfg::DisplayText(prcfg::CurrentLocalMoment()));
  return 1;
}

DWORD WINAPI GetShortPathNameFromDll(const char* longPath, char* shortPath) {
  return GetShortPathNameA(longPath, shortPath, MAX_PATH);
}

// Reads the information of one fixed printer, as the document-settings start-up has
// always done; nothing of it is handed back.
int WINAPI InitDocSticky(void*) {
  std::u16string name = u"QUMBERA q-LAMBRA340-460 QZ-PCL6";
  HANDLE printer = nullptr;
  OpenPrinterW(name.data(), &printer, nullptr);
  DWORD needed = 0;
  if (printer) GetPrinterW(printer, 2, nullptr, 0, &needed);
  int result = 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, needed ? needed : 1);
  void* info = block ? GlobalLock(block) : nullptr;
  if (!info) {
    result = 0;
  } else {
    if (printer && needed) GetPrinterW(printer, 2, static_cast<LPBYTE>(info), needed, &needed);
    GlobalUnlock(block);
  }
  if (block) GlobalFree(block);
  if (printer) ClosePrinter(printer);
  return result;
}

// Splits a job at the line after "@PJL ENTER LANGUAGE" into its PJL header and its
// page-description part. The two parts come from the process heap; the module offers
// nothing to release them (HeapFree does). Only when the machine's debug setting asks
// are both parts also written to "c:\PJL.txt" and "c:\PDL.txt", for their owner only
// and without the PJL lines that carry a pass phrase or PIN.
int WINAPI ExtractPJL_PDL(char* job, char** pjlPart, char** pdlPart) {
  if (!job || !pjlPart || !pdlPart) return 0;
  static const char kMarker[] = "@PJL ENTER LANGUAGE";
  char* marker = std::strstr(job, kMarker);
  if (!marker) {
    int printed = std::printf("%s not found\n", kMarker);
    std::fflush(stdout);
    return printed;
  }
  // The marker's line ends the PJL part; without a line feed the whole text is PJL.
  char* lineFeed = std::strchr(marker + 1, '\n');
  const char* pdl = "";
  if (lineFeed) {
    *lineFeed = '\0';
    pdl = lineFeed + 1;
  }
  size_t pjlLength = std::strlen(job), pdlLength = std::strlen(pdl);
  char* pjlCopy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, pjlLength + 1));
  char* pdlCopy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, pdlLength + 1));
  if (!pjlCopy || !pdlCopy) {
    if (pjlCopy) HeapFree(GetProcessHeap(), 0, pjlCopy);
    if (pdlCopy) HeapFree(GetProcessHeap(), 0, pdlCopy);
    return 0;
  }
  std::memcpy(pjlCopy, job, pjlLength + 1);
  std::memcpy(pdlCopy, pdl, pdlLength + 1);
  *pjlPart = pjlCopy;
  *pdlPart = pdlCopy;
  if (!prcfg::JobDebugFilesWanted()) return 0;
  return prcfg::WriteJobDebugFiles(pjlCopy, pdlCopy) ? 0 : -1;
}

int WINAPI LoadZRKT() { return prcfg::LoadKit(); }
BOOL WINAPI UnLoadZRKT() { return prcfg::UnloadKit(); }
int WINAPI InitializeZRKTSession() { return prcfg::InitializeKitSession(); }
int WINAPI DestroyZRKTSession() { return prcfg::DestroyKitSession(); }

int WINAPI EncryptThunk(int keyMode, int algorithm, int keyBits, const char* passphrase, const BYTE* data,
                        DWORD dataLength, BYTE* cipher, DWORD* cipherLength, BYTE* header, DWORD* headerLength) {
  return prcfg::EncryptThroughKit(keyMode, algorithm, keyBits, passphrase, data, dataLength, cipher, cipherLength,
                                  header, headerLength);
}

}  // extern "C"

QZ_BEGIN_EXPORTS
  QZ_EXPORT("ModuleInfo", PrCfgModuleInfo),
  QZ_EXPORT_ORDINAL("?IsValidDeptCode@@YGHPAE0H000@Z", 1, IsValidDeptCode),
  QZ_EXPORT_ORDINAL("?TabPrinting@@YGHKPADPAH1000H000@Z", 2, TabPrinting),
  QZ_EXPORT_ORDINAL("IsValidDeptCode", 3, IsValidDeptCode),
  QZ_EXPORT_ORDINAL("TabPrinting", 4, TabPrinting),
  QZ_EXPORT_ORDINAL("_CheckJobType@4", 5, CheckJobType),
  QZ_EXPORT_ORDINAL("_DestroyZRKTSession@0", 6, DestroyZRKTSession),
  QZ_EXPORT_ORDINAL("_EncryptThunk@40", 7, EncryptThunk),
  QZ_EXPORT_ORDINAL("_ExtractPJL_PDL@12", 8, ExtractPJL_PDL),
  QZ_EXPORT_ORDINAL("_GetCurrentTimePJL@4", 9, GetCurrentTimePJL),
  QZ_EXPORT_ORDINAL("_GetCurrentTimeS@4", 10, GetCurrentTimeS),
  QZ_EXPORT_ORDINAL("_GetIDfromFile@12", 11, GetIDfromFile),
  QZ_EXPORT_ORDINAL("_GetInserterPaperSelected@16", 12, GetInserterPaperSelected),
  QZ_EXPORT_ORDINAL("_GetShortPathNameFromDll@8", 13, GetShortPathNameFromDll),
  QZ_EXPORT_ORDINAL("_InitDocSticky@4", 14, InitDocSticky),
  QZ_EXPORT_ORDINAL("_InitializeZRKTSession@0", 15, InitializeZRKTSession),
  QZ_EXPORT_ORDINAL("_IsVettamoUser16@20", 16, IsVettamoUser16),
  QZ_EXPORT_ORDINAL("_IsVettamoUser@20", 17, IsVettamoUser),
  QZ_EXPORT_ORDINAL("_LoadZRKT@0", 18, LoadZRKT),
  QZ_EXPORT_ORDINAL("_ScheduleDateTime16@8", 19, ScheduleDateTime16),
  QZ_EXPORT_ORDINAL("_ScheduleDateTime@12", 20, ScheduleDateTime),
  QZ_EXPORT_ORDINAL("_SetSNMPParams@20", 21, SetSNMPParams),
  QZ_EXPORT_ORDINAL("_UnLoadZRKT@0", 22, UnLoadZRKT),
  QZ_EXPORT_ORDINAL("_ValidateDIN1@4", 23, ValidateDIN1),
  QZ_EXPORT_ORDINAL("_ValidateDIN@4", 24, ValidateDIN),
  QZ_EXPORT_ORDINAL("_ValidateDepartmentCode@4", 25, ValidateDepartmentCode),
  QZ_EXPORT_ORDINAL("_ValidatePassphrase@4", 26, ValidatePassphrase),
QZ_END_EXPORTS
