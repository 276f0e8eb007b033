// A module that carries only resources: the name of the HTML host's module.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
