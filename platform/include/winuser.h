// The window manager of the platform layer: classes, windows, messages, timers,
// painting. Windows live in memory; nothing is ever shown on a screen.
#pragma once

#include <windows.h>

// The meaning of the result depends on the message. Messages a procedure does not handle should go
// to DefWindowProcW, or to the previous procedure when the window was subclassed.
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// The third argument is the timer's id and the last one a tick count.
typedef VOID(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// Returning FALSE ends the walk early, so a callback that wants every window must return TRUE each
// time.
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

// Has the fields of WNDCLASSW in the same order, with cbSize added in front and hIconSm at the
// end. Because of cbSize the two cannot be cast to each other.
typedef struct tagWNDCLASSEXW {
  // Set to sizeof(WNDCLASSEXW) before the structure is passed in.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  // Extra bytes kept for each window, reached through GetWindowLongPtrW with offsets from 0 up. A
  // class that runs on DefDlgProcW needs at least DLGWINDOWEXTRA.
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  // Either a brush or a system colour index plus one cast to HBRUSH. The one is added because
  // COLOR_SCROLLBAR is 0 and would look like no brush: COLOR_WINDOW, 5, is passed as 6.
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;
typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

// hwnd is null for a message posted to a thread, and DispatchMessageW then has no window to
// deliver it to. The message loop must handle such messages itself.
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

// Arrives through lParam of WM_NCCREATE and WM_CREATE. The fields are the arguments of
// CreateWindowExW in exact reverse order, which is why cy stands before cx and y before x.
typedef struct tagCREATESTRUCTW {
  // The lpParam given to CreateWindowExW, the usual way to hand a C++ object to its window
  // procedure.
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// Carried by WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED. Read flags first: with SWP_NOMOVE set x
// and y mean nothing, and with SWP_NOSIZE the same goes for cx and cy.
typedef struct tagWINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
} WINDOWPOS, *LPWINDOWPOS, *PWINDOWPOS;

typedef struct tagMINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
} MINMAXINFO, *PMINMAXINFO, *LPMINMAXINFO;

// The form WM_NCCALCSIZE uses when wParam is TRUE. rgrc[0] comes in as the new window rectangle
// and goes out as the client rectangle.
typedef struct tagNCCALCSIZE_PARAMS {
  RECT rgrc[3];
  PWINDOWPOS lppos;
} NCCALCSIZE_PARAMS, *LPNCCALCSIZE_PARAMS;

// Filled by BeginPaint and handed back unchanged to EndPaint. Draw with its hdc, which is clipped
// to the area that needs painting.
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  // Nonzero when the background has still to be erased, so the painting code must do it.
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

// ------------------------------------------------------------ styles
#define WS_OVERLAPPED 0x00000000L
// Uses the top bit, so a style kept in a signed LONG, as in CREATESTRUCTW, turns negative. Test it
// with & and not by comparing sizes.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Two bits, WS_BORDER | WS_DLGFRAME. A plain & is also nonzero for a window with just a border, so
// check (style & WS_CAPTION) == WS_CAPTION.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// The minimize and maximize boxes share their bits with WS_GROUP and WS_TABSTOP. On a top-level
// window with a caption they mean boxes; on a dialog's control they mean keyboard grouping.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Adds up to 0x00CF0000.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_CHILDWINDOW WS_CHILD
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_RIGHT 0x00001000L
#define WS_EX_RTLREADING 0x00002000L
#define WS_EX_LEFTSCROLLBAR 0x00004000L
#define WS_EX_LAYOUTRTL 0x00400000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_SAVEBITS 0x0800
#define CS_GLOBALCLASS 0x4000
// The smallest int, chosen from outside the range of real positions. It is meant for overlapped
// windows, as x for the position and as width for the size.
#define CW_USEDEFAULT ((int)0x80000000)
#define HWND_DESKTOP ((HWND)0)
// Given as the parent, it makes a window that exists to receive messages and takes no part in the
// visible window tree.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
// Equal to HWND_DESKTOP and to a null handle; the parameter it is passed to decides the meaning.
// As an insert-after value it puts the window at the top of its siblings.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)
#define HWND_BROADCAST ((HWND)0xffff)

// ------------------------------------------------------------ window longs
#define GWLP_WNDPROC (-4)
// Negative indexes name the built-in slots, while indexes from 0 up are byte offsets into the
// window's own extra bytes. The two ranges cannot collide.
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_USERDATA (-21)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID GWLP_ID
// The older names have the same index, but GetWindowLongW and SetWindowLongW carry a LONG. Where
// pointers are wider than that, use the Ptr functions for user data and procedures, or the upper
// half is lost.
#define GWL_USERDATA GWLP_USERDATA
#define GWL_WNDPROC GWLP_WNDPROC
// Byte offsets into a dialog's extra bytes, spaced for 8-byte slots: 0 to 7, 8 to 15 and 16 to 23.
// All three fit in the 30 bytes of DLGWINDOWEXTRA. A dialog procedure stores a message's result
// here and returns TRUE.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DWL_MSGRESULT DWLP_MSGRESULT
#define DWL_USER DWLP_USER
// Class indexes reuse numbers of the window indexes: -8 is also GWLP_HWNDPARENT, -12 is GWLP_ID
// and -20 is GWL_EXSTYLE. Passing one to the wrong family of functions still compiles but reads
// something else.
#define GCLP_MENUNAME (-8)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCW_ATOM (-32)

// ------------------------------------------------------------ walks
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
// Gives the real parent. GetParent can answer the owner instead when asked about a top-level
// popup.
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

// ------------------------------------------------------------ showing, positioning
#define SW_HIDE 0
// Show commands are numbers, not bits, and some are doubled: SW_SHOWNORMAL and SW_NORMAL are both
// 1, SW_SHOWMAXIMIZED and SW_MAXIMIZE both 3.
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
// Many of these switch something off, so flags of 0 move, size, reorder and activate all at once.
// To resize alone, pass SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE = 0x0016.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
// Makes the frame be worked out again. Needed after a style that affects the frame was changed
// with SetWindowLongW, since that call alone leaves the old client area in place.
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
typedef HANDLE HDWP;

// ------------------------------------------------------------ messages
#define WM_NULL 0x0000
// Sent before CreateWindowExW returns, so the caller has no handle yet. Answering -1 gives up the
// creation, and the caller receives a null handle.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
// Stops and restarts drawing, for instance around filling a long list. Invalidate the window after
// switching it back on, so that the changes show.
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
// Keeps coming while part of the window is invalid. A handler that neither calls BeginPaint nor
// validates the area gets it again without end.
#define WM_PAINT 0x000F
// A request that may be refused by not passing it on; DefWindowProcW answers it by destroying the
// window.
#define WM_CLOSE 0x0010
// Belongs to the thread's queue and never reaches a window procedure in the normal loop:
// GetMessageW returns 0 for it and the loop ends. Produce it with PostQuitMessage.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_SETTINGCHANGE 0x001A
#define WM_ACTIVATEAPP 0x001C
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_CHILDACTIVATE 0x0022
#define WM_GETMINMAXINFO 0x0024
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_DELETEITEM 0x002D
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_COMPAREITEM 0x0039
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
// lParam points to an NMHDR, often the head of a longer structure chosen by its code field. The
// pointer is good just while the message is handled, so it is sent and not posted.
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_NOTIFYFORMAT 0x0055
#define WM_CONTEXTMENU 0x007B
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
// Comes before WM_CREATE, and here FALSE, not -1, is the answer that stops the creation.
#define WM_NCCREATE 0x0081
// The last message a window normally gets, after WM_DESTROY and after its children are gone. Free
// per-window data here, because messages still arrive between the two.
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_GETDLGCODE 0x0087
// The FIRST and LAST names bound a range for message filters. WM_KEYFIRST is WM_KEYDOWN itself, so
// a switch cannot hold both.
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
// Made by TranslateMessage from a key press, so a loop that leaves out that call sees keys but no
// characters.
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
// Sent once the controls exist. Returning TRUE leaves the focus to the dialog manager; return
// FALSE after setting it yourself.
#define WM_INITDIALOG 0x0110
// LOWORD(wParam) is the item's id, HIWORD(wParam) the notification code and lParam the control. A
// menu choice also has code 0, like BN_CLICKED, but its lParam is 0.
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_INITMENUPOPUP 0x0117
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MOUSELAST 0x020D
#define WM_PARENTNOTIFY 0x0210
#define WM_CAPTURECHANGED 0x0215
// Numbers from WM_USER up belong to the window's class, so they clash between classes: dialogs
// already use WM_USER + 0 to + 2. Numbers from WM_APP up are for the application's own use.
#define WM_USER 0x0400
#define WM_APP 0x8000

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define SC_CLOSE 0xF060
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define SIZE_RESTORED 0

// Zero, the absence of PM_REMOVE. A loop that peeks this way sees the same message over and over
// until something takes it out.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Several flags come in opposing pairs, such as invalidate and validate. To repaint a window and
// its children at once, with erasing, combine RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN |
// RDW_UPDATENOW = 0x0185.
#define RDW_INVALIDATE 0x0001
#define RDW_INTERNALPAINT 0x0002
#define RDW_ERASE 0x0004
#define RDW_VALIDATE 0x0008
#define RDW_NOINTERNALPAINT 0x0010
#define RDW_NOERASE 0x0020
#define RDW_NOCHILDREN 0x0040
#define RDW_ALLCHILDREN 0x0080
#define RDW_UPDATENOW 0x0100
#define RDW_ERASENOW 0x0200
#define RDW_FRAME 0x0400
#define RDW_NOFRAME 0x0800

// Packs two 16-bit halves. The step through DWORD keeps the upper half of a 64-bit result zero
// where a signed value would be extended: MAKELPARAM(-1, 5) is 0x0005FFFF.
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
#ifndef GET_X_LPARAM
// The cast to short restores the sign: a low word of 0xFFFF becomes -1, where LOWORD alone gives
// 65535. Coordinates do go negative, for example while the mouse is captured and left of the
// window.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#endif

// ------------------------------------------------------------ keys
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F2 0x71

// ------------------------------------------------------------ classes
QZAPI ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// Answers 0 on failure. The atom can stand in for the class name when passed through MAKEINTATOM.
QZAPI ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// Destroy the windows of the class first; ERROR_CLASS_HAS_WINDOWS exists for the case where some
// remain.
QZAPI BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
QZAPI BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);
QZAPI BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass);
QZAPI int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
QZAPI ULONG_PTR GetClassLongPtrW(HWND hWnd, int nIndex);
// Changes the class and so affects its existing windows too. To alter one window, use
// SetWindowLongPtrW.
QZAPI ULONG_PTR SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);

// ------------------------------------------------------------ windows
QZAPI HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                           int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                           LPVOID lpParam);
// Supplies 0 for the extended style and passes everything else on in the same order.
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, a) CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, a)
QZAPI BOOL DestroyWindow(HWND hWnd);
QZAPI BOOL IsWindow(HWND hWnd);
QZAPI BOOL IsChild(HWND hWndParent, HWND hWnd);
QZAPI HWND GetParent(HWND hWnd);
// Does not touch the style bits, so the caller must switch between WS_CHILD and WS_POPUP itself
// when a window gains or loses a parent.
QZAPI HWND SetParent(HWND hWndChild, HWND hWndNewParent);
QZAPI HWND GetAncestor(HWND hwnd, UINT gaFlags);
QZAPI HWND GetWindow(HWND hWnd, UINT uCmd);
QZAPI HWND GetTopWindow(HWND hWnd);
QZAPI HWND GetDesktopWindow(void);
// Pass the previous result as hWndChildAfter to go on from there, which is how several children
// with the same class or title are found in turn.
QZAPI HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow);
QZAPI BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
QZAPI DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
QZAPI LONG GetWindowLongW(HWND hWnd, int nIndex);
QZAPI LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);
QZAPI LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
// Returns the previous value, so 0 may mean either failure or a slot that held 0. Clear the last
// error before the call and check it afterwards to tell them apart.
QZAPI LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
QZAPI int GetDlgCtrlID(HWND hWnd);
QZAPI BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
QZAPI int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
QZAPI int GetWindowTextLengthW(HWND hWnd);
QZAPI BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
// The left and top come back as 0, so right and bottom are the width and height. Use
// MapWindowPoints to place the rectangle in another window.
QZAPI BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
QZAPI BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint);
QZAPI BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint);
// A RECT can be converted in one call by passing it as two points, with cPoints 2.
QZAPI int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints);
QZAPI BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
QZAPI BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
// The window rectangle a client rectangle needs with a frame and caption of these styles
// (menu bars take no room on this display).
QZAPI BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle);
// The rectangle grows outwards from the client area, so starting from 0, 0 the left and top become
// negative for a framed window. The size to ask for is right - left by bottom - top.
QZAPI BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu);
QZAPI BOOL IsIconic(HWND hWnd);
QZAPI BOOL IsZoomed(HWND hWnd);
QZAPI HDWP BeginDeferWindowPos(int nNumWindows);
// Each call may move the list, so go on with the handle it returned and drop the old one. After a
// null result give up the batch and do not call EndDeferWindowPos.
QZAPI HDWP DeferWindowPos(HDWP hWinPosInfo, HWND hWnd, HWND hWndInsertAfter, int x, int y, int cx, int cy,
                          UINT uFlags);
QZAPI BOOL EndDeferWindowPos(HDWP hWinPosInfo);
QZAPI BOOL BringWindowToTop(HWND hWnd);
// Returns whether the window was visible before, not whether the call worked.
QZAPI BOOL ShowWindow(HWND hWnd, int nCmdShow);
QZAPI BOOL IsWindowVisible(HWND hWnd);
// Nonzero means the window was disabled before the call, which lets a caller put the old state
// back.
QZAPI BOOL EnableWindow(HWND hWnd, BOOL bEnable);
QZAPI BOOL IsWindowEnabled(HWND hWnd);
QZAPI HWND SetFocus(HWND hWnd);
QZAPI HWND GetFocus(void);
QZAPI HWND SetActiveWindow(HWND hWnd);
QZAPI HWND GetActiveWindow(void);
QZAPI BOOL SetForegroundWindow(HWND hWnd);
QZAPI HWND GetForegroundWindow(void);
QZAPI HWND SetCapture(HWND hWnd);
QZAPI HWND GetCapture(void);
QZAPI BOOL ReleaseCapture(void);

// ------------------------------------------------------------ properties
QZAPI BOOL SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData);
QZAPI HANDLE GetPropW(HWND hWnd, LPCWSTR lpString);
// Hands back the stored value and forgets it. The window does not free what the value refers to,
// so take properties off by WM_DESTROY and release them there.
QZAPI HANDLE RemovePropW(HWND hWnd, LPCWSTR lpString);

// ------------------------------------------------------------ messages
QZAPI LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Returns before the message is handled, so pointers to local variables must not be passed in it.
// SendMessageW waits for the result and has no such limit.
QZAPI BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
QZAPI UINT RegisterWindowMessageW(LPCWSTR lpString);
QZAPI BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Just leaves a mark in the queue and returns. nExitCode comes out as wParam of WM_QUIT.
QZAPI VOID PostQuitMessage(int nExitCode);
// Despite the BOOL type there are three answers: nonzero for a message, 0 for WM_QUIT and -1 for
// an error. Write the loop condition as > 0.
QZAPI BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
QZAPI BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
QZAPI BOOL TranslateMessage(const MSG* lpMsg);
QZAPI LRESULT DispatchMessageW(const MSG* lpMsg);
QZAPI DWORD GetMessagePos(void);
QZAPI LONG GetMessageTime(void);
QZAPI LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// The way to reach the procedure that a subclass replaced. Do not call the saved WNDPROC directly,
// since the stored value may be a special handle and not an address.
QZAPI LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// ------------------------------------------------------------ timers
QZAPI UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// Does not take back a WM_TIMER that is already queued, so a handler may still see one after this
// call.
QZAPI BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// ------------------------------------------------------------ painting
QZAPI BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
QZAPI BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
QZAPI BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);
// Sends WM_PAINT straight to the procedure if some part is invalid and does nothing otherwise, so
// invalidate first.
QZAPI BOOL UpdateWindow(HWND hWnd);
QZAPI BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags);
// Validates the area and must be paired with EndPaint. Use it just inside WM_PAINT; elsewhere take
// a DC from GetDC.
QZAPI HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
QZAPI BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

// ------------------------------------------------------------ input state
QZAPI BOOL GetCursorPos(LPPOINT lpPoint);
QZAPI BOOL SetCursorPos(int X, int Y);
// The sign bit means down and the lowest bit toggled, so test for < 0. It reflects the state as of
// the last message taken from the queue, while GetAsyncKeyState tells the state now.
QZAPI SHORT GetKeyState(int nVirtKey);
QZAPI SHORT GetAsyncKeyState(int vKey);
QZAPI BOOL GetKeyboardState(PBYTE lpKeyState);  // 256 bytes: bit 7 down, bit 0 toggled

// ------------------------------------------------------------ hooks
typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
#define WH_MIN (-1)
#define WH_KEYBOARD 2
#define WH_CBT 5
#define WH_MAX 14
#define HC_ACTION 0
#define ERROR_INVALID_HOOK_HANDLE 1404L
// Keep the handle for UnhookWindowsHookEx. A thread id of 0 asks for a hook on more than one
// thread, which needs the procedure to be in a module given by hmod.
QZAPI HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE hmod, DWORD dwThreadId);
QZAPI BOOL UnhookWindowsHookEx(HHOOK hhk);
// A hook procedure should pass on what it does not consume, and must do so without acting on it
// when the code is negative.
QZAPI LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam);

// ------------------------------------------------------------ rectangles
QZAPI BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom);
QZAPI BOOL SetRectEmpty(LPRECT lprc);
QZAPI BOOL IsRectEmpty(const RECT* lprc);
QZAPI BOOL OffsetRect(LPRECT lprc, int dx, int dy);
// Moves both opposite edges, so dx = 2 makes the rectangle 4 wider. Negative values shrink it.
QZAPI BOOL InflateRect(LPRECT lprc, int dx, int dy);
QZAPI BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
QZAPI BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2);
// The left and top edges count as inside, the right and bottom ones do not: in 0, 0, 10, 10 the
// point 0, 0 is in and 10, 10 is out.
QZAPI BOOL PtInRect(const RECT* lprc, POINT pt);
QZAPI BOOL EqualRect(const RECT* lprc1, const RECT* lprc2);
QZAPI BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc);

#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_DWP_HANDLE 1405L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L

// ------------------------------------------------------------ system colours and metrics
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
// The 3D names repeat the button colours under other names, so they change together with them.
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXFRAME 32
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CYFRAME 33
#define SM_CXSIZE 30
#define SM_CYSIZE 31
QZAPI DWORD GetSysColor(int nIndex);
// The brush belongs to the system and is shared; do not delete it.
QZAPI HBRUSH GetSysColorBrush(int nIndex);
QZAPI BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues);
QZAPI int GetSystemMetrics(int nIndex);

// ------------------------------------------------------------ window DCs
QZAPI HDC GetDC(HWND hWnd);
QZAPI HDC GetWindowDC(HWND hWnd);
// Gives back a DC from GetDC or GetWindowDC, for the same window. One from BeginPaint is ended by
// EndPaint instead.
QZAPI int ReleaseDC(HWND hWnd, HDC hDC);

// ------------------------------------------------------------ more messages
#define WM_QUERYENDSESSION 0x0011
#define WM_QUERYOPEN 0x0013
#define WM_DEVMODECHANGE 0x001B
// Inside a dialog prefer this to SetFocus, because it also moves the default button's border along
// with the focus.
#define WM_NEXTDLGCTL 0x0028
#define WM_VKEYTOITEM 0x002E
#define WM_CHARTOITEM 0x002F
#define WM_QUERYDRAGICON 0x0037
#define WM_SETHOTKEY 0x0032
#define WM_DEADCHAR 0x0103
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_UNDO 0x0304
// The turn is a signed value in HIWORD(wParam), and the position in lParam is in screen
// coordinates, unlike that of the button messages.
#define WM_MOUSEWHEEL 0x020A
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_RBUTTONDBLCLK 0x0206
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_NCLBUTTONUP 0x00A2
#define WM_NCRBUTTONDOWN 0x00A4
#define WM_NCRBUTTONUP 0x00A5
#define WM_NCMOUSEMOVE 0x00A0
#define WM_ENTERIDLE 0x0121
#define WM_CHANGEUISTATE 0x0127
#define WM_UPDATEUISTATE 0x0128
#define WM_QUERYUISTATE 0x0129
#define WM_THEMECHANGED 0x031A

// ------------------------------------------------------------ hit tests
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
#define HTBORDER 18
#define HTCLOSE 20

// ------------------------------------------------------------ dialogs
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#pragma pack(push, 2)
// Packed to 2 bytes because the template is a byte format: 4 + 4 + 2 + 4 * 2 = 18. Normal
// alignment would pad it to 20 and shift everything behind it. Menu, class and title follow as
// variable-length data.
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  // The number of DLGITEMTEMPLATE entries that follow. Each entry must start on a 4-byte boundary,
  // and with an 18-byte header that takes explicit padding when a template is built in memory.
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW, *LPDLGTEMPLATE;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;
typedef const DLGTEMPLATE* LPCDLGTEMPLATE;
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
} DLGITEMTEMPLATE, *PDLGITEMTEMPLATEW, *LPDLGITEMTEMPLATEW;
#pragma pack(pop)
// Stops the build if the packing is lost, since templates would then be read from wrong offsets.
static_assert(sizeof(DLGTEMPLATE) == 18);
static_assert(sizeof(DLGITEMTEMPLATE) == 18);

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define DLGWINDOWEXTRA 30
// MAKEINTATOM may be defined just below; that works because a macro is expanded where it is used,
// not where it is defined.
#define WC_DIALOG MAKEINTATOM(0x8002)
#ifndef MAKEINTATOM
// Puts a 16-bit number in a string pointer. Code that takes a class name must check for values
// below 0x10000 before reading it as text.
#define MAKEINTATOM(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#endif

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
// Stands in the high word of the DM_GETDEFID answer when there is a default button, whose id is
// then in the low word.
#define DC_HASDEFID 0x534B

#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
// The same bit as DLGC_WANTALLKEYS; the two names cannot be told apart in an answer to
// WM_GETDLGCODE.
#define DLGC_WANTMESSAGE 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000

#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Makes a modeless dialog and returns at once. The caller's message loop must offer messages to
// IsDialogMessageW, and the dialog is closed with DestroyWindow.
QZAPI HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam);
QZAPI HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                      DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define CreateDialogW(i, t, p, f) CreateDialogParamW(i, t, p, f, 0)
#define CreateDialogIndirectW(i, t, p, f) CreateDialogIndirectParamW(i, t, p, f, 0)
// Runs its own message loop and returns only when the dialog ends, with the value given to
// EndDialog. Results of 0 and -1 can also mean failure, so choose other values for real answers.
QZAPI INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                              LPARAM dwInitParam);
QZAPI INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                      DLGPROC lpDialogFunc, LPARAM dwInitParam);
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
#define DialogBoxIndirectW(i, t, p, f) DialogBoxIndirectParamW(i, t, p, f, 0)
// For dialogs started by the DialogBox functions. It marks the dialog as finished and returns, so
// the rest of the dialog procedure still runs.
QZAPI BOOL EndDialog(HWND hDlg, INT_PTR nResult);
// Not to be called from a DLGPROC: it calls that procedure itself and would recurse. A DLGPROC
// returns FALSE to get the default handling.
QZAPI LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// Nonzero means the message was used up, so skip TranslateMessage and DispatchMessageW for it;
// otherwise it is handled twice.
QZAPI BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
QZAPI HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
QZAPI BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
QZAPI UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
QZAPI BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// Text that is no number also gives 0. Pass lpTranslated to tell that apart from a real 0.
QZAPI UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
QZAPI BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
QZAPI BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
QZAPI UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
QZAPI LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
QZAPI HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
QZAPI HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
// Turns dialog units into pixels: a quarter of the font's average width across and an eighth of
// its height down. With an 8 by 16 font, 40 by 16 units become 80 by 32 pixels.
QZAPI BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
QZAPI LONG GetDialogBaseUnits(void);
QZAPI HWND WindowFromPoint(POINT Point);
QZAPI HWND ChildWindowFromPoint(HWND hWndParent, POINT Point);
QZAPI BOOL MessageBeep(UINT uType);

// ------------------------------------------------------------ control classes
#define WC_BUTTONW u"Button"
#define WC_STATICW u"Static"
#define WC_EDITW u"Edit"
#define WC_LISTBOXW u"ListBox"
#define WC_COMBOBOXW u"ComboBox"
#define WC_SCROLLBARW u"ScrollBar"

// Buttons.
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_USERBUTTON 0x00000008L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_PUSHBOX 0x0000000AL
#define BS_OWNERDRAW 0x0000000BL
// The low four bits are one number, not flags. Compare (style & BS_TYPEMASK) with the type:
// BS_AUTOCHECKBOX is 3 and would also pass a bit test for BS_CHECKBOX, 2.
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_TEXT 0x00000000L
#define BS_ICON 0x00000040L
#define BS_BITMAP 0x00000080L
#define BS_LEFT 0x00000100L
#define BS_RIGHT 0x00000200L
// Both the left and the right bit, as BS_VCENTER is both top and bottom, so test these pairs as a
// whole.
#define BS_CENTER 0x00000300L
#define BS_TOP 0x00000400L
#define BS_BOTTOM 0x00000800L
#define BS_VCENTER 0x00000C00L
#define BS_PUSHLIKE 0x00001000L
#define BS_MULTILINE 0x00002000L
#define BS_NOTIFY 0x00004000L
#define BS_FLAT 0x00008000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BM_GETIMAGE 0x00F6
#define BM_SETIMAGE 0x00F7
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
#define BN_CLICKED 0
#define BN_PAINT 1
#define BN_DISABLE 4
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// Statics.
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_GRAYFRAME 0x00000008L
#define SS_WHITEFRAME 0x00000009L
#define SS_USERITEM 0x0000000AL
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_OWNERDRAW 0x0000000DL
#define SS_BITMAP 0x0000000EL
#define SS_ENHMETAFILE 0x0000000FL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
#define SS_ETCHEDFRAME 0x00000012L
// Static types take five bits, one more than button types, since SS_ETCHEDHORZ starts at 0x10.
#define SS_TYPEMASK 0x0000001FL
#define SS_REALSIZECONTROL 0x00000040L
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_RIGHTJUST 0x00000400L
#define SS_REALSIZEIMAGE 0x00000800L
#define SS_SUNKEN 0x00001000L
#define SS_EDITCONTROL 0x00002000L
#define SS_ENDELLIPSIS 0x00004000L
#define SS_PATHELLIPSIS 0x00008000L
// SS_ENDELLIPSIS and SS_PATHELLIPSIS together, so mask both bits before comparing.
#define SS_WORDELLIPSIS 0x0000C000L
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define STN_CLICKED 0
#define STN_DBLCLK 1
#define STN_ENABLE 2
#define STN_DISABLE 3
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define IMAGE_ENHMETAFILE 3

// Edits.
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_OEMCONVERT 0x0400L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
// A start of 0 with an end of -1 selects the whole text; a start of -1 removes the selection.
#define EM_SETSEL 0x00B1
#define EM_GETRECT 0x00B2
#define EM_SCROLLCARET 0x00B7
#define EM_GETMODIFY 0x00B8
#define EM_SETMODIFY 0x00B9
#define EM_GETLINECOUNT 0x00BA
#define EM_LINEINDEX 0x00BB
#define EM_LINELENGTH 0x00C1
#define EM_REPLACESEL 0x00C2
// Before sending it, put the buffer's size in characters in its first WORD. The copied line gets
// no terminating zero, so add one using the returned length.
#define EM_GETLINE 0x00C4
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_CANUNDO 0x00C6
#define EM_UNDO 0x00C7
#define EM_LINEFROMCHAR 0x00C9
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_GETPASSWORDCHAR 0x00D2
#define EM_EMPTYUNDOBUFFER 0x00CD
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
// Sent before the changed text is drawn, while EN_CHANGE follows afterwards. Changing the text
// inside either handler triggers them again, so guard against recursion.
#define EN_UPDATE 0x0400
#define EN_ERRSPACE 0x0500
#define EN_MAXTEXT 0x0501

// List boxes.
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_NOREDRAW 0x0004L
#define LBS_MULTIPLESEL 0x0008L
#define LBS_OWNERDRAWFIXED 0x0010L
#define LBS_OWNERDRAWVARIABLE 0x0020L
#define LBS_HASSTRINGS 0x0040L
#define LBS_USETABSTOPS 0x0080L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_MULTICOLUMN 0x0200L
#define LBS_WANTKEYBOARDINPUT 0x0400L
#define LBS_EXTENDEDSEL 0x0800L
#define LBS_DISABLENOSCROLL 0x1000L
#define LBS_NODATA 0x2000L
#define LBS_NOSEL 0x4000L
// Mixes list box styles with window styles: 0x0001 + 0x0002 + 0x00200000 + 0x00800000 =
// 0x00A00003.
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)
#define LB_OKAY 0
// Also the answer for no selection. Item data of -1 looks the same, so avoid storing that value.
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LB_ADDSTRING 0x0180
// Puts the string at the given index even in a list with LBS_SORT, whereas LB_ADDSTRING sorts it
// in. Use the index that comes back, not the one expected.
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_SELITEMRANGEEX 0x0183
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
// Takes no buffer size. Ask LB_GETTEXTLEN first and allow one more character for the terminator.
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_GETTOPINDEX 0x018E
#define LB_FINDSTRING 0x018F
#define LB_GETSELCOUNT 0x0190
#define LB_GETSELITEMS 0x0191
#define LB_SETTABSTOPS 0x0192
#define LB_GETHORIZONTALEXTENT 0x0193
#define LB_SETHORIZONTALEXTENT 0x0194
#define LB_SETCOLUMNWIDTH 0x0195
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMRECT 0x0198
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_SETCARETINDEX 0x019E
#define LB_GETCARETINDEX 0x019F
#define LB_SETITEMHEIGHT 0x01A0
#define LB_GETITEMHEIGHT 0x01A1
#define LB_FINDSTRINGEXACT 0x01A2
#define LB_ITEMFROMPOINT 0x01A9
#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

// Combo boxes.
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// The three kinds are the numbers 1, 2 and 3, so this one has the bits of both others. Mask with 3
// and compare.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_OWNERDRAWFIXED 0x0010L
#define CBS_OWNERDRAWVARIABLE 0x0020L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_OEMCONVERT 0x0080L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CBS_DISABLENOSCROLL 0x0800L
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_GETDROPPEDCONTROLRECT 0x0152
#define CB_SETITEMHEIGHT 0x0153
#define CB_GETITEMHEIGHT 0x0154
#define CB_GETDROPPEDSTATE 0x0157
#define CB_FINDSTRINGEXACT 0x0158
// -1 here but -2 for list boxes, and the focus codes differ too: 3 and 4 against 4 and 5. A
// handler must know which kind of control sent the code.
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// Scroll bars.
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBS_TOPALIGN 0x0002L
#define SBS_LEFTALIGN 0x0002L
#define SBS_BOTTOMALIGN 0x0004L
#define SBS_RIGHTALIGN 0x0004L
#define SBS_SIZEBOX 0x0008L
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
// The position sent with a scroll message has just 16 bits. For longer ranges call GetScrollInfo
// with SIF_TRACKPOS during the drag.
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SBM_SETPOS 0x00E0
#define SBM_GETPOS 0x00E1
#define SBM_SETRANGE 0x00E2
#define SBM_SETRANGEREDRAW 0x00E6
#define SBM_GETRANGE 0x00E3
#define SBM_ENABLE_ARROWS 0x00E4
#define ESB_ENABLE_BOTH 0x0000
// These values name what is switched off, so 0 enables both arrows.
#define ESB_DISABLE_LEFT 0x0001
#define ESB_DISABLE_RIGHT 0x0002
#define ESB_DISABLE_UP 0x0001
#define ESB_DISABLE_DOWN 0x0002
#define ESB_DISABLE_BOTH 0x0003
#define SBM_SETSCROLLINFO 0x00E9
#define SBM_GETSCROLLINFO 0x00EA
#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
// Equals 0x0017. SIF_DISABLENOSCROLL, 0x0008, is left out because it is an instruction for setting
// and not a value to read.
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
typedef struct tagSCROLLINFO {
  // Set it to sizeof(SCROLLINFO), and fMask to the wanted fields, before either call; fields
  // without their mask bit are not exchanged.
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  // With a page set, the highest reachable position is nMax - nPage + 1: for 0 to 99 with a page
  // of 10 it is 90.
  UINT nPage;
  int nPos;
  int nTrackPos;
} SCROLLINFO, *LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;
QZAPI int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw);
QZAPI BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
QZAPI int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
QZAPI int GetScrollPos(HWND hWnd, int nBar);
QZAPI BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
QZAPI BOOL GetScrollRange(HWND hWnd, int nBar, LPINT lpMinPos, LPINT lpMaxPos);

// ------------------------------------------------------------ owner draw
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
#define ODS_DEFAULT 0x0020
#define ODS_COMBOBOXEDIT 0x1000
typedef struct tagDRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  // Unsigned, so the -1 used for an empty list or combo box arrives as 0xFFFFFFFF. Check for it
  // before fetching the item's text.
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  // Leave this DC as it was: select the old objects back in before returning from WM_DRAWITEM.
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT, *PDRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
// The owner fills in itemHeight, and itemWidth for menus. There is no window handle in it, and a
// fixed-height control asks while it is being created, before WM_INITDIALOG.
typedef struct tagMEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *PMEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;
typedef struct tagDELETEITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  HWND hwndItem;
  ULONG_PTR itemData;
} DELETEITEMSTRUCT, *PDELETEITEMSTRUCT, *LPDELETEITEMSTRUCT;

// ------------------------------------------------------------ drawing helpers
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
// Works for single lines, so combine it with DT_SINGLELINE. Text centred both ways is 0x01 | 0x04
// | 0x20 = 0x25.
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
// Measures without drawing and writes the size to the rectangle, so keep a copy of the original if
// it is needed afterwards.
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_INTERNAL 0x00001000
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_MODIFYSTRING 0x00010000
#define DT_RTLREADING 0x00020000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_HIDEPREFIX 0x00100000
typedef struct tagDRAWTEXTPARAMS {
  UINT cbSize;
  int iTabLength;
  int iLeftMargin;
  int iRightMargin;
  UINT uiLengthDrawn;
} DRAWTEXTPARAMS, *LPDRAWTEXTPARAMS;
QZAPI int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
// The text is not const because DT_MODIFYSTRING writes the shortened form back; leave spare room
// for the ellipsis.
QZAPI int DrawTextExW(HDC hdc, LPWSTR lpchText, int cchText, LPRECT lprc, UINT format, LPDRAWTEXTPARAMS lpdtp);
#define DrawText DrawTextW
// The extent of a line whose tabs expand to the stops given (none: every 8 average
// characters; one: multiples of it): MAKELONG(width, height).
QZAPI DWORD GetTabbedTextExtentW(HDC hDC, LPCWSTR lpString, int chCount, int nTabPositions,
                                 const INT* lpnTabStopPositions);
// Drawn by inverting, so a second call with the same rectangle removes it. Calls must stay in
// pairs.
QZAPI BOOL DrawFocusRect(HDC hDC, const RECT* lprc);
QZAPI int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
QZAPI BOOL InvertRect(HDC hDC, const RECT* lprc);
#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
// An edge joins one outer and one inner part. Etched is sunken outside and raised inside, 2 + 4 =
// 6; EDGE_BUMP is the reverse, 1 + 8 = 9.
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_FLAT 0x4000
// Shrinks the caller's rectangle to the space inside the edge, which is why DrawEdge takes it
// without const.
#define BF_ADJUST 0x2000
QZAPI BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags);
#define DFC_BUTTON 4
#define DFCS_BUTTONCHECK 0x0000
#define DFCS_BUTTONRADIO 0x0004
#define DFCS_BUTTONPUSH 0x0010
#define DFCS_CHECKED 0x0400
#define DFCS_PUSHED 0x0200
#define DFCS_INACTIVE 0x0100
QZAPI BOOL DrawFrameControl(HDC hdc, LPRECT lprc, UINT uType, UINT uState);
QZAPI HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
QZAPI HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
QZAPI HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
// The system's own bitmaps (LoadBitmapW with no module): the caption's boxes. The close
// bitmap holds two system-menu boxes side by side (a window's, then a child window's).
#define OBM_CLOSE 32754
#define OBM_REDUCE 32749
#define OBM_ZOOM 32748
#define OBM_RESTORE 32747
QZAPI HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
QZAPI BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
// For icons the program created. Those from LoadIconW are shared and must be left alone.
QZAPI BOOL DestroyIcon(HICON hIcon);
QZAPI HCURSOR SetCursor(HCURSOR hCursor);
QZAPI HCURSOR GetCursor(void);
QZAPI BOOL DestroyCursor(HCURSOR hCursor);
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_HAND MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEW(32515)
#define IDI_ASTERISK MAKEINTRESOURCEW(32516)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK
// The same number as IDI_APPLICATION. Icons and cursors are numbered separately, so the function
// called, LoadCursorW or LoadIconW, decides what is meant.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_HAND MAKEINTRESOURCEW(32649)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)

// ------------------------------------------------------------ notifications
typedef struct tagNMHDR {
  // Longer notification structures start with these fields, so a handler can read code through an
  // NMHDR pointer first and cast to the full type after.
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

// ------------------------------------------------------------ help
#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_CONTENTS 0x0003L
#define HELP_CONTEXTPOPUP 0x0008L
#define HELP_FINDER 0x000BL
#define HELP_WM_HELP 0x000CL
#define HELP_CONTEXTMENU 0x000AL
#define HELPINFO_WINDOW 0x0001
typedef struct tagHELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
} HELPINFO, *LPHELPINFO;
QZAPI BOOL WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

// ------------------------------------------------------------ menus
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_INVALID_HOOK_FILTER 1426L
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
// Zero, so it applies whenever MF_BYPOSITION is missing and cannot be tested for with &.
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_UNHILITE 0x00000000L
// Values repeat across uses: 0x80 is MF_CHANGE, MF_HILITE and MF_END, and 0x100 is MF_APPEND and
// MF_OWNERDRAW. The meaning depends on whether it is a command, an item's state or a template
// entry.
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_END 0x00000080L
// In WM_SYSCOMMAND the low four bits of wParam are used internally, so compare after masking:
// 0xF012 & 0xFFF0 = 0xF010, SC_MOVE.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L
QZAPI HMENU CreateMenu(void);
QZAPI HMENU CreatePopupMenu(void);
QZAPI BOOL DestroyMenu(HMENU hMenu);
QZAPI BOOL IsMenu(HMENU hMenu);
QZAPI HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName);
QZAPI HMENU LoadMenuIndirectW(const void* lpMenuTemplate);
QZAPI BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
QZAPI BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem);
// Takes the item out but leaves its submenu alive for reuse, so the caller then owns it.
// DeleteMenu destroys the submenu as well.
QZAPI BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
QZAPI BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
QZAPI DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
QZAPI BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
// A missing item gives -1, which is 0xFFFFFFFF here and would pass every bit test, so check for it
// first.
QZAPI UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
QZAPI int GetMenuItemCount(HMENU hMenu);
QZAPI UINT GetMenuItemID(HMENU hMenu, int nPos);
QZAPI HMENU GetSubMenu(HMENU hMenu, int nPos);
QZAPI int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags);
QZAPI HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// The menu it replaces is not destroyed; fetch it with GetMenu beforehand and destroy it if it is
// no longer needed.
QZAPI BOOL SetMenu(HWND hWnd, HMENU hMenu);
QZAPI HMENU GetMenu(HWND hWnd);
QZAPI BOOL DrawMenuBar(HWND hWnd);

// ------------------------------------------------------------ computer-based-training hooks
#define WH_GETMESSAGE 3
#define HCBT_MOVESIZE 0
#define HCBT_MINMAX 1
#define HCBT_QS 2
// Comes before WM_NCCREATE, when the handle exists but the window is not ready. A nonzero answer
// stops the creation.
#define HCBT_CREATEWND 3
#define HCBT_DESTROYWND 4
#define HCBT_ACTIVATE 5
typedef struct tagCBT_CREATEWNDW {
  struct tagCREATESTRUCTW* lpcs;
  HWND hwndInsertAfter;
} CBT_CREATEWNDW, *LPCBT_CREATEWNDW;

// ------------------------------------------------------------ caret and grey text
QZAPI BOOL CreateCaret(HWND hWnd, HBITMAP hBitmap, int nWidth, int nHeight);
QZAPI BOOL DestroyCaret(void);
// Hiding adds up: two calls to HideCaret need two to ShowCaret before the caret is back.
QZAPI BOOL HideCaret(HWND hWnd);
QZAPI BOOL ShowCaret(HWND hWnd);
QZAPI BOOL SetCaretPos(int X, int Y);
QZAPI BOOL GetCaretPos(LPPOINT lpPoint);
typedef BOOL(CALLBACK* GRAYSTRINGPROC)(HDC, LPARAM, int);
QZAPI BOOL GrayStringW(HDC hDC, HBRUSH hBrush, GRAYSTRINGPROC lpOutputFunc, LPARAM lpData, int nCount, int X, int Y,
                       int nWidth, int nHeight);
