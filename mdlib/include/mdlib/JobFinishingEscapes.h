// The private escapes of job finishing, as the journal player sends them and the
// PostScript core and the graphics DLL answer them: one set of codes for all three.
#pragma once

#include <windows.h>

enum JobFinishingEscape : ULONG {
  ESC_JF_TOTAL_PAGES = 15200,
  ESC_JF_DOC_PAGES = 15201,
  ESC_JF_DUPLEX_PAUSE = 15202,
  ESC_JF_SHEET_DUPLEX = 15203,
  ESC_JF_SHEET_INFO = 15204,
  ESC_JF_QUERY = 15206,
  ESC_JF_SHEET_CHANGE = 15208,
  ESC_JF_PAGE_OFFSETS = 15209,
  ESC_JF_POLYDRAW_QUERY = 15210,
  ESC_JF_PAGE_EVENT = 15212,
  ESC_JF_PAGE_WINDOW = 15232,
  ESC_JF_APP_INFO = 15234,
};
