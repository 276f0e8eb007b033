// The print spooler's interface: printers, their printer data, their info
// levels, print jobs and ports. Implemented by libqzplatform; the stand-in
// machine keeps its printers under the system root.
#pragma once

#include <windows.h>

// Access rights (the general ones belong to the base header; each is defined here
// only when it is still missing there).
#ifndef DELETE
#define DELETE 0x00010000L
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000L
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000L
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000L
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
// Equals DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER put together: 0x10000 + 0x20000 + 0x40000
// + 0x80000 = 0xF0000.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_EXECUTE
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000L
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif
// A plain 32-bit mask: object-specific rights sit in the low 16 bits, standard rights start at bit
// 16 and generic ones take the top bits, so rights from the three groups can be joined with |.
typedef DWORD ACCESS_MASK;
// An untyped pointer, so the compiler accepts any object pointer here and cannot catch a wrong
// one.
typedef PVOID PSECURITY_DESCRIPTOR;

// Spooler errors not in the base header.
#ifndef ERROR_INVALID_ENVIRONMENT
#define ERROR_INVALID_ENVIRONMENT 1805L
#endif
#ifndef ERROR_INVALID_PRINTER_STATE
#define ERROR_INVALID_PRINTER_STATE 1906L
#endif
#ifndef ERROR_PRINTER_NOT_FOUND
#define ERROR_PRINTER_NOT_FOUND 3012L
#endif
#ifndef ERROR_SPL_NO_ADDJOB
#define ERROR_SPL_NO_ADDJOB 3004L
#endif

// The server rights and the printer rights share one run of bits (1, 2, 4, 8) without overlapping,
// so a mask tells which kind of object it was meant for.
#define SERVER_ACCESS_ADMINISTER 0x00000001
#define SERVER_ACCESS_ENUMERATE 0x00000002
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
// Works out to 0x000F000C. The two server bits are not part of it, so a handle to the print server
// needs its own rights.
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)
// PRINTER_READ, PRINTER_WRITE and PRINTER_EXECUTE have the same value, 0x00020008, because the
// three standard rights above all default to READ_CONTROL. Code that looks at the mask cannot tell
// which of them was asked for.
#define PRINTER_READ (STANDARD_RIGHTS_READ | PRINTER_ACCESS_USE)
#define PRINTER_WRITE (STANDARD_RIGHTS_WRITE | PRINTER_ACCESS_USE)
#define PRINTER_EXECUTE (STANDARD_RIGHTS_EXECUTE | PRINTER_ACCESS_USE)

// Printer status.
#define PRINTER_STATUS_PAUSED 0x00000001
// Status values are single bits and several can hold at once, so test with & and not with ==. For
// example 0x00000012 is PRINTER_STATUS_ERROR together with PRINTER_STATUS_PAPER_OUT.
#define PRINTER_STATUS_ERROR 0x00000002
#define PRINTER_STATUS_PENDING_DELETION 0x00000004
#define PRINTER_STATUS_PAPER_JAM 0x00000008
#define PRINTER_STATUS_PAPER_OUT 0x00000010
#define PRINTER_STATUS_MANUAL_FEED 0x00000020
#define PRINTER_STATUS_PAPER_PROBLEM 0x00000040
#define PRINTER_STATUS_OFFLINE 0x00000080
#define PRINTER_STATUS_IO_ACTIVE 0x00000100
#define PRINTER_STATUS_BUSY 0x00000200
#define PRINTER_STATUS_PRINTING 0x00000400
#define PRINTER_STATUS_OUTPUT_BIN_FULL 0x00000800
#define PRINTER_STATUS_NOT_AVAILABLE 0x00001000
#define PRINTER_STATUS_WAITING 0x00002000
#define PRINTER_STATUS_PROCESSING 0x00004000
#define PRINTER_STATUS_INITIALIZING 0x00008000
#define PRINTER_STATUS_WARMING_UP 0x00010000
#define PRINTER_STATUS_TONER_LOW 0x00020000
#define PRINTER_STATUS_NO_TONER 0x00040000
#define PRINTER_STATUS_PAGE_PUNT 0x00080000
#define PRINTER_STATUS_USER_INTERVENTION 0x00100000
#define PRINTER_STATUS_OUT_OF_MEMORY 0x00200000
#define PRINTER_STATUS_DOOR_OPEN 0x00400000
#define PRINTER_STATUS_SERVER_UNKNOWN 0x00800000
#define PRINTER_STATUS_POWER_SAVE 0x01000000

// Printer attributes.
#define PRINTER_ATTRIBUTE_QUEUED 0x00000001
// Also single bits, found in the Attributes field of levels 2 and 4. A local shared printer
// carries 0x40 | 0x08 = 0x48, perhaps with further bits, so mask before comparing.
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_SHARED 0x00000008
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010
#define PRINTER_ATTRIBUTE_HIDDEN 0x00000020
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040
#define PRINTER_ATTRIBUTE_ENABLE_DEVQ 0x00000080
#define PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS 0x00000100
#define PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST 0x00000200
#define PRINTER_ATTRIBUTE_WORK_OFFLINE 0x00000400
#define PRINTER_ATTRIBUTE_ENABLE_BIDI 0x00000800
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000
#define PRINTER_ATTRIBUTE_PUBLISHED 0x00002000

// SetPrinter commands.
#define PRINTER_CONTROL_PAUSE 1
// Commands are plain numbers, not bits: 3 means purge and is not pause and resume combined. One
// call carries one command.
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3
#define PRINTER_CONTROL_SET_STATUS 4

// EnumPrinters flags.
#define PRINTER_ENUM_DEFAULT 0x00000001
// These flags do combine: local printers plus connections is 0x02 | 0x04 = 0x06.
#define PRINTER_ENUM_LOCAL 0x00000002
#define PRINTER_ENUM_CONNECTIONS 0x00000004
// Has the same value as PRINTER_ENUM_CONNECTIONS, so a callee cannot distinguish the two, and a
// switch with a case for each will not compile.
#define PRINTER_ENUM_FAVORITE 0x00000004
#define PRINTER_ENUM_NAME 0x00000008
#define PRINTER_ENUM_REMOTE 0x00000010
#define PRINTER_ENUM_SHARED 0x00000020
#define PRINTER_ENUM_NETWORK 0x00000040
#define PRINTER_ENUM_EXPAND 0x00004000
#define PRINTER_ENUM_CONTAINER 0x00008000
#define PRINTER_ENUM_ICON8 0x00800000

#define MAX_PRINTER_NAME 220

// The optional third argument of OpenPrinterW. DesiredAccess decides what the handle may be used
// for later; PrinterProperties, for one, shows its sheet read-only without the right to
// administer.
typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;
// The names without a suffix stand for the wide structures; no narrow versions are declared here.
typedef PRINTER_DEFAULTSW PRINTER_DEFAULTS;
typedef PPRINTER_DEFAULTSW PPRINTER_DEFAULTS;
typedef LPPRINTER_DEFAULTSW LPPRINTER_DEFAULTS;

typedef struct _PRINTER_INFO_1W {
  DWORD Flags;
  LPWSTR pDescription;
  LPWSTR pName;
  LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

// Level 2. When a query fills this in, the strings it points to live in the same caller's buffer
// behind the structures, so that buffer must outlive every use of the pointers.
typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  // A DEVMODEW can be followed by private driver data whose length is in dmDriverExtra. Copying
  // just sizeof(DEVMODEW) bytes loses that part.
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;  // minutes after midnight (UTC)
  // Counted like StartTime: 08:30 UTC is 8 * 60 + 30 = 510.
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

// The printer name comes first here and the server name second, the reverse of PRINTER_INFO_2W, so
// the two levels cannot be read through each other's type.
typedef struct _PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

typedef PRINTER_INFO_1W PRINTER_INFO_1;
typedef PRINTER_INFO_2W PRINTER_INFO_2;
typedef PPRINTER_INFO_2W PPRINTER_INFO_2;
typedef LPPRINTER_INFO_2W LPPRINTER_INFO_2;
typedef PRINTER_INFO_4W PRINTER_INFO_4;

typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;
typedef DOC_INFO_1W DOC_INFO_1;

typedef struct _PORT_INFO_1W {
  LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;
typedef PORT_INFO_1W PORT_INFO_1;

// A printer driver as the spooler knows it: its graphics DLL, its data file and its
// user-interface DLL (full paths when answered; file names in the driver folder when
// added).
typedef struct _DRIVER_INFO_2W {
  // The six fields from here on open DRIVER_INFO_3W too, in the same order. Keep both in step if
  // either one changes.
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  // This DLL is the one that answers DeviceCapabilitiesW and DocumentPropertiesW.
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;
typedef DRIVER_INFO_2W DRIVER_INFO_2;

// Printers.
QZAPI BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
// Ends the use of a handle from OpenPrinterW. Printer handles belong to the spooler and must not
// be given to CloseHandle.
QZAPI BOOL WINAPI ClosePrinter(HANDLE hPrinter);
// Level selects the structure written to pPrinter. The usual way is two calls: the first with
// cbBuf 0 to learn the size from pcbNeeded, the second with a buffer that large. The printer can
// change in between, so be ready to repeat with a bigger size.
QZAPI BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
QZAPI BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// pcReturned counts structures while pcbNeeded counts bytes, strings included. Walk the array by
// pcReturned; dividing the bytes by the structure size gives too many entries.
QZAPI BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned);
// cbBuf and pcbNeeded are bytes, not characters: a path of 50 characters and its terminator needs
// 102 bytes.
QZAPI BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                             LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded);
QZAPI BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned);
QZAPI BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo);
QZAPI BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                    DWORD cbBuf, LPDWORD pcbNeeded);

// Printer data. These answer a Win32 error code rather than setting the last error.
QZAPI DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded);
// cbData is in bytes and, for string data, should include the terminating zero. Success is
// ERROR_SUCCESS, which is 0, so a bare truth test on these functions reads backwards.
QZAPI DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData);
// Walk by raising dwIndex from 0 until the answer is no longer success. Adding or deleting values
// during the walk can shift the indexes and make it skip or repeat entries.
QZAPI DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                                    LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                                    LPDWORD pcbData);
QZAPI DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName);
// The Ex forms add a key name and take const strings, so literals can be passed directly; the
// plain forms want a writable LPWSTR.
QZAPI DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                                     LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded);
QZAPI DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                                     DWORD cbData);
QZAPI DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName);

// Jobs.
QZAPI DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
// Calls on one handle nest in this order: StartDocPrinterW, StartPagePrinter, WritePrinter as
// often as needed, EndPagePrinter, EndDocPrinter. StartDocPrinterW answers a job number, with 0
// for failure.
QZAPI BOOL WINAPI StartPagePrinter(HANDLE hPrinter);
QZAPI BOOL WINAPI EndPagePrinter(HANDLE hPrinter);
// Compare pcWritten with cbBuf as well as checking the result, since it tells how much of the
// buffer was really taken.
QZAPI BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
QZAPI BOOL WINAPI EndDocPrinter(HANDLE hPrinter);
QZAPI BOOL WINAPI AbortPrinter(HANDLE hPrinter);

// Device capabilities and document properties, answered by the printer's UI DLL.
#define DC_FIELDS 1
// Capability numbers are consecutive codes, not bits, so each query asks for one. What pOutput
// must hold depends on the code, so ask for the count with a null pOutput first.
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
#define DC_BINADJUST 19
#define DC_EMF_COMPLIANT 20
#define DC_DATATYPE_PRODUCED 21
#define DC_COLLATE 22
#define DC_MANUFACTURER 23
#define DC_MODEL 24
#define DC_PERSONALITY 25
#define DC_PRINTRATE 26
#define DC_PRINTRATEUNIT 27
#define DC_PRINTERMEM 28
#define DC_MEDIAREADY 29
#define DC_STAPLE 30
#define DC_PRINTRATEPPM 31
#define DC_COLORDEVICE 32
#define DC_NUP 33
#ifndef GDI_ERROR
// The same 32 bits as a DWORD made from -1. Keep the result in a DWORD and compare for equality:
// an unsigned value is never below 0, and a signed int of -1 does not match this constant where
// long has 64 bits.
#define GDI_ERROR 0xFFFFFFFFL
#endif

// The DM_IN_ and DM_OUT_ names below are aliases of these four bits. Reading one buffer and
// writing another is DM_IN_BUFFER | DM_OUT_BUFFER = 8 | 2 = 10.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_IN_BUFFER DM_MODIFY
#define DM_IN_PROMPT DM_PROMPT
#define DM_OUT_BUFFER DM_COPY
#define DM_OUT_DEFAULT DM_UPDATE
#define DM_NOPERMISSION 0x20

// The printer's UI DLL (its DrvDeviceCapabilities and DrvDocumentPropertySheets
// exports) answers these: the configuration file of the printer's driver.
QZAPI DWORD WINAPI DeviceCapabilitiesW(LPCWSTR pDevice, LPCWSTR pPort, WORD fwCapability, LPWSTR pOutput,
                                       const DEVMODEW* pDevMode);
// The output buffer comes before the input buffer. Call it with fMode 0 first to get the size in
// bytes, private driver data included, then allocate that much. The result is signed because a
// negative value reports failure.
QZAPI LONG WINAPI DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                                      PDEVMODEW pDevModeInput, DWORD fMode);
// The printer's properties: the driver's printer sheet, read-only unless the handle was
// opened with the right to administer the printer. FALSE when the sheet cannot be shown
// or was cancelled.
QZAPI BOOL WINAPI PrinterProperties(HWND hWnd, HANDLE hPrinter);
#define DeviceCapabilities DeviceCapabilitiesW
#define DocumentProperties DocumentPropertiesW

// These are macros, so after this header a member or variable with one of these names is renamed
// as well, consistently only in code that includes it.
#define OpenPrinter OpenPrinterW
#define GetPrinter GetPrinterW
#define SetPrinter SetPrinterW
#define EnumPrinters EnumPrintersW
#define GetPrinterDriverDirectory GetPrinterDriverDirectoryW
#define AddPrinterDriver AddPrinterDriverW
#define GetPrinterDriver GetPrinterDriverW
#define EnumPorts EnumPortsW
#define GetPrinterData GetPrinterDataW
#define SetPrinterData SetPrinterDataW
#define EnumPrinterData EnumPrinterDataW
#define DeletePrinterData DeletePrinterDataW
#define GetPrinterDataEx GetPrinterDataExW
#define SetPrinterDataEx SetPrinterDataExW
#define DeletePrinterDataEx DeletePrinterDataExW
#define StartDocPrinter StartDocPrinterW
