// What an add-on module hands the driver: its function table and, for the watermark
// add-on, its block of the private DEVMODE.
#pragma once

#include <windows.h>

#include <cstddef>

struct DriverInstance;

// The run-command hook (word 16) that a job command naming the add-on calls: instance,
// PDEV, settings buffer, 1, add-on id, command number, page count, the add-on's
// document block and printer block in the settings buffer.
typedef LONG (WINAPI* PFN_AddOnRunCommand)(DriverInstance* instance, void* pdev, BYTE* settings, DWORD one,
                                           DWORD moduleId, DWORD command, DWORD pageCount, BYTE* docBlock,
                                           BYTE* printerBlock);

// The document-event hook (word 19) of an add-on's UI member: the printer UI DLL passes
// every document event on with its instance and the seven arguments of
// DrvDocumentEvent (the printer name is not passed). 0 unsupported, 1 success,
// -1 failure (the event fails).
typedef int(WINAPI* PFN_AddOnDocumentEvent)(DriverInstance* instance, HANDLE hPrinter, HDC hdc, int event, ULONG cbIn,
                                            PVOID pvIn, ULONG cbOut, PVOID pvOut);

struct AddOnUiTable;

// The table every add-on's GetFuncTable returns: 22 words, in order. The hooks the
// printer UI DLL calls (words 12 to 20) are typed by their users.
struct AddOnFuncTable {
  DWORD dwVersion;              // 0
  DWORD cbTable;                // 1
  DWORD dwReserved2;            // 2
  DWORD dwModuleId;             // 3
  DWORD cbDsBlock;              // 4: bytes added to the document block
  DWORD cbPsBlock;              // 5: bytes added to the printer block
  DWORD cbSsBlock;              // 6: bytes added to the session block
  const void* pDefaultDsBlock;  // 7
  const void* pDefaultPsBlock;  // 8
  const void* pDefaultSsBlock;  // 9
  DWORD dwReserved10;           // 10
  DWORD dwReserved11;           // 11
  FARPROC pfnReserved12;        // 12
  FARPROC pfnReserved13;        // 13
  FARPROC pfnAddPages;          // 14
  FARPROC pfnClosePages;        // 15
  PFN_AddOnRunCommand pfnRunCommand;  // 16
  FARPROC pfnReserved17;        // 17
  FARPROC pfnReserved18;        // 18
  FARPROC pfnDocumentEvent;     // 19: a PFN_AddOnDocumentEvent
  FARPROC pfnCommand;           // 20
  const AddOnUiTable* pUiTable; // 21
};

typedef AddOnFuncTable* (WINAPI* PFN_GetFuncTable)(void);
inline constexpr DWORD kWatermarkAddOnVersion = 0x4D3;

// The watermark add-on's 28-byte block of the private DEVMODE, at its add-on record's
// document offset. Stored with the DEVMODE.
#pragma pack(push, 1)
struct WatermarkDevmodeBlock {
  INT32 iSelectedItem;   // 0 none
  INT32 dwReserved1;
  INT32 bTransparent;
  INT32 bOutline;
  INT32 bFirstPageOnly;
  INT32 bMetricUnits;
  INT32 dwChangeCount;
};
#pragma pack(pop)
static_assert(sizeof(WatermarkDevmodeBlock) == 28);
static_assert(offsetof(WatermarkDevmodeBlock, bTransparent) == 8);
static_assert(offsetof(WatermarkDevmodeBlock, bOutline) == 12);
static_assert(offsetof(WatermarkDevmodeBlock, bFirstPageOnly) == 16);
static_assert(offsetof(WatermarkDevmodeBlock, bMetricUnits) == 20);
static_assert(offsetof(WatermarkDevmodeBlock, dwChangeCount) == 24);

inline constexpr WatermarkDevmodeBlock kDefaultWatermarkDevmodeBlock = {0, 0, 1, 0, 0, 0, 0};

// The mark of the chosen watermark's text that the block's reserved word carries beside
// the item's place, so that a list holding another text at that place (another
// machine's, or one whose items were deleted) is told from the one the document chose.
// Never 0: 0 (a DEVMODE written without it) marks nothing.
inline INT32 WatermarkTextMark(const char16_t* text, size_t most = 100) {
  UINT32 h = 2166136261u;
  for (size_t i = 0; text != nullptr && i < most && text[i] != 0; ++i) {
    h ^= UINT32(text[i]);
    h *= 16777619u;
  }
  return h == 0 ? 1 : INT32(h);
}
