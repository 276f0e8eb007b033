// Entries of the table whose work arrives with later parts of the core. Until then
// each answers failure with ERROR_NOT_SUPPORTED, so that the graphics DLL or the
// engine falls back; none reports work it did not do. Each goes from here when its
// part is written.
#include "PsFuncTable.h"
#include "PsPdev.h"

namespace {

template <typename T>
T NotSupported(T failure) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return failure;
}

}  // namespace

BOOL WINAPI PsTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*, BRUSHOBJ*, POINTL*, MIX) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                     ROP4) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                         POINTL*, ULONG) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return NotSupported(FALSE); }
BOOL WINAPI PsGradientFill(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*, ULONG) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsStretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                            POINTL*, ULONG, BRUSHOBJ*, DWORD) {
  return NotSupported(FALSE);
}
