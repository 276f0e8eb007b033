// A module that only carries resources, for the device-table tests.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
