// Sending a message with a time limit.
#pragma once

#include <winuser.h>

#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008

// As SendMessageW, HWND_BROADCAST included; every window here answers on its own call,
// so the time limit is never reached. 0 for a window that does not exist.
QZAPI LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                                  DWORD_PTR* lpdwResult);
