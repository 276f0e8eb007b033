// A job-ticket module with the entry points the driver looks for.
#include <qz/exports.h>

extern "C" BOOL WINAPI LoadJobTicketFileW(LPCWSTR) { return FALSE; }
extern "C" BOOL WINAPI SaveJDFJobTicketFileW(LPCWSTR) { return FALSE; }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("LoadJobTicketFileW", LoadJobTicketFileW),
  QZ_EXPORT("SaveJDFJobTicketFileW", SaveJDFJobTicketFileW),
QZ_END_EXPORTS
