// Fuzz target: packed DIBs as the image strip takes them in DIB mode. The input is the
// DIB's bytes; its palette is built, then it is handed to a strip as the background and
// as a selected entry, and the strip is painted.
#include <qz/user.h>
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "ImageStrip.h"
#include "PrivateHeap.h"

namespace {

HGLOBAL Copy(const uint8_t* data, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
  if (h == nullptr) return nullptr;
  if (size) std::memcpy(GlobalLock(h), data, size), GlobalUnlock(h);
  return h;
}

UINT32 Token(HANDLE h) { return UINT32(reinterpret_cast<UINT_PTR>(h)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    uicore::CreatePrivateHeap();
    return uicore::RegisterImageStripClass(nullptr, u"QZFUZZ") != FALSE;
  }();
  if (!ready || size > (1u << 20)) return 0;

  if (HPALETTE pal = uicore::CreateDibPalette(data, size)) DeleteObject(pal);

  HWND strip = CreateWindowExW(0, u"QZFUZZ_Image", u"", WS_POPUP | WS_VISIBLE | uicore::ISS_DIB | uicore::ISS_SUNKEN,
                               0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
  if (strip == nullptr) return 0;
  uicore::ImageStripItem item{};
  HGLOBAL background = Copy(data, size);
  item.idBitmap = Token(background);
  if (SendMessageW(strip, uicore::IMSM_ADDITEMS, WPARAM(-1), reinterpret_cast<LPARAM>(&item)) == 0 && background)
    GlobalFree(background);  // refused: still the caller's
  HGLOBAL entry = Copy(data, size);
  item.idBitmap = Token(entry);
  item.key = 1;
  item.group = 1;
  if (SendMessageW(strip, uicore::IMSM_ADDITEMS, 1, reinterpret_cast<LPARAM>(&item)) < 0 && entry)
    GlobalFree(entry);
  SendMessageW(strip, uicore::IMSM_SELECTITEM, 1, 1);
  qz::user::RenderWindow(strip);
  DestroyWindow(strip);
  return 0;
}
