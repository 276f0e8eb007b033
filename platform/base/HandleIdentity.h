// What a file handle of the platform is open on (files.cpp keeps the handles' files).
#pragma once

#include <windows.h>

#include <qz/fileidentity.h>

namespace qz {

// The identity of the file the handle `h` is open on; false with the last error set.
bool ReadHandleIdentity(HANDLE h, FileIdentity* id);

}  // namespace qz
