/*
 * Loads a DLL from the caller's own folder by replacing the file name in the caller's full path.
 */
#include "ModuleLoader.h"

#include <qz/platform.h>

HMODULE ThisModule() {
  // The static's address lies inside whichever module links this code.
  static const int anchor = 0;
  return qz::ModuleFromAddress(&anchor);
}

HMODULE LoadDriverModule(HMODULE self, LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut off.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  int nameLength = lstrlenW(fileName);
  if (nameLength + int(n) >= 259) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  int cut = int(n);
  while (cut > 0 && path[cut - 1] != u'\\') --cut;
  lstrcpynW(path + cut, fileName, MAX_PATH - cut);
  return LoadLibraryW(path);
}
