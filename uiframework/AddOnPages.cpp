/*
 * Hosts property pages and dialogs whose procedures come from add-ons. AddOnPageProc and
 * AddOnDialogProc hang a host record on the window at WM_INITDIALOG, pass messages on to the
 * add-on's procedure and free the record at WM_DESTROY. Once the host exists, the add-on may call
 * CreateAddOnPage or CreateAddOnDialog and receives a pointer to its own data, which lies directly
 * behind a SheetState header. The calls that take this data pointer step back to the header and
 * check it first. The theme and layout queries find the host through the parent of the given
 * control instead.
 */
#include "AddOnPages.h"

#include <prsht.h>

#include <cstring>

#include "DialogTemplates.h"
#include "Help.h"
#include "PageRuntime.h"
#include "ServiceBridge.h"
#include "ThemeContext.h"
#include "ThemeWrapper.h"

namespace uicore {

namespace {

// A host record locked for the lifetime of the object.
template <typename Host>
class HostLock {
 public:
  // A null window or one without the property gives an object that tests false; operator-> may be
  // used only after that test.
  HostLock(HWND hwnd, LPCWSTR prop)
      : handle_(hwnd != nullptr ? static_cast<HGLOBAL>(GetPropW(hwnd, prop)) : nullptr) {
    if (handle_ != nullptr) host_ = static_cast<Host*>(GlobalLock(handle_));
  }
  ~HostLock() {
    if (host_ != nullptr) GlobalUnlock(handle_);
  }
  // A copy would unlock the same handle a second time.
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;
  Host* operator->() const { return host_; }
  Host* get() const { return host_; }
  explicit operator bool() const { return host_ != nullptr; }

 private:
  HGLOBAL handle_;
  Host* host_ = nullptr;
};

// A new zeroed host record hung on the window; NULL when it cannot be had.
template <typename Host>
Host* AttachHost(HWND hwnd, LPCWSTR prop, HGLOBAL* handle) {
  *handle = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(Host));
  if (*handle == nullptr) return nullptr;
  auto* host = static_cast<Host*>(GlobalLock(*handle));
  // On success the property keeps the block until DestroyHost, and the host is returned still
  // locked, so the caller fills it and then unlocks the handle. On failure the lock and the block
  // are undone here.
  if (host == nullptr || !SetPropW(hwnd, prop, *handle)) {
    if (host != nullptr) GlobalUnlock(*handle);
    GlobalFree(*handle);
    return nullptr;
  }
  return host;
}

// WM_DESTROY of a page or dialog: the add-on hears it first, then the host goes.
template <typename Host>
INT_PTR DestroyHost(HWND hwnd, LPCWSTR prop, DLGPROC proc, WPARAM wParam, LPARAM lParam) {
  // The add-on is called while the host is still attached, so its theme and layout queries work
  // during its own cleanup.
  const INT_PTR answer = proc != nullptr ? proc(hwnd, WM_DESTROY, wParam, lParam) : 0;
  // Looked up after the add-on's call, not before, so that a host it has already caused to go is
  // not freed again.
  HGLOBAL handle = static_cast<HGLOBAL>(GetPropW(hwnd, prop));
  if (handle == nullptr) return answer;
  if (auto* host = static_cast<Host*>(GlobalLock(handle))) {
    DestroyRtlLayout(host->pLayout);
    DestroyThemeWrapper(host->pTheme);
    host->pLayout = nullptr;
    host->pTheme = nullptr;
    GlobalUnlock(handle);
  }
  // The property goes before the block, so no later lookup can reach freed memory.
  RemovePropW(hwnd, prop);
  GlobalFree(handle);
  return answer;
}

// The theme context and layout of the add-on page or dialog that is the window's parent.
struct HostLooks {
  // Points to the host's slot, not to the wrapper, so that a query can create the wrapper and
  // leave it in the host. Null means that no host was found.
  ThemeWrapper** theme = nullptr;
  RtlLayout* layout = nullptr;
};

template <typename Fn>
auto WithParentHost(HWND hwnd, Fn&& fn) {
  // The callback runs while the host is locked, so the looks must not be kept after it returns. A
  // page is tried before a dialog; with neither, the callback gets empty looks and the queries
  // answer FALSE.
  HWND parent = hwnd != nullptr ? GetParent(hwnd) : nullptr;
  {
    HostLock<AddOnPageHost> page(parent, kAddOnPageProp);
    if (page) return fn(HostLooks{&page->pTheme, page->pLayout});
  }
  HostLock<AddOnDialogHost> dialog(parent, kAddOnDialogProp);
  if (dialog) return fn(HostLooks{&dialog->pTheme, dialog->pLayout});
  return fn(HostLooks{});
}

// The font of a template, copied into the header.
void TakeTemplateFont(SheetState* state, HMODULE module, const PageDescriptor* descriptor) {
  if (descriptor == nullptr) return;
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(module, TemplateIdOf(*descriptor), &cb);
  WORD points = 0;
  LPCWSTR face = nullptr;
  // Without a descriptor, template or font the header keeps its zeroed font fields.
  if (bytes == nullptr || !TemplateFont(bytes, cb, &points, &face)) return;
  state->lFontPointSize = points;
  // A longer face name is cut to fit the array, terminator included.
  lstrcpynW(state->szFontFace, face, int(std::size(state->szFontFace)));
}

// A new header with cbData zeroed bytes of data after it, locked until it is destroyed.
AddOnHeader* NewHeader(DWORD cbData, HGLOBAL* handle) {
  *handle = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(AddOnHeader) + SIZE_T(cbData));
  if (*handle == nullptr) return nullptr;
  auto* header = static_cast<AddOnHeader*>(GlobalLock(*handle));
  if (header == nullptr) {
    GlobalFree(*handle);
    return nullptr;
  }
  // HeaderOfAddOnData accepts a header by these three values, so a change here has to be made
  // there too. The settings size of 0 says that no settings blocks follow, just the add-on's data.
  header->state.dwSignature = kSheetStateSignature;
  header->state.cbHeader = sizeof(SheetState);
  header->state.cbSettings = 0;
  return header;
}

}  // namespace

AddOnHeader* HeaderOfAddOnData(void* data) {
  if (data == nullptr) return nullptr;
  // Works only for the pointer to the first data byte, as AddOnData returned it; a pointer further
  // into the data leads to a wrong start address and is refused.
  auto* header = reinterpret_cast<AddOnHeader*>(static_cast<BYTE*>(data) - sizeof(AddOnHeader));
  // The data must be the tail of a block the core made: the platform knows the block by its
  // start address, so foreign memory never reads as a header.
  if (GlobalHandle(header) == nullptr) return nullptr;
  if (header->state.dwSignature != kSheetStateSignature || header->state.cbHeader != sizeof(SheetState) ||
      header->state.cbSettings != 0)
    return nullptr;
  return header;
}

// ---------------------------------------------------------------- pages
INT_PTR CALLBACK AddOnPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
    // On entry psp->lParam holds the PageInstance. It is replaced below, so from then on the
    // instance is reached through the host.
    auto* pi = psp != nullptr ? reinterpret_cast<PageInstance*>(psp->lParam) : nullptr;
    if (pi == nullptr || pi->pfnAddOnProc == nullptr) return 0;
    // The controls are made before the add-on's procedure runs, so it can already use them in its
    // WM_INITDIALOG.
    CreateTemplateControls(hwnd, TemplateIdOf(*pi->pDescriptor), pi->hResourceModule, 0, nullptr, pi->pDescriptor);
    HGLOBAL handle = nullptr;
    auto* host = AttachHost<AddOnPageHost>(hwnd, kAddOnPageProp, &handle);
    if (host == nullptr) return 0;
    host->pInstance = pi;
    host->pTheme = nullptr;
    host->pLayout = CreateRtlLayout(pi->pServices, pi->pClient);
    host->pDriver = GetDriverContext(pi->pServices, pi->pClient);
    // The add-on finds the address of the driver pointer here. The block is fixed, so the address
    // stays good after the unlock and until DestroyHost frees the host.
    psp->lParam = reinterpret_cast<LPARAM>(&host->pDriver);
    GlobalUnlock(handle);
    return pi->pfnAddOnProc(hwnd, WM_INITDIALOG, wParam, lParam);
  }
  // The procedure is copied out and the lock ended before the call, because the add-on may destroy
  // the window while handling a message. Messages before WM_INITDIALOG find no host and are
  // answered with 0.
  DLGPROC proc = nullptr;
  {
    HostLock<AddOnPageHost> host(hwnd, kAddOnPageProp);
    if (host && host->pInstance != nullptr) proc = host->pInstance->pfnAddOnProc;
  }
  // DestroyHost calls the add-on itself; going on to the last line would deliver WM_DESTROY twice.
  if (msg == WM_DESTROY) return DestroyHost<AddOnPageHost>(hwnd, kAddOnPageProp, proc, wParam, lParam);
  return proc != nullptr ? proc(hwnd, msg, wParam, lParam) : 0;
}

void* WINAPI CreateAddOnPage(const UiServiceTable* services, HWND hwndHost, DWORD cbData, DWORD, HMODULE hInstance) {
  HostLock<AddOnPageHost> host(hwndHost, kAddOnPageProp);
  // Needs the host, so it works from the add-on's WM_INITDIALOG on, but not before.
  if (!host || host->pDriver == nullptr || host->pInstance == nullptr || host->pInstance->pClient == nullptr)
    return nullptr;
  PageInstance* pi = host->pInstance;
  HGLOBAL handle = nullptr;
  AddOnHeader* header = NewHeader(cbData, &handle);
  if (header == nullptr) return nullptr;
  SheetState& s = header->state;
  s.hResourceModule = hInstance != nullptr ? hInstance : GetResourceModule(services, pi->pClient);
  // The font comes from the page's own module, even if the caller passed another one as hInstance.
  TakeTemplateFont(&s, pi->hResourceModule, pi->pDescriptor);
  LegacyLookNotify(hwndHost, WM_INITDIALOG, 0);
  s.hwndTooltip = CreateTooltipWindow(handle, hwndHost);
  s.pClient = pi->pClient;
  s.pPageInstance = pi;
  // The frame is the parent of the page; IsAddOnPageLive and GetAddOnWorkingBlock find the sheet
  // through it later.
  s.hwndFrame = GetParent(hwndHost);
  s.hwndCurrentPage = hwndHost;
  s.pCurrentPage = pi->pDescriptor;
  s.pServices = services;
  header->pDriver = host->pDriver;
  // The caller sees only its data. The header ahead of it stays locked until DestroyAddOnPage.
  return AddOnData(header);
}

// ---------------------------------------------------------------- dialogs
namespace {

// Carries two pointers through the single dialog parameter. It lives just for the
// DialogBoxIndirectParamW call, so AddOnDialogProc copies both into the host; the parameter record
// itself is not copied and must outlast the dialog.
struct DialogInit {
  DLGPROC pfnDialogProc;
  const AddOnDialogParam* pParam;
};

}  // namespace

INT_PTR WINAPI AddOnDialogBox(LONG_PTR, HMODULE hInstance, DWORD templateId, HWND hwndOwner, DLGPROC pfnDialogProc,
                              const AddOnDialogParam* paramRecord) {
  if (FindSheetState(hwndOwner) == nullptr) return 0;
  HGLOBAL initHandle = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DialogInit));
  if (initHandle == nullptr) return 0;
  auto* init = static_cast<DialogInit*>(GlobalLock(initHandle));
  // Stays 0 when the template cannot be had, so a caller cannot tell that from an add-on that
  // ended its dialog with 0.
  INT_PTR result = 0;
  if (init != nullptr) {
    init->pfnDialogProc = pfnDialogProc;
    init->pParam = paramRecord;
    TemplateCopy copy{};
    LoadTemplateCopy(&copy, hInstance, templateId, FALSE);
    if (copy.pTemplate != nullptr)
      result = DialogBoxIndirectParamW(hInstance, copy.pTemplate, hwndOwner, AddOnDialogProc,
                                       reinterpret_cast<LPARAM>(init));
    // Reached after the modal dialog has closed, or directly when there was no template.
    FreeTemplateCopy(&copy);
    GlobalUnlock(initHandle);
  }
  GlobalFree(initHandle);
  return result;
}

INT_PTR CALLBACK AddOnDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    const auto* init = reinterpret_cast<const DialogInit*>(lParam);
    if (init == nullptr || init->pfnDialogProc == nullptr || init->pParam == nullptr) return 0;
    // For a dialog that is not a child window GetParent gives the owner, through which the sheet
    // is found. Without a sheet no host is attached, and the add-on's procedure is not called for
    // this window.
    SheetLock sheet(GetParent(hwnd));
    if (!sheet) return 0;
    const PageDescriptor* descriptor = &init->pParam->descriptor;
    CreateTemplateControls(hwnd, TemplateIdOf(*descriptor), sheet->hResourceModule, 0, sheet.get(), descriptor);
    HGLOBAL handle = nullptr;
    auto* host = AttachHost<AddOnDialogHost>(hwnd, kAddOnDialogProp, &handle);
    if (host == nullptr) return 0;
    host->pfnDialogProc = init->pfnDialogProc;
    host->pParam = init->pParam;
    host->pTheme = nullptr;
    host->pLayout = CreateRtlLayout(sheet->pServices, sheet->pClient);
    host->pDriver = GetDriverContext(sheet->pServices, sheet->pClient);
    // Taken while the host is locked and handed over as lParam itself, whereas a page add-on finds
    // the same address in the lParam of its PROPSHEETPAGEW.
    DriverInstance** word = &host->pDriver;
    DLGPROC proc = host->pfnDialogProc;
    GlobalUnlock(handle);
    return proc(hwnd, WM_INITDIALOG, wParam, reinterpret_cast<LPARAM>(word));
  }
  DLGPROC proc = nullptr;
  {
    HostLock<AddOnDialogHost> host(hwnd, kAddOnDialogProp);
    if (host) proc = host->pfnDialogProc;
  }
  if (msg == WM_DESTROY) return DestroyHost<AddOnDialogHost>(hwnd, kAddOnDialogProp, proc, wParam, lParam);
  return proc != nullptr ? proc(hwnd, msg, wParam, lParam) : 0;
}

void* WINAPI CreateAddOnDialog(const UiServiceTable* services, HWND hwndDialog, DWORD cbData, DWORD,
                               HMODULE hInstance) {
  HostLock<AddOnDialogHost> host(hwndDialog, kAddOnDialogProp);
  if (!host || host->pParam == nullptr) return nullptr;
  UiSession* client = nullptr;
  {
    // The sheet is locked just long enough to read its client; the header is built without holding
    // it.
    SheetLock sheet(GetParent(hwndDialog));
    if (sheet) client = sheet->pClient;
  }
  if (client == nullptr) return nullptr;
  HGLOBAL handle = nullptr;
  AddOnHeader* header = NewHeader(cbData, &handle);
  if (header == nullptr) return nullptr;
  SheetState& s = header->state;
  const PageDescriptor* descriptor = &host->pParam->descriptor;
  s.hResourceModule = hInstance != nullptr ? hInstance : GetResourceModule(services, client);
  LegacyLookNotify(hwndDialog, WM_INITDIALOG, 0);
  // Reads the module set two lines above, so it has to follow that line. A dialog takes its font
  // from there, unlike a page.
  TakeTemplateFont(&s, s.hResourceModule, descriptor);
  s.hwndTooltip = CreateTooltipWindow(handle, hwndDialog);
  s.pClient = client;
  // Here the dialog is its own frame, where CreateAddOnPage enters the parent window.
  s.hwndFrame = hwndDialog;
  s.hwndCurrentPage = hwndDialog;
  s.pCurrentPage = descriptor;
  s.pServices = services;
  header->pDriver = GetDriverContext(services, client);
  return AddOnData(header);
}

// ---------------------------------------------------------------- the header's slots
void WINAPI DestroyAddOnPage(void* data) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  if (header == nullptr) return;
  // The tooltip window was created with the handle of this block, so it goes before the block
  // does.
  if (header->state.hwndTooltip != nullptr) DestroyWindow(header->state.hwndTooltip);
  header->state.dwSignature = 0;
  HGLOBAL handle = GlobalHandle(header);
  // Balances the lock that NewHeader left in place.
  GlobalUnlock(handle);
  GlobalFree(handle);
}

UiSession* WINAPI GetAddOnClientContext(void* data) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  return header != nullptr ? header->state.pClient : nullptr;
}

BOOL WINAPI IsAddOnPageLive(void* data) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  // A page counts as live while its header is valid and its frame window still leads to a sheet.
  return header != nullptr && FindSheetState(header->state.hwndFrame) != nullptr;
}

BYTE* WINAPI GetAddOnWorkingBlock(void* data) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  if (header == nullptr) return nullptr;
  // The settings belong to the sheet, not to the add-on's header, so they are looked up through
  // the frame window.
  SheetLock sheet(header->state.hwndFrame);
  return sheet ? WorkingBlock(sheet.get()) : nullptr;
}

void WINAPI HideAddOnPage(void* data) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  if (header != nullptr) HideTooltip(&header->state);
}

BOOL WINAPI EnableAddOnPage(void* data, HWND value, BOOL fEnable) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  if (header == nullptr) return FALSE;
  // Disabling forgets the current page, and value is then ignored; enabling makes value the
  // current page.
  header->state.hwndCurrentPage = fEnable ? value : nullptr;
  // EnableWindow answers whether the window was disabled before, so FALSE does not mean failure.
  return EnableWindow(header->state.hwndTooltip, fEnable);
}

const PageDescriptor* WINAPI GetAddOnTemplate(void* data) {
  AddOnHeader* header = HeaderOfAddOnData(data);
  return header != nullptr ? header->state.pCurrentPage : nullptr;
}

// Takes the header itself, not the add-on's data pointer. The original settings follow the header
// and the working copy follows them: with a header of 400 bytes and settings of 100, they start at
// 400 and 500.
BYTE* WINAPI GetStateOriginalBlock(SheetState* header) {
  return header != nullptr ? reinterpret_cast<BYTE*>(header) + header->cbHeader : nullptr;
}

BYTE* WINAPI GetStateWorkingBlock(SheetState* header) {
  return header != nullptr ? reinterpret_cast<BYTE*>(header) + header->cbHeader + header->cbSettings : nullptr;
}

// ---------------------------------------------------------------- themes and layout
BOOL WINAPI IsAddOnThemeActive(HWND hwndControl) {
  return WithParentHost(hwndControl, [&](const HostLooks& looks) -> BOOL {
    if (looks.theme == nullptr) return FALSE;
    // Created at the first query and kept in the host, so later queries reuse it until DestroyHost
    // releases it.
    if (*looks.theme == nullptr) *looks.theme = CreateThemeWrapper(hwndControl, kSheetThemeClasses);
    ThemeWrapper* theme = *looks.theme;
    return theme != nullptr && theme->IsThemeOpen() && theme->IsThemeActive();
  });
}

BOOL WINAPI DrawAddOnThemeBackground(HWND hwnd, HDC hdc, const RECT* rect) {
  return WithParentHost(hwnd, [&](const HostLooks& looks) -> BOOL {
    // Does not create a wrapper: it answers FALSE until IsAddOnThemeActive has made one for this
    // host.
    if (looks.theme == nullptr || *looks.theme == nullptr) return FALSE;
    return SUCCEEDED((*looks.theme)->DrawThemeParentBackground(hwnd, hdc, rect));
  });
}

BOOL WINAPI HasAddOnDecoration(HWND hwnd) {
  return WithParentHost(hwnd, [](const HostLooks& looks) -> BOOL { return looks.layout != nullptr; });
}

BOOL WINAPI IsAddOnDecorationSupported(HWND hwnd) {
  // Stricter than HasAddOnDecoration: the layout must exist and also have its mirror flag set.
  return WithParentHost(hwnd,
                        [](const HostLooks& looks) -> BOOL { return looks.layout != nullptr && looks.layout->fMirror; });
}

}  // namespace uicore
