// Data protection: CryptProtectData and CryptUnprotectData. Protected data is bound
// to this machine: an authenticated cipher under a key kept in the system root,
// readable by its owner only.
#pragma once

#include <windows.h>

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, DATA_BLOB, *PDATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
  DWORD cbSize;
  DWORD dwPromptFlags;
  HWND hwndApp;
  LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_AUDIT 0x10
#define CRYPTPROTECT_VERIFY_PROTECTION 0x40

#ifndef NTE_BAD_DATA
#define NTE_BAD_DATA ((DWORD)0x80090005L)
#endif

// Protects pDataIn; pDataOut->pbData is allocated with LocalAlloc (free it with
// LocalFree). The optional entropy must be given again to unprotect.
QZAPI BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                                   PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                   DATA_BLOB* pDataOut);
// Unprotects what CryptProtectData made on this machine. FALSE with NTE_BAD_DATA for
// damaged data, data protected elsewhere or with other entropy. *ppszDataDescr (when
// asked for) is allocated with LocalAlloc.
QZAPI BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                                     PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                     DATA_BLOB* pDataOut);
