/*
 * Makes, frees and finds the moveable global block that holds a sheet's state: a header, then the
 * committed settings, then the working settings. Freeing does not take the property off the
 * window, so whoever hung the handle there has to remove it.
 */
#include "SheetState.h"

#include <cstring>

#include "PrivateHeap.h"
#include "SettingsVars.h"

namespace uicore {

HGLOBAL NewSheetState(const UiServiceTable* services, UiSession* client, DWORD cbSettings, const BYTE* settings) {
  if (cbSettings == 0) return nullptr;
  // For 100 bytes of settings this is the header plus 200, and the working block starts 100 bytes
  // after the committed one.
  const SIZE_T cb = sizeof(SheetState) + 2 * SIZE_T(cbSettings);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
  if (h == nullptr) return nullptr;
  auto* s = static_cast<SheetState*>(GlobalLock(h));
  if (s == nullptr) {
    GlobalFree(h);
    return nullptr;
  }
  s->dwSignature = kSheetStateSignature;
  s->cbHeader = sizeof(SheetState);
  s->cbSettings = cbSettings;
  s->pServices = services;
  s->pClient = client;
  if (settings != nullptr) {
    std::memcpy(CommittedBlock(s), settings, cbSettings);
    std::memcpy(WorkingBlock(s), settings, cbSettings);
  }
  GlobalUnlock(h);
  return h;
}

void FreeSheetState(HGLOBAL hState) {
  if (hState == nullptr) return;
  if (auto* s = static_cast<SheetState*>(GlobalLock(hState))) {
    // Owned pointers are followed only when the signature matches; any other block is just
    // released.
    if (s->dwSignature == kSheetStateSignature) {
      FreeSheetOverrides(s);
      FreeSheetAllocations(s);
      PrivateFree(s->pStringBuf);
      s->pStringBuf = nullptr;
      if (s->hWorkArea != nullptr) GlobalFree(s->hWorkArea);
      s->hWorkArea = nullptr;
      s->dwSignature = 0;
    }
    GlobalUnlock(hState);
  }
  GlobalFree(hState);
}

HGLOBAL FindSheetState(HWND hwnd) {
  for (HWND w = hwnd; w != nullptr; w = GetParent(w)) {
    if (HANDLE h = GetPropW(w, kSheetStateProp)) return h;
  }
  return nullptr;
}

}  // namespace uicore
