// The font-database reader: the file's bytes as the PDEV's copy of it, enumerated,
// counted and laid into the device-font table, then every font queried.
#include <cstdint>
#include <cstring>

#include "CoreGlobals.h"
#include "DeviceFonts.h"
#include "DrvHeap.h"
#include "PsFuncTable.h"
#include "PsPdev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (GetFuncTable(nullptr), true);
  (void)started;
  if (size == 0) return 0;
  PsPdev pdev{};
  // A block of exactly the file's size, so that a read past it is caught.
  pdev.fonts.pFontDatabase = static_cast<BYTE*>(DrvHeapAlloc(size));
  if (pdev.fonts.pFontDatabase == nullptr) return 0;
  std::memcpy(pdev.fonts.pFontDatabase, data, size);
  pdev.fonts.cbFontDatabase = static_cast<DWORD>(size);
  const DWORD n = BuildDeviceFontTable(&pdev);
  for (DWORD face = 1; face <= n; ++face) {
    ULONG_PTR id;
    const IFIMETRICS* ifi = PsQueryFont(reinterpret_cast<DHPDEV>(&pdev), 0, face, &id);
    if (ifi == nullptr) __builtin_trap();  // every listed font has its metrics
    volatile WCHAR first = *reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName);
    (void)first;
    PsQueryFontTree(reinterpret_cast<DHPDEV>(&pdev), 0, face, QFT_KERNPAIRS, &id);
    PsQueryFontTree(reinterpret_cast<DHPDEV>(&pdev), 0, face, QFT_GLYPHSET, &id);
  }
  FreeDeviceFontTable(&pdev);
  FreeFontDatabase(&pdev);
  return 0;
}
