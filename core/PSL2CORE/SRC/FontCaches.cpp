// The process-wide font caches that teardown releases. The glyph-set cache and the
// list of cached TrueType font files are filled by font management; until it fills
// them there is nothing to release.
#include "CoreGlobals.h"

void FreeGlyphSetCache() {}

void FreeTrueTypeFontFileList() {}
