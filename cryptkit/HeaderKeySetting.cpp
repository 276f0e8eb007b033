// The header key setting of the kit. The default is the key shared by every writer
// and reader of secure documents (the printers included); a process that is
// provisioned with another key sets it before its first document.
#include <mutex>

#include "SecureDoc.h"

namespace zrkt {
namespace {

constexpr SecureDocHeaderKey kDefaultHeaderKey = {0x5e, 0x1f, 0x9a, 0x0c, 0x37, 0xb2, 0xd4, 0xe8,
                                                  0x6c, 0x0a, 0x93, 0xf1, 0xb7, 0x25, 0x4d, 0x8e,
                                                  0x0f, 0x62, 0xa1, 0x9c, 0x3e, 0x7b, 0x58, 0xd4};

std::mutex gHeaderKeyLock;
SecureDocHeaderKey gHeaderKey = kDefaultHeaderKey;

}  // namespace

const SecureDocHeaderKey& DefaultSecureDocHeaderKey() { return kDefaultHeaderKey; }

SecureDocHeaderKey CurrentSecureDocHeaderKey() {
  std::lock_guard<std::mutex> lock(gHeaderKeyLock);
  return gHeaderKey;
}

void SetSecureDocHeaderKey(const SecureDocHeaderKey& key) {
  std::lock_guard<std::mutex> lock(gHeaderKeyLock);
  gHeaderKey = key;
}

void ResetSecureDocHeaderKey() { SetSecureDocHeaderKey(kDefaultHeaderKey); }

}  // namespace zrkt
