// The table of spooler calls that the spool hook (QZ2PS3S) hands to the printer UI
// DLL's spool filter when a job starts, and the filter's exports as the hook binds
// them. The filter writes every byte it passes on through the table's WriterWrite
// with the writer handle it was given; the other entries call the spooler function
// of their name on the writer's printer. Users reach every entry by its name.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <cstddef>

struct SplFuncTable {
  DWORD cbSize;  // sizeof(SplFuncTable)
  BOOL(WINAPI* WriterWrite)(HANDLE hWriter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
  BOOL(WINAPI* WriterAbortPrinter)(HANDLE hWriter);
  BOOL(WINAPI* WriterAddFormW)(HANDLE hWriter, DWORD Level, LPBYTE pForm);
  BOOL(WINAPI* WriterAddJobW)(HANDLE hWriter, DWORD Level, LPBYTE pData, DWORD cbBuf, LPDWORD pcbNeeded);
  BOOL(WINAPI* WriterClosePrinter)(HANDLE hWriter);
  BOOL(WINAPI* WriterDeleteFormW)(HANDLE hWriter, LPWSTR pFormName);
  BOOL(WINAPI* WriterDeletePrinter)(HANDLE hWriter);
  DWORD(WINAPI* WriterDeletePrinterDataW)(HANDLE hWriter, LPWSTR pValueName);
  BOOL(WINAPI* WriterEndDocPrinter)(HANDLE hWriter);
  BOOL(WINAPI* WriterEndPagePrinter)(HANDLE hWriter);
  BOOL(WINAPI* WriterEnumFormsW)(HANDLE hWriter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned);
  BOOL(WINAPI* WriterEnumJobsW)(HANDLE hWriter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob,
                                DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  DWORD(WINAPI* WriterEnumPrinterDataW)(HANDLE hWriter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                                        LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                                        LPDWORD pcbData);
  BOOL(WINAPI* WriterGetFormW)(HANDLE hWriter, LPWSTR pFormName, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                               LPDWORD pcbNeeded);
  BOOL(WINAPI* WriterGetJobW)(HANDLE hWriter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                              LPDWORD pcbNeeded);
  BOOL(WINAPI* WriterGetPrinterW)(HANDLE hWriter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
  DWORD(WINAPI* WriterGetPrinterDataW)(HANDLE hWriter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                       DWORD nSize, LPDWORD pcbNeeded);
  BOOL(WINAPI* WriterGetPrinterDriverW)(HANDLE hWriter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                        DWORD cbBuf, LPDWORD pcbNeeded);
  BOOL(WINAPI* WriterReadPrinter)(HANDLE hWriter, LPVOID pBuf, DWORD cbBuf, LPDWORD pNoBytesRead);
  BOOL(WINAPI* WriterResetPrinterW)(HANDLE hWriter, LPPRINTER_DEFAULTSW pDefault);
  BOOL(WINAPI* WriterScheduleJob)(HANDLE hWriter, DWORD JobId);
  BOOL(WINAPI* WriterSetFormW)(HANDLE hWriter, LPWSTR pFormName, DWORD Level, LPBYTE pForm);
  BOOL(WINAPI* WriterSetJobW)(HANDLE hWriter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
  DWORD(WINAPI* WriterSetPrinterDataW)(HANDLE hWriter, LPWSTR pValueName, DWORD Type, LPBYTE pData,
                                       DWORD cbData);
  DWORD(WINAPI* WriterStartDocPrinterW)(HANDLE hWriter, DWORD Level, LPBYTE pDocInfo);
  BOOL(WINAPI* WriterStartPagePrinter)(HANDLE hWriter);
  DWORD(WINAPI* WriterWaitForPrinterChange)(HANDLE hWriter, DWORD Flags);
};
// The size, the write callback and 26 spooler calls, in this order.
static_assert(sizeof(SplFuncTable) == 28 * sizeof(void*));
static_assert(offsetof(SplFuncTable, WriterWrite) == sizeof(void*));
static_assert(offsetof(SplFuncTable, WriterWaitForPrinterChange) == 27 * sizeof(void*));

// The spool filter's exports (found by name in the UI DLL). SPLStartDocEx,
// SPLStartPage and SPLEndPage are optional.
typedef HANDLE(WINAPI* PFN_SPLStartDoc)(HANDLE hWriter, DWORD jobId, const SplFuncTable* table);
typedef HANDLE(WINAPI* PFN_SPLStartDocEx)(HANDLE hWriter, DWORD jobId, const SplFuncTable* table,
                                          HANDLE hPrinter);
typedef BOOL(WINAPI* PFN_SPLWritePrinter)(HANDLE hFilter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
typedef BOOL(WINAPI* PFN_SPLEndDoc)(HANDLE hFilter);
typedef BOOL(WINAPI* PFN_SPLAbortDoc)(HANDLE hFilter);
typedef BOOL(WINAPI* PFN_SPLStartPage)(HANDLE hFilter);
typedef BOOL(WINAPI* PFN_SPLEndPage)(HANDLE hFilter);
typedef HANDLE(WINAPI* PFN_SPLGetPrinter)(HANDLE hFilter);
