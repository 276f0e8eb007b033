#include "KitClient.h"

#include <processthreadsapi.h>
#include <qz/platform.h>
#include <wincrypt.h>
#include <winspool.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SecureDocStatus.h"
#include "ZRKTdll.h"

namespace prcfg {

namespace {

constexpr DWORD kKitHeader = 64;

template <typename F>
bool Bind(HMODULE module, const char* name, F& fn) {
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return fn != nullptr;
}

// The kit in the printer-driver folder of this platform (the NT family from version 5).
std::u16string IdReaderKitPath() {
  std::vector<WCHAR> system(MAX_PATH);
  UINT n = GetSystemDirectoryW(system.data(), MAX_PATH);
  return std::u16string(system.data(), n < MAX_PATH ? n : 0) + u"\\spool\\drivers\\w32x86\\3\\zrktdll.dll";
}

bool DecryptIdFile(const std::vector<BYTE>& file, std::vector<BYTE>& plain) {
  HMODULE kit = LoadLibraryW(IdReaderKitPath().c_str());
  if (!kit) return false;
  PFN_ZRKT_Initialize initialize = nullptr;
  PFN_ZRKT_Decrypt decrypt = nullptr;
  PFN_ZRKT_GetBlockSize blockSize = nullptr;
  PFN_ZRKT_Destroy destroy = nullptr;
  bool ok = Bind(kit, "ZRKT_Initialize", initialize) && Bind(kit, "ZRKT_Decrypt", decrypt) &&
            Bind(kit, "ZRKT_GetBlockSize", blockSize) && Bind(kit, "ZRKT_Destroy", destroy);
  if (ok) {
    initialize();
    DWORD size = 0;
    ok = file.size() >= kKitHeader && blockSize(file.data(), kKitHeader, &size) == zrkt::kStatusOk && size != 0 &&
         size <= kMaxIdFile - kKitHeader && kKitHeader + size <= file.size();
    if (ok) {
      BYTE* out = nullptr;
      int outLength = 0;
      ok = decrypt(file.data(), kKitHeader + size, nullptr, &out, &outLength) == zrkt::kStatusOk && out &&
           outLength > 0 && static_cast<size_t>(outLength) <= kMaxIdFile;
      if (ok) plain.assign(out, out + outLength);
    }
    destroy();
  }
  FreeLibrary(kit);
  return ok;
}

struct KitBinding {
  HMODULE module = nullptr;
  PFN_ZRKT_Encrypt encrypt = nullptr;
  PFN_ZRKT_Initialize initialize = nullptr;
  PFN_ZRKT_Destroy destroy = nullptr;
};
KitBinding gKit;

// The value as stored, when it is there with this type.
bool ReadStored(HKEY key, const char16_t* name, DWORD type, std::vector<BYTE>& data) {
  DWORD stored = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &stored, nullptr, &size) != ERROR_SUCCESS || stored != type) return false;
  data.resize(size);
  if (RegQueryValueExW(key, name, nullptr, &stored, data.data(), &size) != ERROR_SUCCESS || stored != type)
    return false;
  data.resize(size);
  return true;
}

// Each print job hands the same parameters again: a value already holding them is
// left alone, so an unchanged job writes nothing to the registry.
LSTATUS WriteBinary(HKEY key, const char16_t* name, const BYTE* data, DWORD size) {
  std::vector<BYTE> stored;
  if (ReadStored(key, name, REG_BINARY, stored) && stored.size() == size &&
      (size == 0 || std::memcmp(stored.data(), data, size) == 0))
    return ERROR_SUCCESS;
  return RegSetValueExW(key, name, 0, REG_BINARY, data, size);
}

LSTATUS WriteDword(HKEY key, const char16_t* name, DWORD value) {
  std::vector<BYTE> stored;
  if (ReadStored(key, name, REG_DWORD, stored) && stored.size() == sizeof value &&
      std::memcmp(stored.data(), &value, sizeof value) == 0)
    return ERROR_SUCCESS;
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void Wipe(void* p, size_t n) {
  volatile BYTE* b = static_cast<volatile BYTE*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// True when the protected value already holds the text.
bool HoldsProtected(const std::vector<BYTE>& stored, const std::string& text) {
  if (stored.empty()) return false;
  DATA_BLOB in{static_cast<DWORD>(stored.size()), const_cast<BYTE*>(stored.data())};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  const bool same = out.cbData == text.size() && (text.empty() || std::memcmp(out.pbData, text.data(), text.size()) == 0);
  if (out.pbData) {
    Wipe(out.pbData, out.cbData);
    LocalFree(out.pbData);
  }
  return same;
}

// Unprotecting a value to compare it loads the cipher library, which would cost every
// job. So each protected value has a digest beside it, keyed by the machine: over the
// value's name, the text and the protected bytes as stored, each with its length.
// When the digest of this job's text and the stored bytes matches, the value is
// unchanged. A value rewritten without its digest (by another program, or one from
// before the digests) no longer matches, and is compared the sound way once.
constexpr DWORD kDigestSize = 16;

bool DigestOf(const char16_t* name, const std::string& text, const std::vector<BYTE>& stored, BYTE* digest) {
  std::vector<BYTE> message;
  auto put = [&](const void* data, size_t size) {
    const uint64_t n = size;
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<BYTE>(n >> (8 * i)));
    const BYTE* bytes = static_cast<const BYTE*>(data);
    message.insert(message.end(), bytes, bytes + size);
  };
  const std::u16string valueName(name);
  message.reserve(3 * 8 + valueName.size() * sizeof(char16_t) + text.size() + stored.size());
  put(valueName.data(), valueName.size() * sizeof(char16_t));
  put(text.data(), text.size());
  put(stored.data(), stored.size());
  const bool ok = qz::MachineKeyedDigest(message.data(), message.size(), digest);
  Wipe(message.data(), message.size());
  return ok;
}

bool DigestMatches(HKEY key, const char16_t* digestName, const BYTE* digest) {
  std::vector<BYTE> stored;
  if (!ReadStored(key, digestName, REG_BINARY, stored) || stored.size() != kDigestSize) return false;
  BYTE differ = 0;
  for (DWORD i = 0; i < kDigestSize; ++i) differ |= static_cast<BYTE>(stored[i] ^ digest[i]);
  return differ == 0;
}

void WriteDigest(HKEY key, const char16_t* name, const char16_t* digestName, const std::string& text,
                 const std::vector<BYTE>& stored) {
  BYTE digest[kDigestSize];
  if (DigestOf(name, text, stored, digest)) RegSetValueExW(key, digestName, 0, REG_BINARY, digest, kDigestSize);
}

LSTATUS WriteProtected(HKEY key, const char16_t* name, const char16_t* digestName, const std::string& text) {
  std::vector<BYTE> stored;
  if (!ReadStored(key, name, REG_BINARY, stored)) stored.clear();
  if (!stored.empty()) {
    BYTE digest[kDigestSize];
    const bool digested = DigestOf(name, text, stored, digest);
    if (digested && DigestMatches(key, digestName, digest)) return ERROR_SUCCESS;
    if (HoldsProtected(stored, text)) {
      // The digest just made is the one to keep beside the value.
      if (digested) RegSetValueExW(key, digestName, 0, REG_BINARY, digest, kDigestSize);
      return ERROR_SUCCESS;
    }
  }
  DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return ERROR_INVALID_DATA;
  // The value first, then its digest: a value written without its digest is only
  // compared the slow way next time.
  LSTATUS rc = RegSetValueExW(key, name, 0, REG_BINARY, out.pbData, out.cbData);
  if (rc == ERROR_SUCCESS) WriteDigest(key, name, digestName, text, std::vector<BYTE>(out.pbData, out.pbData + out.cbData));
  LocalFree(out.pbData);
  return rc;
}

}  // namespace

bool ReadSnmpIdFile(const std::string& path, std::string& user, std::string& password) {
  // A file only: a pipe or a device at the path is not waited on nor read.
  HANDLE h = CreateFileW(qz::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> file(kMaxIdFile);
  size_t have = 0;
  bool read = GetFileType(h) == FILE_TYPE_DISK;
  for (DWORD got = 1; read && got > 0 && have < file.size(); have += got)
    read = ReadFile(h, file.data() + have, DWORD(file.size() - have), &got, nullptr) != FALSE;
  CloseHandle(h);
  if (!read) return false;
  file.resize(have);
  std::vector<BYTE> plain;
  if (!DecryptIdFile(file, plain)) return false;
  std::string text(plain.begin(), plain.end());
  std::fill(plain.begin(), plain.end(), 0);
  size_t lf = text.find('\n');
  if (lf == std::string::npos || lf == 0) return false;
  user = text.substr(0, lf);
  password = text.substr(lf + 1);
  std::fill(text.begin(), text.end(), '\0');
  return true;
}

int LoadKit() {
  WCHAR folder[256] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder), sizeof(folder), &needed))
    return 0;
  // The driver's files, the kit among them, are installed in the version-3 folder below
  // the folder the spooler names.
  std::u16string path = std::u16string(folder) + u"\\3\\zrktdll.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return 0;
  KitBinding k;
  k.module = module;
  if (!Bind(module, "ZRKT_Encrypt", k.encrypt) || !Bind(module, "ZRKT_Initialize", k.initialize) ||
      !Bind(module, "ZRKT_Destroy", k.destroy)) {
    FreeLibrary(module);
    return 0;
  }
  if (gKit.module) FreeLibrary(gKit.module);
  gKit = k;
  return 1;
}

BOOL UnloadKit() {
  if (!gKit.module) return 0;
  BOOL rc = FreeLibrary(gKit.module);
  gKit = KitBinding{};
  return rc;
}

int InitializeKitSession() { return gKit.initialize ? gKit.initialize() : 0; }

int DestroyKitSession() { return gKit.destroy ? gKit.destroy() : 0; }

int EncryptThroughKit(int keyMode, int algorithm, int keyBits, const char* passphrase, const BYTE* data,
                      DWORD dataLength, BYTE* cipher, DWORD* cipherLength, BYTE* header, DWORD* headerLength) {
  if (!gKit.encrypt) return zrkt::kStatusNoSession;
  if (!cipherLength || !headerLength) return zrkt::kStatusNullArgument;
  const DWORD cipherRoom = cipher ? *cipherLength : 0, headerRoom = header ? *headerLength : 0;
  BYTE* kitCipher = nullptr;
  BYTE* kitHeader = nullptr;
  DWORD kitCipherLength = 0, kitHeaderLength = 0;
  int status = gKit.encrypt(keyMode, algorithm, keyBits, passphrase, data, dataLength, &kitCipher,
                            &kitCipherLength, &kitHeader, &kitHeaderLength);
  *cipherLength = kitCipherLength;
  *headerLength = kitHeaderLength;
  if (status != zrkt::kStatusOk) return status;
  if ((kitCipher && kitCipherLength > cipherRoom) || (kitHeader && kitHeaderLength > headerRoom))
    return zrkt::kStatusBadLength;
  if (kitCipher && kitCipherLength) memcpy(cipher, kitCipher, kitCipherLength);
  if (kitHeader && kitHeaderLength) memcpy(header, kitHeader, kitHeaderLength);
  return status;
}

bool SetSnmpParams(DWORD version, const std::string& printerName, const std::string& community,
                   const std::string& user, const std::string& password) {
  const REGSAM access = KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera\\SNMP\\SNMPPDParams", 0, access, &root) != ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera\\SNMP\\SNMPPDParams", 0, nullptr, 0, access, nullptr,
                      &root, nullptr) != ERROR_SUCCESS)
    return false;
  HKEY printer = nullptr;
  if (RegCreateKeyExW(root, qz::Widen(printerName).c_str(), 0, nullptr, 0, access, nullptr, &printer, nullptr) !=
      ERROR_SUCCESS) {
    RegCloseKey(root);
    return false;
  }
  bool ok = WriteDword(printer, u"Version", version) == ERROR_SUCCESS;
  ok = ok && WriteProtected(printer, u"Community", u"CommunityDigest", community) == ERROR_SUCCESS;
  ok = ok && WriteBinary(printer, u"Username", reinterpret_cast<const BYTE*>(user.data()),
                         static_cast<DWORD>(user.size())) == ERROR_SUCCESS;
  ok = ok && WriteProtected(printer, u"Password", u"PasswordDigest", password) == ERROR_SUCCESS;
  RegCloseKey(printer);
  RegCloseKey(root);
  return ok;
}

}  // namespace prcfg
