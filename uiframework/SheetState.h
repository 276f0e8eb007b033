// The per-sheet record: one per property sheet, hung on the sheet's frame window as the
// property "QZ_UI_PS" (a moveable global block), holding the sheet's services, its flags
// and two copies of the settings block: the committed block and the working block the
// controls read and write.
//
// The record lives only in memory inside the core: ordinary fields, native pointers. The
// committed block follows the header, the working block follows the committed block.
#pragma once

#include <windows.h>

#include "BalancedTree.h"
#include "mdlib/SheetTables.h"
#include "mdlib/UiServices.h"

struct UiSession;

namespace uicore {

struct ControlTypeDescriptor;

inline constexpr DWORD kSheetStateSignature = 277;
inline constexpr WCHAR kSheetStateProp[] = u"QZ_UI_PS";
inline constexpr WCHAR kPageDescriptorProp[] = u"QZ_UI_TB";

enum SheetStateFlags : DWORD {
  kSheetChanged = 0x01,        // a value was changed or forced during the current refresh pass
  kSheetUpdating = 0x10,       // a control is writing its own text; its notifications are no user change
  kSheetReadOnly = 0x20,       // the sheet was opened read-only
  kSheetOneMorePass = 0x40,    // a control asks the refresh loop for another pass
};

// A block owned by the sheet: a header linking it into the sheet's circular list, then
// the zeroed data. Freed with the sheet.
struct SheetAllocation {
  SheetAllocation* next;
  SheetAllocation* previous;
  SIZE_T cb;
};
static_assert(sizeof(SheetAllocation) % 8 == 0, "the data follows the header 8-byte aligned");

struct SheetState {
  DWORD dwSignature;  // kSheetStateSignature
  DWORD cbHeader;     // sizeof(SheetState): where the committed block starts
  UiSession* pClient;  // NULL once the sheet has been ended
  const PageDescriptor* pCurrentPage;
  const PageDescriptor* pCurrentDialog;  // while a conditional dialog runs
  HMODULE hIconModule;
  HMODULE hResourceModule;
  void* pPageInstance;  // the page instance that made the state; its settings are the client's copy
  DWORD dwFlags;        // SheetStateFlags
  HWND hwndCurrentPage;
  HWND hwndTooltip;
  HWND hwndFrame;  // the conditional dialog while one runs
  HDWP hDeferPos;  // of a running refresh pass
  HFONT hTooltipFont;
  HBRUSH hMenuBrush;
  HHOOK hKeyboardHook;
  LONG cHookUses;
  HGLOBAL hReadOnlyBits;  // one bit per control id
  DWORD cbReadOnlyBits;
  LONG cPages;
  LPCWSTR pszLastTooltip;
  POINT ptLastMouse;
  HGLOBAL hWorkArea;  // AllocSheetWorkArea
  const ControlTypeDescriptor* pCachedType;
  LONG lFontPointSize;
  WCHAR szFontFace[32];
  TreeNode* pOverrides;             // SheetOverride records
  SheetAllocation* pAllocations;    // circular list
  void* pSavedContexts;             // of the open conditional dialogs
  WCHAR* pStringBuf;                // kSheetStringBufChars characters, made on first use
  DWORD cbSettings;
  const UiServiceTable* pServices;
};
static_assert(sizeof(SheetState) % 8 == 0, "the blocks follow the header 8-byte aligned");

inline BYTE* CommittedBlock(SheetState* state) { return reinterpret_cast<BYTE*>(state) + state->cbHeader; }
inline BYTE* WorkingBlock(SheetState* state) { return CommittedBlock(state) + state->cbSettings; }

// A new zeroed, moveable state block for cbSettings bytes of settings, with its signature,
// header size, block size and services filled in; NULL when it cannot be allocated or
// cbSettings is 0. Both blocks start as copies of `settings` when it is given. The sheet
// runtime hangs it on the frame and fills in the rest.
HGLOBAL NewSheetState(const UiServiceTable* services, UiSession* client, DWORD cbSettings, const BYTE* settings);
// Frees what the state owns (its allocations, its override tree, its string buffer, its
// work area) and then the block itself.
void FreeSheetState(HGLOBAL hState);

// The "QZ_UI_PS" handle of the window or of its nearest ancestor that carries one; NULL
// when there is none.
HGLOBAL FindSheetState(HWND hwnd);

// The state of a window's sheet, locked for the lifetime of the object.
class SheetLock {
 public:
  explicit SheetLock(HWND hwnd) : handle_(FindSheetState(hwnd)) { Lock(); }
  explicit SheetLock(HGLOBAL handle) : handle_(handle) { Lock(); }
  ~SheetLock() {
    if (state_ != nullptr) GlobalUnlock(handle_);
  }
  SheetLock(const SheetLock&) = delete;
  SheetLock& operator=(const SheetLock&) = delete;
  SheetState* get() const { return state_; }
  SheetState* operator->() const { return state_; }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void Lock() {
    if (handle_ == nullptr) return;
    auto* s = static_cast<SheetState*>(GlobalLock(handle_));
    if (s != nullptr && s->dwSignature != kSheetStateSignature) {
      GlobalUnlock(handle_);
      s = nullptr;
    }
    state_ = s;
  }
  HGLOBAL handle_;
  SheetState* state_ = nullptr;
};

}  // namespace uicore
