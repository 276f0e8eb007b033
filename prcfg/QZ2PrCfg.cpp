// The module QZ2PrCfg (the prompts DLL): its exports for the device services.
#include <qz/exports.h>

#include <cstring>
#include <string>

#include "DeviceServices.h"
#include "KitClient.h"
#include "ModuleInfo.h"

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

int WINAPI IsValidDeptCode(unsigned char* printerName, unsigned char* code, int version, unsigned char* community,
                           unsigned char* user, unsigned char* password) {
  if (!code) return 1;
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
  QZ_EXPORT_ORDINAL("IsValidDeptCode", 3, IsValidDeptCode),
  QZ_EXPORT_ORDINAL("_DestroyZRKTSession@0", 6, DestroyZRKTSession),
  QZ_EXPORT_ORDINAL("_EncryptThunk@40", 7, EncryptThunk),
  QZ_EXPORT_ORDINAL("_GetIDfromFile@12", 11, GetIDfromFile),
  QZ_EXPORT_ORDINAL("_InitializeZRKTSession@0", 15, InitializeZRKTSession),
  QZ_EXPORT_ORDINAL("_LoadZRKT@0", 18, LoadZRKT),
  QZ_EXPORT_ORDINAL("_SetSNMPParams@20", 21, SetSNMPParams),
  QZ_EXPORT_ORDINAL("_UnLoadZRKT@0", 22, UnLoadZRKT),
QZ_END_EXPORTS
