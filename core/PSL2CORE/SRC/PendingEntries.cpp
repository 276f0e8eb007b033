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
