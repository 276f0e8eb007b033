// A module that carries only resources: the page and the About box of the About box tests.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
