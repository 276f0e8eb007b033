// An add-on for instance tests whose document, printer and session blocks are all
// non-empty, with default contents for each.
#include <qz/exports.h>

#include "mdlib/AddOn.h"

static const BYTE kDoc[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
static const BYTE kPrinter[16] = {0xA1, 0xA2, 0xA3, 0xA4};
static const BYTE kSession[8] = {0x5E, 0x55};
static AddOnFuncTable g_table = {0x100, 88, 0, 5151, sizeof(kDoc), sizeof(kPrinter), sizeof(kSession),
                                 kDoc, kPrinter, kSession};
extern "C" AddOnFuncTable* WINAPI GetFuncTable() { return &g_table; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("GetFuncTable", GetFuncTable),
QZ_END_EXPORTS
