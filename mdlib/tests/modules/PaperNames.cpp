// A resource-only module that stands in for the language module in rule tests.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
