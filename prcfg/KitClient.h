// The prompts DLL's bindings of the encryption kit: the ID-file reader, which loads
// the kit for each file, and the process-wide binding behind the five kit exports.
// Also the printer's SNMP settings kept for the current user.
#pragma once

#include <windows.h>

#include <string>

namespace prcfg {

// An SNMP ID file: a secure document (key mode 1, no pass phrase) of at most 1024
// bytes whose plaintext is the v3 user name, a line feed and the password. Mode 1
// only obfuscates: anyone holding the kit and the file can read the password.
inline constexpr size_t kMaxIdFile = 1024;
bool ReadSnmpIdFile(const std::string& path, std::string& user, std::string& password);

// The process-wide kit binding (one caller at a time).
int LoadKit();                    // 1 bound, 0 not
BOOL UnloadKit();                 // FreeLibrary's result; 0 when nothing was loaded
int InitializeKitSession();       // ZRKT_Initialize's result; 0 without a bound kit
int DestroyKitSession();          // ZRKT_Destroy's result; 0 without a bound kit
// ZRKT_Encrypt through the binding into the caller's buffers: *cipherLength and
// *headerLength give the buffers' sizes on the way in and the lengths written on
// the way out. Returns the kit's status; a buffer too small gives kStatusBadLength
// with the needed lengths in the two sizes and nothing copied.
int EncryptThroughKit(int keyMode, int algorithm, int keyBits, const char* passphrase, const BYTE* data,
                      DWORD dataLength, BYTE* cipher, DWORD* cipherLength, BYTE* header, DWORD* headerLength);

// The printer's SNMP settings under HKEY_CURRENT_USER\Software\Qumbera\SNMP\SNMPPDParams
// \<printer>; the community and the password protected for the current user, each
// with a machine-keyed digest beside it ("CommunityDigest", "PasswordDigest") so that
// a job handing unchanged settings neither rewrites nor unprotects them. False when
// any key or value cannot be written.
bool SetSnmpParams(DWORD version, const std::string& printerName, const std::string& community,
                   const std::string& user, const std::string& password);

}  // namespace prcfg
