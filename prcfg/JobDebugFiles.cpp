/*
 * Decides whether debug copies of a job are wanted, and writes them with secret PJL lines left
 * out. WriteJobDebugFiles does not look at the registry switch itself, so the caller has to ask
 * JobDebugFilesWanted first.
 */
#include "JobDebugFiles.h"

#include <sddl.h>

#include <cstring>
#include <string>

namespace prcfg {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The word must be given in capitals, since the line has been raised to them.
bool Contains(const std::string& upper, const char* word) { return upper.find(word) != std::string::npos; }

// Creates (truncates) the file for its owner alone and writes the bytes whole.
bool WriteOwnerOnly(const char* path, const std::string& bytes) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  // CloseHandle stands first so that the handle is closed even after a failed write.
  return CloseHandle(file) && ok;
}

}  // namespace

bool JobDebugFilesWanted() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDebugKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof value;
  const LSTATUS rc = RegQueryValueExW(key, kJobFilesValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}

// The words match anywhere in the line, so "@PJL COMMENT SHIPPING" is dropped too, for the PIN
// inside it. A line without "@PJL" is kept whatever it holds.
bool IsSecretPjlLine(const char* line, size_t length) {
  std::string upper(line, length);
  for (char& c : upper) c = Upper(c);
  if (upper.find("@PJL") == std::string::npos) return false;
  return Contains(upper, "PASS") || Contains(upper, "PIN") || Contains(upper, "SECRET");
}

bool WriteJobDebugFiles(const char* pjl, const char* pdl) {
  std::string kept;
  for (const char* p = pjl; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    const size_t length = end ? size_t(end - p) : std::strlen(p);
    // The newline goes with its line, kept or dropped; the last line may have none.
    if (!IsSecretPjlLine(p, length)) kept.append(p, length + (end ? 1 : 0));
    p += length + (end ? 1 : 0);
  }
  const bool pjlOk = WriteOwnerOnly("c:\\PJL.txt", kept);
  // Written even when the first file failed, so one failure does not cost both copies.
  const bool pdlOk = WriteOwnerOnly("c:\\PDL.txt", pdl);
  return pjlOk && pdlOk;
}

}  // namespace prcfg
