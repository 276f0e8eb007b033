// A resource-only module holding an owner-drawn button's bitmaps.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
