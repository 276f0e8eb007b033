// Process tokens and starting a program as a user.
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
