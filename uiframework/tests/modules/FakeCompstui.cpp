// A stand-in for the common property-sheet library that carries only its icons.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
