// A module that carries only resources: the sheet-string tests load its texts.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
