// The printer block kept as printer data in chunks, the read-only default blobs a
// setup may leave, and the list of extra data files registered with a printer.
#pragma once

#include <windows.h>

inline constexpr DWORD kPrinterDataChunkSize = 1024;
inline constexpr DWORD kPrinterDataMaxChunks = 100;  // chunk numbers have two digits at most
inline constexpr WCHAR kPrinterDataSizeValue[] = u"PrinterDataSize";
inline constexpr WCHAR kPrinterDataValue[] = u"PrinterData";
// The printer block's password, protected for this machine, apart from the blob.
inline constexpr WCHAR kPrinterPasswordValue[] = u"PrinterDataPassword";
inline constexpr DWORD kErrorDataFileRegistered = 1242;

// Slot 56: stores the chunks, the protected password, then the size. FALSE when a
// write fails or the block needs more than 100 chunks.
BOOL WINAPI WritePrinterSettingsData(HANDLE hPrinter, const BYTE* data, DWORD size);
// Slot 57: *pcbStored (when given) receives the stored size. With a buffer, the
// block is read only when the stored size equals cbBuffer, and copied only when
// every chunk is there in full; FALSE otherwise, the buffer unchanged.
BOOL WINAPI ReadPrinterSettingsData(HANDLE hPrinter, DWORD* pcbStored, BYTE* buffer, DWORD cbBuffer);
// mode 1: the document block ("DefaultDSData"), else the printer block ("DefaultPSData").
BOOL ReadDefaultSettingsData(HANDLE hPrinter, DWORD* pcbStored, BYTE* buffer, DWORD cbBuffer, DWORD mode);

BOOL GetDataFileCount(HANDLE hPrinter, DWORD* count);
// Slot 58: registers a file; a path already registered (any case) fails with 1242.
BOOL WINAPI AddPrinterDataFile(HANDLE hPrinter, LPCWSTR path, DWORD reserved);
// Slot 59: resolves the name against the Windows directory and registers it for the
// printer whose handle the settings' session block holds; TRUE for a NULL argument.
BOOL WINAPI AddDataFile(BYTE* settings, LPCWSTR fileName);
