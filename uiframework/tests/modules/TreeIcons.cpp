// A resource-only module holding the icons of an option tree's entries.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
