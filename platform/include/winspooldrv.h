// The installed printer drivers in full (level 3).
#pragma once

#include <winspool.h>

// A driver with its help file, dependent files (a multi-string), monitor and default
// data type.
typedef struct _DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
} DRIVER_INFO_3W, *PDRIVER_INFO_3W, *LPDRIVER_INFO_3W;
typedef DRIVER_INFO_3W DRIVER_INFO_3;

// The installed drivers of the environment at level 2 or 3 (full paths in the versioned
// driver folder). AddPrinterDriverW also takes a DRIVER_INFO_3W at level 3.
QZAPI BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
