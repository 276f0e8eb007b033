// The spool record stream. In record mode the PostScript core's output buffer holds
// a sequence of records, each a 12-byte header and its payload; the spool hook
// (QZ2PS3S) reads them back and turns them into the job's bytes: temporary and
// named files, replays of files into the job, file sizes known only once a file is
// complete, printer data and output redirection. All integers are little-endian.
#pragma once

#include <windows.h>

#include <cstddef>

// ---------------------------------------------------------------- header
struct SpoolRecordHeader {
  DWORD command;  // a SpoolCommand number
  DWORD length;   // payload bytes for data and named records; the argument for the others
  DWORD magic;    // kSpoolRecordMagic
};
static_assert(sizeof(SpoolRecordHeader) == 12);
static_assert(offsetof(SpoolRecordHeader, command) == 0);
static_assert(offsetof(SpoolRecordHeader, length) == 4);
static_assert(offsetof(SpoolRecordHeader, magic) == 8);

constexpr DWORD kSpoolRecordMagic = 0x0000ADD1;
constexpr DWORD kSpoolRecordHeaderSize = sizeof(SpoolRecordHeader);

// The core gathers its output in one buffer of this size. Every record other than
// a data record goes through that buffer whole, so its payload is never larger
// than the buffer less one header.
constexpr DWORD kSpoolBufferCapacity = 32768;
constexpr DWORD kSpoolMaxNamedPayload = kSpoolBufferCapacity - kSpoolRecordHeaderSize;

// ---------------------------------------------------------------- commands
enum SpoolCommand : DWORD {
  SPLCMD_SET_NAME = 0,                 // payload: wide name with its NUL; length 0 or less (signed): no name
  SPLCMD_OPEN_FILE = 1,                // length 0, no payload
  SPLCMD_CLOSE_FILE = 2,               // length 0, no payload
  SPLCMD_DROP_FILE = 3,                // length: list index (1-based, -1 last, -2 all)
  SPLCMD_PLAY_FILE = 4,                // length: list index (1-based, -1 last)
  SPLCMD_PLAY_NAMED_FILE = 5,          // payload: wide name with its NUL
  SPLCMD_PUT_NAMED_SIZE = 6,           // payload: wide name with its NUL
  SPLCMD_PUT_NAMED_SIZE_PREFIXED = 7,  // payload: wide name, then a SpoolSizeAddend in the last 4 bytes
  SPLCMD_PUT_NAMED_SIZE_BINARY = 8,    // payload: wide name with its NUL
  SPLCMD_PUT_FILE_SIZE = 9,            // length: list index (1-based, -1 last)
  SPLCMD_DATA = 15,                    // payload: job data (to the current file when one is open)
  SPLCMD_DATA_TO_OUTPUT = 16,          // payload: job data (always to the job output)
  SPLCMD_SET_PRINTER_DATA = 17,        // payload: value name, NUL, printer name, NUL, data (wide names)
  SPLCMD_COPY_NAMED_FILE = 18,         // payload: wide name with its NUL
  SPLCMD_REDIRECT_OUTPUT = 19,         // payload: wide name with its NUL
};

// List indexes in the length field of commands 3, 4 and 9 (read as signed).
constexpr LONG kSpoolIndexLast = -1;
constexpr LONG kSpoolIndexAll = -2;  // command 3 only

// ---------------------------------------------------------------- payloads
// Command 7: the name's characters, then this value in the payload's last 4 bytes;
// the size written is the file's size plus the addend. Its first 16 bits end the
// name, so the payload holds at least one character and the addend.
struct SpoolSizeAddend {
  LONG addend;
};
static_assert(sizeof(SpoolSizeAddend) == 4);
constexpr DWORD kSpoolMinPrefixedPayload = sizeof(WCHAR) + sizeof(SpoolSizeAddend);

// Command 8 writes the size as this 4-byte value.
struct SpoolBinarySize {
  DWORD size;
};
static_assert(sizeof(SpoolBinarySize) == 4);

// Command 17: two NUL-terminated wide names (value, printer) and the value's data,
// which takes the rest of the payload: length - 2 * (value chars + 1) - 2 * (printer chars + 1).
constexpr DWORD kSpoolMinPrinterDataPayload = 2 * sizeof(WCHAR);

// Command 19: the redirect name, at most 260 characters and its NUL.
constexpr DWORD kSpoolRedirectMaxChars = 260;
constexpr DWORD kSpoolRedirectMaxBytes = (kSpoolRedirectMaxChars + 1) * sizeof(WCHAR);
static_assert(kSpoolRedirectMaxBytes == 522);

// How a record's length field reads.
enum class SpoolArgument {
  Ignored,   // commands 1 and 2, and numbers the hook does not know: header only
  Index,     // commands 3, 4 and 9: a signed list index, no payload
  Data,      // commands 15 and 16: that many bytes of job data follow
  Payload,   // commands 5 to 8 and 17 to 19: that many payload bytes follow
  NameOrNone,  // command 0: a payload when the length (signed) is above 0, else none
};

constexpr SpoolArgument SpoolArgumentOf(DWORD command) {
  switch (command) {
    case SPLCMD_SET_NAME: return SpoolArgument::NameOrNone;
    case SPLCMD_DROP_FILE:
    case SPLCMD_PLAY_FILE:
    case SPLCMD_PUT_FILE_SIZE: return SpoolArgument::Index;
    case SPLCMD_DATA:
    case SPLCMD_DATA_TO_OUTPUT: return SpoolArgument::Data;
    case SPLCMD_PLAY_NAMED_FILE:
    case SPLCMD_PUT_NAMED_SIZE:
    case SPLCMD_PUT_NAMED_SIZE_PREFIXED:
    case SPLCMD_PUT_NAMED_SIZE_BINARY:
    case SPLCMD_SET_PRINTER_DATA:
    case SPLCMD_COPY_NAMED_FILE:
    case SPLCMD_REDIRECT_OUTPUT: return SpoolArgument::Payload;
    default: return SpoolArgument::Ignored;
  }
}

// ---------------------------------------------------------------- the hook's entry points
// As the core binds them from the spool hook by name. The job handle is the hook's.
typedef HANDLE(WINAPI* PFN_DrvSplStartDoc)(HANDLE hPrinter, DWORD jobId);
typedef BOOL(WINAPI* PFN_DrvSplStartPage)(HANDLE hJob);
typedef BOOL(WINAPI* PFN_DrvSplWritePrinter)(HANDLE hJob, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
typedef BOOL(WINAPI* PFN_DrvSplEndPage)(HANDLE hJob);
typedef BOOL(WINAPI* PFN_DrvSplEndDoc)(HANDLE hJob);
typedef BOOL(WINAPI* PFN_DrvSplClose)(HANDLE hJob);
typedef BOOL(WINAPI* PFN_DrvSplAbort)(HANDLE hJob);
