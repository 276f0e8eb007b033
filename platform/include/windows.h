// Windows base types, constants and the base services of the platform layer.
// The system's code includes this header exactly as it would include the SDK's
// on Windows; everything here is implemented by libqzplatform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>

// C linkage keeps the exported names unmangled, so a definition must match its declaration by name
// alone and two functions cannot share a name. That is why the W and A forms are separate
// declarations instead of overloads. Default visibility keeps the symbol exported even when the
// library is built with hidden visibility.
#define QZAPI extern "C" __attribute__((visibility("default")))

// Calling conventions collapse to the platform default on x86-64.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDAPI extern "C" HRESULT
#define __stdcall
#define __cdecl
#define FAR
#define NEAR
#define CONST const
#define IN
#define OUT
#define OPTIONAL

// A four-byte int, so records and signatures that hold a BOOL keep their Win32 size. Any nonzero
// value counts as true: test a result against FALSE or use it directly, because comparing with
// TRUE rejects a 2.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef short SHORT;
// Built on uint32_t because unsigned long is eight bytes on 64-bit Linux, which would widen every
// record that holds a DWORD. LONG and ULONG are pinned to 32 bits in the same way.
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef float FLOAT;
typedef char CHAR;
// Two bytes per unit, unlike wchar_t, which is four bytes on Linux. Literals need the u prefix, as
// in u"text", and the C library's wcs functions do not accept these strings; use the helpers with
// the 16 suffix declared below. A character outside the basic plane takes two units.
typedef char16_t WCHAR;
// There is no narrow build: TCHAR, LPTSTR and MAKEINTRESOURCE mean the wide form without depending
// on a UNICODE macro.
typedef WCHAR TCHAR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
// Signed on purpose: SUCCEEDED and FAILED read nothing but the sign, so keeping an HRESULT in a
// DWORD loses the meaning unless it is cast back.
typedef LONG HRESULT;
typedef DWORD LCID;
typedef WORD LANGID;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* PBOOL;
typedef BOOL* LPBOOL;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef WORD* PWORD;
typedef WORD* LPWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef ULONG* PULONG;
typedef INT* PINT;
typedef INT* LPINT;
typedef UINT* PUINT;
typedef CHAR* PSTR;
typedef CHAR* LPSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* PWSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
typedef UINT_PTR WPARAM;
// Both message parameters are pointer-sized, so an address passed in one arrives whole. LPARAM is
// signed and WPARAM unsigned, which matters when a narrower value is widened into them: a LONG of
// -1 in an LPARAM is still -1.
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL nullptr
#endif
// A buffer size that includes the terminator, so a path held in MAX_PATH units has at most 259
// characters.
#define MAX_PATH 260

// Handles are opaque 32-bit tokens carried in pointer-typed values, so a handle
// stored in a 4-byte slot of a settings record comes back unchanged.
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Gives each kind of handle its own pointer type, so passing an HDC where an HWND is expected does
// not compile. DECLARE_HANDLE(HWND) yields struct HWND__ and the typedef HWND for a pointer to it.
// Each kind converts to HANDLE without a cast, while going back from HANDLE needs one. The value
// is a token, so it must not be dereferenced.
#define DECLARE_HANDLE(name) \
  struct name##__ { int unused; }; \
  typedef struct name##__* name
DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
DECLARE_HANDLE(HKEY);
typedef HKEY* PHKEY;
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HICON);
typedef HICON HCURSOR;
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HRGN);
DECLARE_HANDLE(HPALETTE);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HRSRC);
DECLARE_HANDLE(HGDIOBJ__);
DECLARE_HANDLE(HMETAFILE);
DECLARE_HANDLE(HENHMETAFILE);
DECLARE_HANDLE(HHOOK);
DECLARE_HANDLE(HSEMAPHORE);
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
// Plain HANDLE, so that an HPEN, HBRUSH, HFONT or HBITMAP can be passed as an HGDIOBJ without a
// cast. A result of this type must be cast back to the particular kind.
typedef HANDLE HGDIOBJ;
typedef HANDLE HPRINTER_TOKEN;

// All 64 bits are set, because -1 is widened as a signed value. It does not survive a 4-byte slot:
// HandleToUlong gives 0xFFFFFFFF and UlongToHandle returns 0x00000000FFFFFFFF, which compares
// unequal. Test for it before storing a handle that way. It is also not null, so a null check does
// not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// The u suffix and the ULONG_PTR cast widen the root keys with zeros, giving 0x0000000080000000
// here. They therefore fit the 32-bit token form and come back unchanged through HandleToUlong and
// UlongToHandle; a signed widening would set the upper half and break that.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

// Token <-> 32-bit slot conversions.
inline DWORD HandleToUlong(const void* h) { return (DWORD)(ULONG_PTR)h; }
// Widens with zeros, so it undoes HandleToUlong only for values whose upper 32 bits are clear.
// 0x80000002 comes back equal to HKEY_LOCAL_MACHINE, but an ordinary 64-bit address would lose its
// upper half on the way in.
inline void* UlongToHandle(DWORD v) { return (void*)(ULONG_PTR)v; }

#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
// The result is unsigned. A signed coordinate packed in a word must be cast to SHORT after
// extraction: -1 comes out as 0xFFFF, that is 65535, until then.
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The low word comes first: MAKELONG(0x5678, 0x1234) is 0x12345678. The high word is widened to
// DWORD before the shift so that a word of 0x8000 or more does not overflow a signed int; the
// final cast then makes the result negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
// The primary language takes the low ten bits and the sublanguage the bits above: MAKELANGID(9, 1)
// is 0x400 | 9, or 0x0409. Neither argument is masked, so a primary value of 0x400 or more would
// run into the sublanguage.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
// Tells a numeric resource id from a string pointer by checking that nothing is set above bit 15.
// Make this test before reading a name or type as a string, since an id is not a readable address.
// A null pointer also passes, as id 0.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
// The WORD cast keeps 16 bits, so the result passes IS_INTRESOURCE; an id of 0x10005 would turn
// into 5. The pointer is only a carrier for the number and must not be dereferenced.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB notation.
// RGB(255, 128, 0) is 0xFF | 0x8000, giving 0x000080FF. Each component is cut to a byte, so 256
// becomes 0; clamp before calling.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

// ---------------------------------------------------------------- geometry
typedef struct _POINTL { LONG x; LONG y; } POINTL, *PPOINTL;
// Same layout as POINTL but a distinct type, so a pointer to one needs a cast to serve as the
// other; RECT and RECTL differ in the same way. SIZE, by contrast, is an alias of SIZEL and the
// two mix freely.
typedef struct tagPOINT { LONG x; LONG y; } POINT, *PPOINT, *LPPOINT;
typedef struct _SIZEL { LONG cx; LONG cy; } SIZEL, *PSIZEL;
typedef SIZEL SIZE;
typedef SIZEL* PSIZE;
typedef SIZEL* LPSIZE;
typedef struct _RECTL { LONG left; LONG top; LONG right; LONG bottom; } RECTL, *PRECTL;
typedef struct tagRECT { LONG left; LONG top; LONG right; LONG bottom; } RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;
typedef struct _POINTS { SHORT x; SHORT y; } POINTS;
// Stops the build if LONG ever stops being four bytes. With the platform's own eight-byte long,
// these sizes would double to 16, 32 and 16.
static_assert(sizeof(POINTL) == 8 && sizeof(RECTL) == 16 && sizeof(SIZEL) == 8);

// Low half first. Combine the halves as ((ULONGLONG)dwHighDateTime << 32) | dwLowDateTime; casting
// the address to a 64-bit pointer is wrong, because the struct is only guaranteed four-byte
// alignment.
typedef struct _FILETIME { DWORD dwLowDateTime; DWORD dwHighDateTime; } FILETIME, *PFILETIME, *LPFILETIME;
typedef struct _SYSTEMTIME {
  // The weekday stands between month and day, so a positional initializer such as {2000, 5, 17}
  // puts 17 into wDayOfWeek and leaves wDay at 0. Assign the members by name.
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID, IID, CLSID;

// ---------------------------------------------------------------- DEVMODEW
#pragma pack(push, 1)
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
// This is only the public part of a settings record. In the Win32 layout the driver's private
// bytes follow it, and the whole record takes dmSize + dmDriverExtra bytes, so copying
// sizeof(DEVMODEW) drops the private part. The members would fall at the same offsets without
// packing; pack(1) lowers the alignment to 1, so a record may start at any byte of a buffer.
typedef struct _devicemodeW {
  // Holds 31 characters and a terminator, so a longer printer name has to be cut to fit. Do not
  // use it as the full name when looking a printer up.
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  // The length of the public part as its writer knew it, which may differ from sizeof(DEVMODEW).
  // Private data starts at the record's address plus dmSize, so check this value against the
  // buffer before relying on members near the end.
  WORD dmSize;
  WORD dmDriverExtra;
  // A mask of DM_ bits saying which members hold a value. A member whose bit is clear is to be
  // ignored, whatever it contains, and code that sets a member must set its bit too.
  DWORD dmFields;
  SHORT dmOrientation;
  SHORT dmPaperSize;
  // Tenths of a millimetre, as is dmPaperWidth: A4 is 2970 by 2100. A SHORT tops out at 32767, so
  // the longest sheet that can be described is 3276.7 mm.
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  // Two meanings share this member: a negative value is one of the DMRES_ grades, a positive one
  // is a resolution in dots per inch. Check the sign before doing arithmetic with it.
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;
#pragma pack(pop)
typedef DEVMODEW DEVMODE;
typedef PDEVMODEW PDEVMODE;
typedef LPDEVMODEW LPDEVMODE;
// This and the offset checks below pin the record byte for byte, because it is exchanged with
// drivers and kept as raw bytes. The public part adds up as 64 for the name, 8 for four WORDs, 4
// for dmFields, 26 for thirteen SHORTs, 64 for the form name, 2 for dmLogPixels and 52 for
// thirteen DWORDs: 220.
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSpecVersion) == 64);
static_assert(offsetof(DEVMODEW, dmDriverVersion) == 66);
static_assert(offsetof(DEVMODEW, dmSize) == 68);
static_assert(offsetof(DEVMODEW, dmDriverExtra) == 70);
static_assert(offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76);
static_assert(offsetof(DEVMODEW, dmPaperSize) == 78);
static_assert(offsetof(DEVMODEW, dmPaperLength) == 80);
static_assert(offsetof(DEVMODEW, dmPaperWidth) == 82);
static_assert(offsetof(DEVMODEW, dmScale) == 84);
static_assert(offsetof(DEVMODEW, dmCopies) == 86);
static_assert(offsetof(DEVMODEW, dmDefaultSource) == 88);
static_assert(offsetof(DEVMODEW, dmPrintQuality) == 90);
static_assert(offsetof(DEVMODEW, dmColor) == 92);
static_assert(offsetof(DEVMODEW, dmDuplex) == 94);
static_assert(offsetof(DEVMODEW, dmYResolution) == 96);
static_assert(offsetof(DEVMODEW, dmTTOption) == 98);
static_assert(offsetof(DEVMODEW, dmCollate) == 100);
static_assert(offsetof(DEVMODEW, dmFormName) == 102);
// The form name starts at 102 and takes 64 bytes, ending at 166. This WORD brings the next offset
// to 168, a multiple of four, which is why the DWORDs that follow need no padding.
static_assert(offsetof(DEVMODEW, dmLogPixels) == 166);
static_assert(offsetof(DEVMODEW, dmBitsPerPel) == 168);
static_assert(offsetof(DEVMODEW, dmPelsWidth) == 172);
static_assert(offsetof(DEVMODEW, dmPelsHeight) == 176);
static_assert(offsetof(DEVMODEW, dmDisplayFlags) == 180);
static_assert(offsetof(DEVMODEW, dmDisplayFrequency) == 184);
static_assert(offsetof(DEVMODEW, dmICMMethod) == 188);
static_assert(offsetof(DEVMODEW, dmICMIntent) == 192);
static_assert(offsetof(DEVMODEW, dmMediaType) == 196);
static_assert(offsetof(DEVMODEW, dmDitherType) == 200);
static_assert(offsetof(DEVMODEW, dmReserved1) == 204);
static_assert(offsetof(DEVMODEW, dmReserved2) == 208);
static_assert(offsetof(DEVMODEW, dmPanningWidth) == 212);
static_assert(offsetof(DEVMODEW, dmPanningHeight) == 216);

#define DM_SPECVERSION 0x0401
// These constants have type long, which is 64 bits wide here. Combining them into dmFields is fine
// since they all lie below bit 32, but a complement such as ~DM_COPIES is a 64-bit value and
// narrows when stored in a DWORD.
#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DM_PAPERLENGTH 0x00000004L
#define DM_PAPERWIDTH 0x00000008L
#define DM_SCALE 0x00000010L
#define DM_POSITION 0x00000020L
#define DM_NUP 0x00000040L
#define DM_DISPLAYORIENTATION 0x00000080L
#define DM_COPIES 0x00000100L
#define DM_DEFAULTSOURCE 0x00000200L
#define DM_PRINTQUALITY 0x00000400L
#define DM_COLOR 0x00000800L
#define DM_DUPLEX 0x00001000L
#define DM_YRESOLUTION 0x00002000L
#define DM_TTOPTION 0x00004000L
#define DM_COLLATE 0x00008000L
#define DM_FORMNAME 0x00010000L
#define DM_LOGPIXELS 0x00020000L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L
#define DM_ICMMETHOD 0x00800000L
#define DM_ICMINTENT 0x01000000L
#define DM_MEDIATYPE 0x02000000L
#define DM_DITHERTYPE 0x04000000L
#define DM_PANNINGWIDTH 0x08000000L
#define DM_PANNINGHEIGHT 0x10000000L

#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2
#define DMCOLOR_MONOCHROME 1
#define DMCOLOR_COLOR 2
#define DMDUP_SIMPLEX 1
#define DMDUP_VERTICAL 2
#define DMDUP_HORIZONTAL 3
// Zero is a real choice here, unlike orientation, colour and duplex, whose values start at 1. A
// zeroed dmCollate therefore cannot be told from a deliberate "no"; only the DM_COLLATE bit in
// dmFields settles it.
#define DMCOLLATE_FALSE 0
#define DMCOLLATE_TRUE 1
#define DMTT_BITMAP 1
#define DMTT_DOWNLOAD 2
#define DMTT_SUBDEV 3
#define DMTT_DOWNLOAD_OUTLINE 4
#define DMPAPER_LETTER 1
#define DMPAPER_LEGAL 5
#define DMPAPER_A3 8
#define DMPAPER_A4 9
#define DMPAPER_A5 11
// Paper ids from this value up belong to the driver, so the same number can mean different sheets
// on two printers. DMBIN_USER divides the bin numbers in the same way.
#define DMPAPER_USER 256
#define DMBIN_FIRST 1
// Same value as DMBIN_FIRST, so a switch cannot have a case for both.
#define DMBIN_UPPER 1
#define DMBIN_LOWER 2
#define DMBIN_MIDDLE 3
#define DMBIN_MANUAL 4
#define DMBIN_ENVELOPE 5
#define DMBIN_ENVMANUAL 6
#define DMBIN_AUTO 7
#define DMBIN_TRACTOR 8
#define DMBIN_SMALLFMT 9
#define DMBIN_LARGEFMT 10
#define DMBIN_LARGECAPACITY 11
#define DMBIN_CASSETTE 14
#define DMBIN_FORMSOURCE 15
#define DMBIN_USER 256
// Negative so that the grades cannot collide with a resolution in dots per inch in dmPrintQuality.
#define DMRES_DRAFT (-1)
#define DMRES_LOW (-2)
#define DMRES_MEDIUM (-3)
#define DMRES_HIGH (-4)

// ---------------------------------------------------------------- errors
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_BAD_COMMAND 22L
#define ERROR_BAD_LENGTH 24L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_DIRECTORY 267L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_NOT_LOCKED 158L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_ARGUMENTS 160L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
// Win32 has several codes for a buffer that is too small. The registry calls answer this one,
// while many others report ERROR_INSUFFICIENT_BUFFER, so a loop that grows its buffer and retries
// must test the code of the function it calls.
#define ERROR_MORE_DATA 234L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_NOACCESS 998L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_CANCELLED 1223L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
#define ERROR_BUSY 170L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_INVALID_PRINTER_COMMAND 1803L
#define ERROR_INVALID_DATATYPE 1804L
#define ERROR_PRINTER_ALREADY_EXISTS 1802L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_BAD_DRIVER_LEVEL 119L
#define ERROR_MODE 1190L
#define ERROR_PRINT_CANCELLED 63L
#define ERROR_CAN_NOT_COMPLETE 1003L
#define ERROR_SPL_NO_STARTDOC 3003L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_DEVICE_NOT_AVAILABLE 4319L

// HRESULTs.
#define S_OK ((HRESULT)0L)
// A success code that is not zero: SUCCEEDED(S_FALSE) holds while a comparison with S_OK fails.
// Choose the test according to whether this answer matters to the caller.
#define S_FALSE ((HRESULT)1L)
// The cast is essential. As a 64-bit long the literal is the positive number 2147500033; narrowing
// to HRESULT makes it -2147467263, which FAILED recognises and which compares equal to a returned
// code.
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
// This code and the 0x8007 ones below wrap Win32 errors: the low word here is 5,
// ERROR_ACCESS_DENIED. Likewise E_INVALIDARG carries 0x57, or 87, and HRESULT_SHORT_BUFFER carries
// 0x7A, or 122, ERROR_INSUFFICIENT_BUFFER.
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define HRESULT_SHORT_BUFFER ((HRESULT)0x8007007AL)
// Meant for HRESULTs only. A plain Win32 error is a positive number, so
// SUCCEEDED(ERROR_ACCESS_DENIED) is true; convert it with HRESULT_FROM_WIN32 first.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define FACILITY_WIN32 7
// Zero stays S_OK, and a value with the top bit set passes through unchanged, so converting twice
// does no harm. Other codes are wrapped: 5 becomes 5 | 0x00070000 | 0x80000000, or 0x80070005,
// equal to E_ACCESSDENIED. Being a function and not a macro, it evaluates a GetLastError()
// argument once.
inline HRESULT HRESULT_FROM_WIN32(DWORD x) {
  // Only the low 16 bits of a code survive the wrapping, so an error number above 65535 could not
  // be recovered from the result.
  return (HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// ---------------------------------------------------------------- last error
QZAPI DWORD GetLastError(void);
// Read the value with GetLastError straight after the failing call. Any other call in between,
// cleanup included, may replace it; save it first and set it again if the caller is to see it.
QZAPI void SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------- code pages and strings
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
QZAPI UINT GetACP(void);
QZAPI UINT GetOEMCP(void);
// Lengths count bytes on the input side and WCHAR units on the output side. By the Win32 contract
// an input length of -1 means up to and including the terminator, and an output size of 0 asks for
// the needed size: "abc" with -1 gives 4. With an explicit length no terminator is added, so the
// caller appends one.
QZAPI int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                              LPWSTR lpWideCharStr, int cchWideChar);
QZAPI int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                              LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
QZAPI int lstrlenW(LPCWSTR s);
QZAPI int lstrlenA(LPCSTR s);
QZAPI LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s);
// In Win32 the count includes the terminator: copying u"abcdef" with n = 4 leaves u"abc". lstrcpyW
// and lstrcatW take no size at all, so there the caller must have made sure of the room.
QZAPI LPWSTR lstrcpynW(LPWSTR d, LPCWSTR s, int n);
QZAPI LPWSTR lstrcatW(LPWSTR d, LPCWSTR s);
QZAPI int lstrcmpW(LPCWSTR a, LPCWSTR b);
QZAPI int lstrcmpiW(LPCWSTR a, LPCWSTR b);
QZAPI int lstrcmpiA(LPCSTR a, LPCSTR b);
QZAPI LPWSTR CharUpperW(LPWSTR s);
QZAPI LPWSTR CharLowerW(LPWSTR s);
QZAPI LPWSTR CharNextW(LPCWSTR s);
QZAPI LPSTR CharNextA(LPCSTR s);
// The C library's wide helpers, in their UTF-16 form.
QZAPI size_t wcslen16(const WCHAR* s);
QZAPI int _wcsicmp16(const WCHAR* a, const WCHAR* b);
QZAPI int _wcsnicmp16(const WCHAR* a, const WCHAR* b, size_t n);
QZAPI int wsprintfW(LPWSTR out, LPCWSTR fmt, ...);
QZAPI int wvsprintfW(LPWSTR out, LPCWSTR fmt, va_list ap);
// Bounded formatter: like _snwprintf, NUL-terminates when room, returns -1 on overflow.
QZAPI int _snwprintf16(LPWSTR out, size_t count, LPCWSTR fmt, ...);
// Consumes the argument list, so a caller that measures first and formats again needs a va_copy
// for the second pass. A text that exactly fills count leaves no room for the terminator: with
// count 4, "abc" is terminated and "abcd" is not. Reserve one unit and set it to zero yourself.
QZAPI int _vsnwprintf16(LPWSTR out, size_t count, LPCWSTR fmt, va_list ap);

// ---------------------------------------------------------------- memory
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_NO_SERIALIZE 0x00000001
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
QZAPI HANDLE GetProcessHeap(void);
QZAPI LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// By the Win32 contract a null result leaves the old block allocated and valid. Keep the result in
// a second variable until it has been checked; assigning over the only pointer would lose the
// block.
QZAPI LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
QZAPI BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
QZAPI SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
QZAPI HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
QZAPI HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// For memory allocated with GMEM_MOVEABLE the handle is not the address: take the pointer from
// here and pair each lock with a GlobalUnlock. Only a GMEM_FIXED handle may be used as the pointer
// itself.
QZAPI LPVOID GlobalLock(HGLOBAL hMem);
QZAPI BOOL GlobalUnlock(HGLOBAL hMem);
QZAPI HGLOBAL GlobalFree(HGLOBAL hMem);
QZAPI SIZE_T GlobalSize(HGLOBAL hMem);
QZAPI HGLOBAL GlobalHandle(LPCVOID pMem);
QZAPI HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// The result reads backwards from a BOOL: null means the block was freed, and a failure hands the
// handle back. GlobalFree works the same way.
QZAPI HLOCAL LocalFree(HLOCAL hMem);
QZAPI LPVOID LocalLock(HLOCAL hMem);
QZAPI BOOL LocalUnlock(HLOCAL hMem);
QZAPI LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// With MEM_RELEASE, Win32 requires the base address returned by VirtualAlloc and a size of 0; the
// whole reservation goes at once. A size is given only with MEM_DECOMMIT.
QZAPI BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// ---------------------------------------------------------------- synchronisation
typedef struct _CRITICAL_SECTION {
  void* impl;  // a recursive mutex owned by the platform
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
// Must run before the first Enter, and DeleteCriticalSection only after the last Leave. The mutex
// is recursive, so a thread may enter again while inside, but it has to leave as many times as it
// entered. Do not copy the struct: both copies would point to the same mutex.
QZAPI void InitializeCriticalSection(LPCRITICAL_SECTION cs);
QZAPI void DeleteCriticalSection(LPCRITICAL_SECTION cs);
QZAPI void EnterCriticalSection(LPCRITICAL_SECTION cs);
QZAPI void LeaveCriticalSection(LPCRITICAL_SECTION cs);
QZAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
QZAPI LONG InterlockedIncrement(LONG volatile* p);
// Returns the value after the change, so the caller that receives 0 dropped the last reference and
// does the cleanup. InterlockedExchange differs: it returns the value that was there before.
QZAPI LONG InterlockedDecrement(LONG volatile* p);
QZAPI LONG InterlockedExchange(LONG volatile* p, LONG v);
// A manual-reset event stays signalled for all waiters until ResetEvent. With manualReset FALSE, a
// successful wait consumes the signal and releases a single waiter.
QZAPI HANDLE CreateEventW(void* sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
QZAPI BOOL SetEvent(HANDLE h);
QZAPI BOOL ResetEvent(HANDLE h);
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFF
QZAPI DWORD WaitForSingleObject(HANDLE h, DWORD ms);
QZAPI BOOL CloseHandle(HANDLE h);
QZAPI void Sleep(DWORD ms);
// A 32-bit millisecond count that wraps after about 49.7 days. Measure with an unsigned
// subtraction, which survives the wrap: from 0xFFFFFFF0 to 0x00000010 is 0x20, or 32 ms. Comparing
// two tick values with less-than does not.
QZAPI DWORD GetTickCount(void);
QZAPI DWORD GetCurrentThreadId(void);
QZAPI DWORD GetCurrentProcessId(void);
QZAPI void GetLocalTime(LPSYSTEMTIME st);
QZAPI void GetSystemTime(LPSYSTEMTIME st);

// ---------------------------------------------------------------- modules
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
typedef INT_PTR(WINAPI* FARPROC)();
typedef BOOL(WINAPI* PDLLMAIN)(HINSTANCE, DWORD, LPVOID);
QZAPI HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
QZAPI HMODULE LoadLibraryA(LPCSTR lpLibFileName);
QZAPI HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
QZAPI BOOL FreeLibrary(HMODULE hLibModule);
QZAPI FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
#ifdef __cplusplus
namespace qz {
// A procedure address as the function type its caller knows it by. The cast goes
// through void (*)(), the one function type every other converts to and from
// without a cast-function-type warning.
template <typename Fn>
inline Fn ProcAs(FARPROC proc) {
  // The address itself is unchanged, and a null procedure stays null, so check the result before
  // calling it. Fn cannot be deduced and must be named, as in ProcAs<PFN_DrvConvertDevMode>(proc).
  // The compiler cannot check it against the real function, and a call through a mismatched type
  // is undefined.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}
// A function as the untyped procedure type a table keeps it as (FARPROC, PFN).
template <typename To = FARPROC, typename Fn>
inline To ProcOf(Fn* fn) {
  // The reverse of ProcAs. Fn is deduced from the argument and To falls back to FARPROC, so
  // ProcOf(&function) is enough for an ordinary table. The signature is lost here; whoever calls
  // the entry must restore the exact type first.
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(fn));
}
}  // namespace qz
#endif
// By the Win32 contract a null module means the running program. A return value equal to nSize
// signals a truncated path, so compare the two before using the result.
QZAPI DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
QZAPI DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
QZAPI HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
QZAPI UINT SetErrorMode(UINT mode);
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000

// ---------------------------------------------------------------- files and paths
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
// All bits are set, so every attribute test on it succeeds and a missing path would look like a
// directory. Compare with this value before testing FILE_ATTRIBUTE_DIRECTORY or any other bit.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
// Can also be the valid low half of a large file position. When a 64-bit offset is used, clear the
// last error before SetFilePointer and treat this value as a failure only if GetLastError is then
// not NO_ERROR.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first here, the opposite of FILETIME. The size is
  // ((ULONGLONG)nFileSizeHigh << 32) | nFileSizeLow.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
QZAPI HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
QZAPI HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// In Win32 the end of a file is not an error: the call succeeds with 0 bytes read. A read loop
// must check the count as well as the result.
QZAPI BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                    LPOVERLAPPED lpOverlapped);
QZAPI BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                     LPOVERLAPPED lpOverlapped);
QZAPI DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
QZAPI BOOL SetEndOfFile(HANDLE hFile);
QZAPI DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
QZAPI BOOL FlushFileBuffers(HANDLE hFile);
QZAPI BOOL DeleteFileW(LPCWSTR lpFileName);
QZAPI BOOL DeleteFileA(LPCSTR lpFileName);
QZAPI BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
QZAPI BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
QZAPI BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// Advisory whole-file locks: the ranges are not looked at; every lock covers the file.
QZAPI BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                      DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
QZAPI BOOL UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                        DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);
QZAPI DWORD GetFileAttributesW(LPCWSTR lpFileName);
QZAPI BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
QZAPI BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// The first match is already in the record when this returns, so loop with the FindNextFileW call
// at the bottom. Failure is INVALID_HANDLE_VALUE, not null, and the handle is closed with
// FindClose instead of CloseHandle.
QZAPI HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
QZAPI BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
QZAPI BOOL FindClose(HANDLE hFindFile);
QZAPI UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
QZAPI UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
QZAPI DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
QZAPI UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
QZAPI DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
// This file system keeps no short names: the short form of an existing path is the path.
QZAPI DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
QZAPI DWORD GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer);
QZAPI DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
// The result counts differently in two cases under the Win32 contract. For the value "abc", a
// buffer that is too small yields 4, the size needed with the terminator, while success yields 3.
// A result of nSize or more therefore means nothing usable was stored.
QZAPI DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
QZAPI DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

// ---------------------------------------------------------------- INI files
QZAPI DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                     LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
// The default is signed but the result is not: a default of -1 comes back as 0xFFFFFFFF. Cast the
// result to INT before testing for a negative value.
QZAPI UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
// WIN.INI in the Windows folder.
QZAPI DWORD GetProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                              DWORD nSize);
QZAPI UINT GetProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault);
QZAPI DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                      LPCWSTR lpFileName);
QZAPI DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName);
QZAPI BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                      LPCWSTR lpFileName);
QZAPI BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName);

// ---------------------------------------------------------------- registry
typedef LONG LSTATUS;
typedef DWORD REGSAM;
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
// The registry functions return their error code directly, with ERROR_SUCCESS as 0. Compare the
// result with that and do not ask GetLastError; treating it as a BOOL reverses its meaning.
QZAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
QZAPI LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                              REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                              LPDWORD lpdwDisposition);
// Sizes are in bytes, not characters: the string "A4" with its terminator takes 6. lpcbData is the
// buffer size on entry and the data size on return, so set it again before each call. Stored
// strings may lack a terminator; add one before using the data as text.
QZAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData);
QZAPI LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                             DWORD cbData);
QZAPI LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
QZAPI LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
QZAPI LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                            LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// In Win32 lpcchName is overwritten with the length found, so restore the buffer size before the
// next index. Deleting a key while counting upward shifts the rest down and skips one; delete from
// the highest index or collect the names first.
QZAPI LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                            LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
QZAPI LSTATUS RegCloseKey(HKEY hKey);
// Every change is committed when it is made; this only checks the handle.
QZAPI LSTATUS RegFlushKey(HKEY hKey);

// ---------------------------------------------------------------- system information
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;
// Begins with the same members as OSVERSIONINFOW, so its address can be cast and passed to
// GetVersionExW. The caller sets dwOSVersionInfoSize beforehand, and that value tells the forms
// apart: 276 bytes for the short record and 284 for this one.
typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW;
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
QZAPI BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
QZAPI DWORD GetVersion(void);
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_ICOUNTRY 0x00000005
#define LOCALE_IMEASURE 0x0000000D
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_ILANGUAGE 0x00000001
#define LOCALE_SDATE 0x0000001D
#define LOCALE_STIME 0x0000001E
#define LOCALE_SSHORTDATE 0x0000001F
#define LOCALE_SLONGDATE 0x00000020
#define LOCALE_S1159 0x00000028
#define LOCALE_S2359 0x00000029
#define LOCALE_STIMEFORMAT 0x00001003
QZAPI int GetLocaleInfoW(LCID Locale, DWORD LCType, LPWSTR lpLCData, int cchData);
QZAPI int GetLocaleInfoA(LCID Locale, DWORD LCType, LPSTR lpLCData, int cchData);
// Dates and times in a locale's pictures (d dd ddd dddd M MM MMM MMMM y yy yyyy g;
// h hh H HH m mm s ss t tt; text in single quotes). The default locale is the only one.
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008
QZAPI int GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                         int cchDate);
QZAPI int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                         int cchDate);
QZAPI int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                         int cchTime);
QZAPI int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                         int cchTime);
QZAPI LCID GetUserDefaultLCID(void);
QZAPI LANGID GetUserDefaultLangID(void);
QZAPI LANGID GetSystemDefaultLangID(void);
QZAPI void OutputDebugStringW(LPCWSTR lpOutputString);
QZAPI void OutputDebugStringA(LPCSTR lpOutputString);
QZAPI BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
QZAPI BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);

// ---------------------------------------------------------------- processes
typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
typedef struct _PROCESS_INFORMATION {
  // The caller owns both this handle and hThread after a successful start, and closes each with
  // CloseHandle even if it needs neither. Closing them does not end the program.
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOW 5
// Starts a program. The command line is split into an argument vector the way the
// C runtime of the started program would split it; no shell ever sees it.
QZAPI BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                          LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                          LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation);
QZAPI BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// A program can also exit with 259, so this value alone does not prove that it is still running.
// Wait on the process handle first, then read the exit code.
#define STILL_ACTIVE 259
QZAPI LPWSTR GetCommandLineW(void);

// ---------------------------------------------------------------- message boxes
#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ABORTRETRYIGNORE 0x00000002
#define MB_YESNOCANCEL 0x00000003
#define MB_YESNO 0x00000004
#define MB_RETRYCANCEL 0x00000005
#define MB_ICONHAND 0x00000010
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020
// The icon is a number in bits 4 to 7, not a set of flags: 0x30 equals MB_ICONHAND |
// MB_ICONQUESTION, so combining two icons selects a third. The button sets in the low four bits
// work the same way. Mask the field before comparing.
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION 0x00000040
#define MB_ICONASTERISK MB_ICONINFORMATION
#define MB_DEFBUTTON2 0x00000100
#define MB_SYSTEMMODAL 0x00001000
#define MB_TASKMODAL 0x00002000
#define MB_SETFOREGROUND 0x00010000
#define MB_TOPMOST 0x00040000
#define MB_RIGHT 0x00080000
#define MB_RTLREADING 0x00100000
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
QZAPI int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
QZAPI int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---------------------------------------------------------------- resources
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
QZAPI HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// Type comes before name here, while FindResourceW takes name before type. Both are LPCWSTR, so
// the compiler does not notice a swap.
QZAPI HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
QZAPI HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
// The last step of a chain: find gives the HRSRC, LoadResource the HGLOBAL, and this the address.
// The length comes from SizeofResource with the HRSRC, not from the locked data. Treat the bytes
// as read-only.
QZAPI LPVOID LockResource(HGLOBAL hResData);
QZAPI DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
QZAPI BOOL FreeResource(HGLOBAL hResData);
QZAPI int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
QZAPI int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// ---------------------------------------------------------------- version resources
typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  // Each DWORD packs two version parts with the more significant one in the high word. MS
  // 0x00010002 and LS 0x00030004 read as 1.2.3.4. Compare MS first and LS only when the MS values
  // are equal.
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FF_DEBUG 0x00000001L
#define VS_FF_SPECIALBUILD 0x00000020L
QZAPI DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
QZAPI BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// The result points into pBlock, so it is not freed by itself and dies with the buffer filled by
// GetFileVersionInfoW. That buffer must have the size given by GetFileVersionInfoSizeW.
QZAPI BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

// ---------------------------------------------------------------- GDI records shared with the graphics engine
typedef CHAR* PCHAR;
// LowPart comes first to match the little-endian order of x86-64, so the halves and QuadPart
// describe the same bytes. Only HighPart is signed: a QuadPart of -1 reads as LowPart 0xFFFFFFFF
// and HighPart -1.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// By the Win32 contract the product is kept in 64 bits and the quotient is rounded, not cut.
// Converting 10 points at 600 dpi, MulDiv(10, 600, 72) gives 83 for 83.33. A zero divisor or an
// overflow gives -1, which can also be a genuine result.
QZAPI int MulDiv(int nNumber, int nNumerator, int nDenominator);

#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
  // In GDI a positive height is the cell height, a negative one the character height without
  // internal leading, and 0 asks for a default. Keep the sign when scaling.
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;
typedef LOGFONTW LOGFONT;
// The sizes add up as five LONGs, 20 bytes, then eight BYTEs up to 28, then 32 two-byte characters
// up to 92.
static_assert(sizeof(LOGFONTW) == 92 && offsetof(LOGFONTW, lfItalic) == 20 && offsetof(LOGFONTW, lfFaceName) == 28);

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define HANGEUL_CHARSET 129
// The same value under a second spelling; a switch can list only one of the two names.
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define OEM_CHARSET 255
#define JOHAB_CHARSET 130
#define HEBREW_CHARSET 177
#define ARABIC_CHARSET 178
#define GREEK_CHARSET 161
#define TURKISH_CHARSET 162
#define VIETNAMESE_CHARSET 163
#define THAI_CHARSET 222
#define EASTEUROPE_CHARSET 238
#define RUSSIAN_CHARSET 204
#define MAC_CHARSET 77
#define BALTIC_CHARSET 186
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
// The family is a number in the high nibble and the pitch sits in the low two bits, so a
// fixed-pitch modern font has 0x31. Mask with 0xF0 and compare for equality: 0x30 also contains
// the bits of FF_ROMAN and FF_SWISS, so a bare bit test would match the wrong family.
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2

typedef struct tagPANOSE {
  BYTE bFamilyType;
  BYTE bSerifStyle;
  BYTE bWeight;
  BYTE bProportion;
  BYTE bContrast;
  BYTE bStrokeVariation;
  BYTE bArmStyle;
  BYTE bLetterform;
  BYTE bMidline;
  BYTE bXHeight;
} PANOSE, *LPPANOSE;
static_assert(sizeof(PANOSE) == 10);

// Character sets, code pages and font signatures.
typedef struct tagFONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
} FONTSIGNATURE, *PFONTSIGNATURE, *LPFONTSIGNATURE;
typedef struct tagCHARSETINFO {
  UINT ciCharset;
  UINT ciACP;
  FONTSIGNATURE fs;
} CHARSETINFO, *PCHARSETINFO, *LPCHARSETINFO;
#define TCI_SRCCHARSET 1
#define TCI_SRCCODEPAGE 2
#define TCI_SRCFONTSIG 3
// TCI_SRCCHARSET and TCI_SRCCODEPAGE pass the value itself in lpSrc; TCI_SRCFONTSIG
// passes the address of the two code-page signature words.
QZAPI BOOL TranslateCharsetInfo(DWORD* lpSrc, LPCHARSETINFO lpCs, DWORD dwFlags);

// Colour adjustment (24 bytes, stored in settings).
typedef struct tagCOLORADJUSTMENT {
  WORD caSize;
  WORD caFlags;
  WORD caIlluminantIndex;
  WORD caRedGamma;
  WORD caGreenGamma;
  WORD caBlueGamma;
  WORD caReferenceBlack;
  WORD caReferenceWhite;
  SHORT caContrast;
  SHORT caBrightness;
  SHORT caColorfulness;
  SHORT caRedGreenTint;
} COLORADJUSTMENT, *PCOLORADJUSTMENT, *LPCOLORADJUSTMENT;
// The eight WORDs fill 16 bytes and the four SHORTs the remaining 8. Settings hold this record as
// raw bytes, so moving or widening a member would misread what is already stored.
static_assert(sizeof(COLORADJUSTMENT) == 24 && offsetof(COLORADJUSTMENT, caContrast) == 16);
#define CA_NEGATIVE 0x0001
#define CA_LOG_FILTER 0x0002
#define ILLUMINANT_DEVICE_DEFAULT 0
#define ILLUMINANT_A 1
#define ILLUMINANT_B 2
#define ILLUMINANT_C 3
#define ILLUMINANT_D50 4
#define ILLUMINANT_D55 5
#define ILLUMINANT_D65 6
#define ILLUMINANT_D75 7
#define ILLUMINANT_F2 8
#define ILLUMINANT_MAX_INDEX ILLUMINANT_F2
#define RGB_GAMMA_MIN (WORD)2500
#define RGB_GAMMA_MAX (WORD)65000
#define REFERENCE_WHITE_MIN (WORD)6000
#define REFERENCE_WHITE_MAX (WORD)10000
#define REFERENCE_BLACK_MIN (WORD)0
// The black and white reference ranges do not meet: black ends at 4000 and white starts at 6000.
// Values clamped to their own ranges therefore keep black below white with no further check.
#define REFERENCE_BLACK_MAX (WORD)4000
#define COLOR_ADJ_MIN (SHORT)-100
#define COLOR_ADJ_MAX (SHORT)100

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

// Mix modes (binary raster operations).
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
// A mode number minus one is a four-bit truth table whose bits, from the top, give the result for
// pen and destination 11, 10, 01 and 00. Here 7 - 1 is 0110: set where the two differ. R2_COPYPEN
// gives 1100, the pen itself. Modes start at 1, so subtract before indexing a table.
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16
#define R2_LAST 16

// Hatch styles.
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5

// Device technology and text capabilities (GetDeviceCaps, GDIINFO).
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define DT_RASCAMERA 3
#define DT_CHARSTREAM 4
#define DT_METAFILE 5
#define DT_DISPFILE 6
#define TC_OP_CHARACTER 0x00000001
#define TC_OP_STROKE 0x00000002
#define TC_CP_STROKE 0x00000004
#define TC_CR_90 0x00000008
#define TC_CR_ANY 0x00000010
#define TC_SF_X_YINDEP 0x00000020
#define TC_SA_DOUBLE 0x00000040
#define TC_SA_INTEGER 0x00000080
#define TC_SA_CONTIN 0x00000100
#define TC_EA_DOUBLE 0x00000200
#define TC_IA_ABLE 0x00000400
#define TC_UA_ABLE 0x00000800
#define TC_SO_ABLE 0x00001000
#define TC_RA_ABLE 0x00002000
#define TC_VA_ABLE 0x00004000
#define TC_RESERVED 0x00008000
#define TC_SCROLLBLT 0x00010000

// Alpha blending and gradients.
typedef struct _BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION, *PBLENDFUNCTION;
#define AC_SRC_OVER 0x00
// With this format GDI expects colours already multiplied by their alpha: half-transparent red is
// 128, 0, 0 with alpha 128, not 255, 0, 0. SourceConstantAlpha applies on top, and 255 leaves the
// per-pixel alpha unchanged.
#define AC_SRC_ALPHA 0x01
// A 16-bit colour channel with the familiar 8-bit value in its high byte: 0x80 becomes 0x8000.
// Storing the 8-bit value unshifted gives something close to black.
typedef USHORT COLOR16;
typedef struct _TRIVERTEX {
  LONG x;
  LONG y;
  COLOR16 Red;
  COLOR16 Green;
  COLOR16 Blue;
  COLOR16 Alpha;
} TRIVERTEX, *PTRIVERTEX, *LPTRIVERTEX;
static_assert(sizeof(TRIVERTEX) == 16);
typedef struct _GRADIENT_TRIANGLE {
  // Indexes into the TRIVERTEX array passed along with the mesh, not coordinates. Triangles can
  // share a vertex by repeating its index, and each index must be below the vertex count.
  ULONG Vertex1;
  ULONG Vertex2;
  ULONG Vertex3;
} GRADIENT_TRIANGLE, *PGRADIENT_TRIANGLE, *LPGRADIENT_TRIANGLE;
typedef struct _GRADIENT_RECT {
  ULONG UpperLeft;
  ULONG LowerRight;
} GRADIENT_RECT, *PGRADIENT_RECT, *LPGRADIENT_RECT;
#define GRADIENT_FILL_RECT_H 0x00000000
#define GRADIENT_FILL_RECT_V 0x00000001
#define GRADIENT_FILL_TRIANGLE 0x00000002
// A mask for the low byte that holds the mode. Apply it before comparing: GRADIENT_FILL_RECT_H is
// 0, so it can be recognised by equality but not by a bit test.
#define GRADIENT_FILL_OP_FLAG 0x000000ff

// The window manager: on Windows, this header brings it in too.
#include <winuser.h>
