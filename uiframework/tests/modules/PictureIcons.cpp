// A module that carries only resources: the icons and pictures of conditional pictures
// and icons.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
