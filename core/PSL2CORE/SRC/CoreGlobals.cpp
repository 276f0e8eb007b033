// The core's module-level state and its start and teardown.
#include "CoreGlobals.h"

#include <atomic>
#include <initializer_list>

#include "DeviceTables.h"
#include "DrvHeap.h"
#include "PsFuncTable.h"

namespace {

// Keeps one process-wide record of the core's state and moves it between stopped and started. The
// first GetFuncTable creates the semaphores and the heap; ReleaseCoreGlobals undoes that, so a
// later call can start again. The directory, module handle and PDEV count outlive the teardown.
// BuildCoreModulePath fails until a directory has been set.
struct CoreGlobals {
  WCHAR szCoreDirectory[MAX_PATH] = {};
  HANDLE hCoreModule = nullptr;
  std::atomic<LONG> fFirstCall{1};
  HSEMAPHORE hsemFontFiles = nullptr;
  HSEMAPHORE hsemFontTree = nullptr;
  HSEMAPHORE hsemDeviceTables = nullptr;
  std::atomic<LONG> cPdevs{0};
};

CoreGlobals g_core;

}  // namespace

PsFuncTable* WINAPI GetFuncTable(HANDLE hModule) {
  if (g_core.fFirstCall.load() != 0) {
    g_core.hsemFontFiles = EngCreateSemaphore();
    g_core.hsemFontTree = EngCreateSemaphore();
    g_core.hsemDeviceTables = EngCreateSemaphore();
    DrvHeapInit();
    // Cleared last, so IsCoreStarted turns true only after the semaphores and heap are set up.
    g_core.fFirstCall.store(0);
  }
  g_core.hCoreModule = hModule;
  return const_cast<PsFuncTable*>(&g_PsFuncTable);
}

VOID WINAPI ReleaseCoreGlobals(VOID) {
  if (g_core.fFirstCall.load() != 0) return;  // nothing was started
  if (g_core.hsemFontTree) EngAcquireSemaphore(g_core.hsemFontTree);
  FreeGlyphSetCache();
  if (g_core.hsemFontTree) EngReleaseSemaphore(g_core.hsemFontTree);
  FreeTrueTypeFontFileList();
  // The shared device tables live on the heap that goes below; a later start must
  // not find them.
  ReleaseSharedDeviceTables();
  // Deleted only after the caches are freed, because that freeing takes the font semaphores.
  for (HSEMAPHORE* s : {&g_core.hsemFontFiles, &g_core.hsemFontTree, &g_core.hsemDeviceTables}) {
    if (*s) EngDeleteSemaphore(*s);
    *s = nullptr;
  }
  DrvHeapDestroy();
  g_core.fFirstCall.store(1);
}

void SetCoreDirectoryFromPath(const WCHAR* path) {
  g_core.szCoreDirectory[0] = 0;
  if (path == nullptr) return;
  size_t n = 0;
  while (n < MAX_PATH && path[n] != 0) ++n;
  if (n == MAX_PATH) return;  // not a path the core can hold
  // For "C:\drv\core.dll", n is 15 and cut stops at 7, so "C:\drv\" is kept with its backslash and
  // file names can be appended directly.
  size_t cut = n;
  while (cut > 0 && path[cut - 1] != u'\\') --cut;
  if (cut == 0) return;  // no directory: refuse rather than keep a stray character
  for (size_t i = 0; i < cut; ++i) g_core.szCoreDirectory[i] = path[i];
  g_core.szCoreDirectory[cut] = 0;
}

void SetCoreDirectoryFromModule(HMODULE hModule) {
  WCHAR path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(hModule, path, MAX_PATH);
  // GetModuleFileNameW returns 0 on failure and the buffer size when it truncates; a truncated
  // path could yield a wrong directory.
  if (n == 0 || n >= MAX_PATH) {
    g_core.szCoreDirectory[0] = 0;
    return;
  }
  path[n] = 0;
  SetCoreDirectoryFromPath(path);
}

const WCHAR* GetCoreDirectory() { return g_core.szCoreDirectory; }

BOOL BuildCoreModulePath(const WCHAR* fileName, WCHAR* out, DWORD cchOut) {
  if (out == nullptr || cchOut == 0) return FALSE;
  out[0] = 0;
  if (fileName == nullptr || fileName[0] == 0 || g_core.szCoreDirectory[0] == 0) return FALSE;
  size_t dir = 0;
  while (g_core.szCoreDirectory[dir] != 0) ++dir;
  size_t name = 0;
  while (name < MAX_PATH && fileName[name] != 0) ++name;
  // A directory of 7 characters and a name of 5 need cchOut of at least 13, terminator included.
  // The name scan stops at MAX_PATH, so an overlong name fails the second test.
  if (dir + name + 1 > cchOut || dir + name >= MAX_PATH) return FALSE;
  for (size_t i = 0; i < dir; ++i) out[i] = g_core.szCoreDirectory[i];
  for (size_t i = 0; i < name; ++i) out[dir + i] = fileName[i];
  out[dir + name] = 0;
  return TRUE;
}

HANDLE GetCoreModuleHandle() { return g_core.hCoreModule; }
BOOL IsCoreStarted() { return g_core.fFirstCall.load() == 0; }

HSEMAPHORE GetFontFileSemaphore() { return g_core.hsemFontFiles; }
HSEMAPHORE GetFontTreeSemaphore() { return g_core.hsemFontTree; }
HSEMAPHORE GetDeviceTableSemaphore() { return g_core.hsemDeviceTables; }

LONG RaisePdevCount() { return ++g_core.cPdevs; }

LONG LowerPdevCount() {
  HSEMAPHORE sem = g_core.hsemDeviceTables;
  if (sem) EngAcquireSemaphore(sem);
  // The decrement's own result is kept, since a second read could already include another thread's
  // raise.
  const LONG left = --g_core.cPdevs;
  if (left == 0) ReleaseSharedDeviceTables();  // the semaphore is re-entrant
  if (sem) EngReleaseSemaphore(sem);
  return left;
}

LONG GetPdevCount() { return g_core.cPdevs.load(); }
