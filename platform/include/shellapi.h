// The shell's way of opening a document or address with the program registered for it.
#pragma once

#include <windows.h>

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_NOASSOC 31

// Opens `file` with the command the registry gives its class: an address "scheme:..." is
// of the class named by its scheme, a file of the class named by the default value of its
// extension's key under HKEY_CLASSES_ROOT. The class's "shell\<verb>\command" (verb
// "open" when NULL) is the command line: "%1" or "%L" stand for the file, which is
// otherwise appended in quotes; `parameters` follow. The line starts a program as
// CreateProcessW does. Above 32 when it started; SE_ERR_FNF for a file that does not
// exist or a program that cannot be started; SE_ERR_NOASSOC when no command is registered.
QZAPI HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                                     LPCWSTR lpDirectory, INT nShowCmd);

// Starts a program from an ANSI command line, as CreateProcessW would (no shell); above
// 31 when it started, else ERROR_FILE_NOT_FOUND (or 0 for an empty line). Kept with the
// shell's calls here so that the common header stays as it is.
QZAPI UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow);
