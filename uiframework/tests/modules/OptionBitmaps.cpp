// A resource-only module holding the image strip of the owner-drawn option lists.
#include <qz/exports.h>

QZ_BEGIN_EXPORTS
QZ_END_EXPORTS
