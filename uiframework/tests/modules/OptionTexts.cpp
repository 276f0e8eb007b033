// A module that carries only resources: option texts that refer to another module's strings.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
