// A module that carries only resources: the pages and item groups of the sheet tests.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
