// Security descriptors from their text form, and SetFileAttributesW.
//
// A descriptor is a small block from LocalAlloc that names the one access list this
// machine knows: the owner alone. The file functions create such files with the host
// mode 0600. The hidden attribute is kept in the file's extended attribute
// "user.qz.attributes"; the read-only attribute is the owner's write permission.
#include "FileSecurity.h"

#include <fileapi.h>
#include <qz/platform.h>
#include <sddl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kDescriptorMagic[8] = {'Q', 'Z', 'S', 'D', 'O', 'W', 'N', 'R'};
constexpr char kAttributeName[] = "user.qz.attributes";

}  // namespace

namespace qz {

bool IsOwnerOnly(const SECURITY_ATTRIBUTES* attributes) {
  return attributes != nullptr && attributes->lpSecurityDescriptor != nullptr &&
         std::memcmp(attributes->lpSecurityDescriptor, kDescriptorMagic, sizeof kDescriptorMagic) == 0;
}

DWORD StoredFileAttributes(const std::string& hostPath) {
  char value[16] = {};
  const ssize_t n = ::getxattr(hostPath.c_str(), kAttributeName, value, sizeof value - 1);
  if (n <= 0) return 0;
  return DWORD(std::strtoul(value, nullptr, 16)) & FILE_ATTRIBUTE_HIDDEN;
}

}  // namespace qz

QZAPI BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1 ||
      !qz::EqualsNoCase(text, u"D:P(A;;FA;;;OW)")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  void* block = LocalAlloc(LMEM_FIXED, sizeof kDescriptorMagic);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(block, kDescriptorMagic, sizeof kDescriptorMagic);
  *descriptor = block;
  if (size != nullptr) *size = sizeof kDescriptorMagic;
  return TRUE;
}

QZAPI BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string path = qz::HostPath(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH))
                                                               : (st.st_mode | S_IWUSR);
    if (mode != st.st_mode && ::chmod(path.c_str(), mode & 07777) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  char value[16];
  std::snprintf(value, sizeof value, "%X", unsigned(attributes & FILE_ATTRIBUTE_HIDDEN));
  if (::setxattr(path.c_str(), kAttributeName, value, std::strlen(value), 0) != 0) {
    SetLastError(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
