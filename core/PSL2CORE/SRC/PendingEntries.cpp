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
PIFIMETRICS WINAPI PsQueryFont(DHPDEV, ULONG_PTR, ULONG, ULONG_PTR*) { return NotSupported<PIFIMETRICS>(nullptr); }
PVOID WINAPI PsQueryFontTree(DHPDEV, ULONG_PTR, ULONG, ULONG, ULONG_PTR*) { return NotSupported<PVOID>(nullptr); }
LONG WINAPI PsQueryFontData(DHPDEV, FONTOBJ*, ULONG, HGLYPH, GLYPHDATA*, PVOID, ULONG) {
  return NotSupported<LONG>(FD_ERROR);
}
BOOL WINAPI PsQueryAdvanceWidths(DHPDEV, FONTOBJ*, ULONG, HGLYPH*, PVOID, ULONG) { return NotSupported(FALSE); }
BOOL WINAPI PsBitBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                     ROP4) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                         POINTL*, ULONG) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return NotSupported(FALSE); }
ULONG WINAPI PsFontManagement(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID) { return NotSupported<ULONG>(0); }
LONG WINAPI ValidateJobFinishingSettings(DriverInstance*, BYTE*, BYTE*, DWORD*) { return NotSupported<LONG>(0); }
BOOL WINAPI PsGradientFill(SURFOBJ*, CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*, ULONG) {
  return NotSupported(FALSE);
}
BOOL WINAPI PsStretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*, RECTL*,
                            POINTL*, ULONG, BRUSHOBJ*, DWORD) {
  return NotSupported(FALSE);
}
