// The encryption kit's exports, for the modules that load ZRKTdll and bind them by
// name. Every export answers a SecureDocStatus (0 on success).
//
// The buffers handed out belong to the kit: they stay valid until the next call of
// the same session that produces output, or until ZRKT_Destroy or ZRKT_Initialize.
#pragma once

#include <windows.h>

extern "C" {

int ZRKT_Initialize(void);
int ZRKT_Encrypt(int keyMode, int algorithm, int keyBits, const char* passphrase, const BYTE* data,
                 DWORD dataLength, BYTE** outCipher, DWORD* outCipherLength, BYTE** outHeader,
                 DWORD* outHeaderLength);
int ZRKT_Decrypt(const BYTE* input, DWORD inputLength, const char* passphrase, BYTE** outPlain,
                 int* outPlainLength);
int ZRKT_IsPassphraseRequired(const BYTE* input, DWORD inputLength, int* outRequired);
int ZRKT_Destroy(void);
int ZRKT_GetBlockSize(const BYTE* input, DWORD inputLength, DWORD* outSize);

}  // extern "C"

typedef int (*PFN_ZRKT_Initialize)(void);
typedef int (*PFN_ZRKT_Encrypt)(int, int, int, const char*, const BYTE*, DWORD, BYTE**, DWORD*, BYTE**, DWORD*);
typedef int (*PFN_ZRKT_Decrypt)(const BYTE*, DWORD, const char*, BYTE**, int*);
typedef int (*PFN_ZRKT_IsPassphraseRequired)(const BYTE*, DWORD, int*);
typedef int (*PFN_ZRKT_Destroy)(void);
typedef int (*PFN_ZRKT_GetBlockSize)(const BYTE*, DWORD, DWORD*);
