// The header key setting of the kit. The default is the key shared by every writer
// and reader of secure documents (the printers included); an installation provisioned
// with another key sets it in the machine setting, and a process may set its own.
#include <windows.h>

#include <mutex>
#include <optional>

#include "KitTrace.h"
#include "SecureDoc.h"
#include "SecureDocStatus.h"
#include "Wipe.h"

namespace zrkt {
namespace {

constexpr SecureDocHeaderKey kDefaultHeaderKey = {0x5e, 0x1f, 0x9a, 0x0c, 0x37, 0xb2, 0xd4, 0xe8,
                                                  0x6c, 0x0a, 0x93, 0xf1, 0xb7, 0x25, 0x4d, 0x8e,
                                                  0x0f, 0x62, 0xa1, 0x9c, 0x3e, 0x7b, 0x58, 0xd4};

std::mutex gHeaderKeyLock;
std::optional<SecureDocHeaderKey> gProcessKey;

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The machine setting: kStatusOk with the key (the default when there is no value), or
// kStatusHeaderKey when a value is there but is no key.
int ReadMachineKey(SecureDocHeaderKey& key) {
  key = kDefaultHeaderKey;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHeaderKeySettingKey, 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return kStatusOk;
  char16_t text[64] = {};
  DWORD type = 0, size = sizeof text - sizeof(char16_t);
  const LSTATUS rc =
      RegQueryValueExW(handle, kHeaderKeySettingValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(handle);
  if (rc == ERROR_FILE_NOT_FOUND) return kStatusOk;
  size_t length = size / sizeof(char16_t);
  while (length > 0 && text[length - 1] == 0) --length;
  const bool ok = rc == ERROR_SUCCESS && type == REG_SZ && ParseHeaderKeyText(text, length, key);
  SecureWipe(text, sizeof text);
  if (!ok) {
    key = kDefaultHeaderKey;
    SetLastError(ERROR_INVALID_DATA);
    Trace("ZRKT: the machine's secure-document header key (HKEY_LOCAL_MACHINE\\Software\\Qumbera\\SecureDocument,"
          " HeaderKey) is not 48 hexadecimal digits; no document is written or read with it\n");
    return kStatusHeaderKey;
  }
  return kStatusOk;
}

}  // namespace

const SecureDocHeaderKey& DefaultSecureDocHeaderKey() { return kDefaultHeaderKey; }

bool ParseHeaderKeyText(const char16_t* text, size_t length, SecureDocHeaderKey& key) {
  if (text == nullptr || length != 2 * kHeaderKeyLength) return false;
  SecureDocHeaderKey out{};
  for (size_t i = 0; i < kHeaderKeyLength; ++i) {
    const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = uint8_t(high << 4 | low);
  }
  key = out;
  SecureWipe(out.data(), out.size());
  return true;
}

int CurrentSecureDocHeaderKey(SecureDocHeaderKey& key) {
  {
    std::lock_guard<std::mutex> lock(gHeaderKeyLock);
    if (gProcessKey) {
      key = *gProcessKey;
      return kStatusOk;
    }
  }
  return ReadMachineKey(key);
}

void SetSecureDocHeaderKey(const SecureDocHeaderKey& key) {
  std::lock_guard<std::mutex> lock(gHeaderKeyLock);
  gProcessKey = key;
}

void ResetSecureDocHeaderKey() {
  std::lock_guard<std::mutex> lock(gHeaderKeyLock);
  gProcessKey.reset();
}

}  // namespace zrkt
