// Whether a path from outside (a job's settings, a dialog's answer, a spool record)
// names a plain file by its full path, before anything opens it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qz {

// Why the path is not a plain file's full path: it must be a drive path ("C:\...")
// or a share path ("\\server\share\..."), outside the device namespaces ("\\.\",
// "\\?\"), with no reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with
// or without an extension) and no stream, wildcard or control character in any part.
// Empty when it is one.
std::u16string PlainFilePathProblem(std::u16string_view path);

// Why an existing path cannot be a file to read or write: a folder or a device.
// Empty for a file, and for a path where nothing exists yet.
std::u16string FolderOrDeviceProblem(std::u16string_view path);

}  // namespace qz
