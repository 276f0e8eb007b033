// Process-wide state of the core: its own directory and module handle, the first-call
// state, the three engine semaphores, the PDEV count and the private heap.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsFuncTable;

// Export 1: records the handle the caller loaded the core under and returns the
// table; the first call (and the first after a teardown) creates the semaphores and
// starts the heap. Never fails.
PsFuncTable* WINAPI GetFuncTable(HANDLE hModule);
// Slot 50: frees the process-wide caches, deletes the semaphores and destroys the
// heap. Called only when no PDEV of the process is alive; the next GetFuncTable
// starts everything afresh.
VOID WINAPI ReleaseCoreGlobals(VOID);

// The core's own directory, filled at process attach from the core's path: the path
// cut after its last backslash. A path without any backslash leaves it empty.
void SetCoreDirectoryFromModule(HMODULE hModule);
void SetCoreDirectoryFromPath(const WCHAR* path);
const WCHAR* GetCoreDirectory();
// The full path of a module that lives beside the core: the directory and the file
// name. FALSE (nothing written but an empty string) when the core has no directory,
// the name is empty or the result would not fit, so that a module is never loaded
// by a bare name from wherever the loader would search.
BOOL BuildCoreModulePath(const WCHAR* fileName, WCHAR* out, DWORD cchOut);

// The handle last given to GetFuncTable.
HANDLE GetCoreModuleHandle();
BOOL IsCoreStarted();

// The engine semaphores; NULL before the first GetFuncTable and after teardown.
HSEMAPHORE GetFontFileSemaphore();
HSEMAPHORE GetFontTreeSemaphore();
HSEMAPHORE GetDeviceTableSemaphore();

// Holds one of the semaphores for its lifetime (nothing when it is NULL).
class CoreSemaphoreLock {
 public:
  explicit CoreSemaphoreLock(HSEMAPHORE sem) : sem_(sem) {
    if (sem_) EngAcquireSemaphore(sem_);
  }
  ~CoreSemaphoreLock() {
    if (sem_) EngReleaseSemaphore(sem_);
  }
  CoreSemaphoreLock(const CoreSemaphoreLock&) = delete;
  CoreSemaphoreLock& operator=(const CoreSemaphoreLock&) = delete;

 private:
  HSEMAPHORE sem_;
};

// The count of live PDEVs. Raising is a plain atomic step. Lowering happens under the
// device-table semaphore, and the last PDEV releases the shared device tables there,
// so that a PDEV being created at the same time either sees the tables before their
// release or builds them anew.
LONG RaisePdevCount();
LONG LowerPdevCount();
LONG GetPdevCount();

// Process-wide font caches, released at teardown: the glyph-set cache (under the
// font-tree semaphore) and the list of cached TrueType font files (which takes the
// font-file semaphore itself).
void FreeGlyphSetCache();
void FreeTrueTypeFontFileList();
