// What the file functions take from security attributes and keep of file attributes.
#pragma once

#include <windows.h>

#include <string>

namespace qz {

// Whether the attributes carry a descriptor that gives the owner alone access.
bool IsOwnerOnly(const SECURITY_ATTRIBUTES* attributes);
// The attributes a file keeps beyond what its host mode says (FILE_ATTRIBUTE_HIDDEN).
DWORD StoredFileAttributes(const std::string& hostPath);
// The host descriptor behind a file or pipe handle, or -1.
int HostDescriptor(HANDLE handle);

}  // namespace qz
