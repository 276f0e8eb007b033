// Process tokens, starting a program as a user, and the pipes and standard handles a
// started program is given.
#pragma once

#include <windows.h>

#define TOKEN_ASSIGN_PRIMARY 0x0001
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008

// The pseudo handle of the calling process.
QZAPI HANDLE GetCurrentProcess(void);
// This machine has one user: the token of the calling process stands for it. Any other
// process handle is refused with ERROR_ACCESS_DENIED. CloseHandle releases the token.
QZAPI BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// Starts the program as the token's user: with a token of OpenProcessToken, as
// CreateProcessW does; any other handle is refused with ERROR_INVALID_HANDLE.
QZAPI BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                LPPROCESS_INFORMATION lpProcessInformation);

// ---------------------------------------------------------------- pipes and standard handles
#define STARTF_USESTDHANDLES 0x00000100
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

// An anonymous pipe: ReadFile on the read end, WriteFile on the write end. nSize, when
// not 0, is the least the pipe holds before a writer waits. Neither end is inherited by
// a started program unless it is one of the standard handles CreateProcessW is given
// (STARTF_USESTDHANDLES with bInheritHandles).
QZAPI BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);
// What a pipe's read end holds now: *lpTotalBytesAvail the bytes a read takes without
// waiting. Only the count is answered (lpBuffer and nBufferSize 0); FALSE for a handle
// that is no pipe.
QZAPI BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                         LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);
// The process's standard input, output or error; INVALID_HANDLE_VALUE for another
// number. The handle stays valid for the life of the process.
QZAPI HANDLE GetStdHandle(DWORD nStdHandle);
// FILE_TYPE_DISK, FILE_TYPE_CHAR, FILE_TYPE_PIPE, else FILE_TYPE_UNKNOWN.
QZAPI DWORD GetFileType(HANDLE hFile);
