/*
 * Turns the client's page table and the session's add-on list into property-sheet pages, then
 * hands them to the common property sheet already in use or shows a modal sheet of its own.
 * BuildPropertySheet picks the route. Both routes load the sheet library, fill one SheetBuild,
 * allocate a block of PageInstances, build the client's pages before the add-on pages and present
 * the result in page-id order. Each page's lParam points into that block, so the block must
 * outlive the pages. AddAddOnPages has to run earlier, because its list is read while the pages
 * are built.
 */
#include "SheetBuilder.h"

#include <commctrl.h>
#include <compstui.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "DialogTemplates.h"
#include "LegacyLook.h"
#include "ModuleState.h"
#include "PageRuntime.h"
#include "SettingsVars.h"
#include "TrackedHandles.h"

namespace uicore {

namespace {

// Tested only when the caller says the page is the client's, so an add-on page carrying this bit
// still passes.
constexpr DWORD kFilterSkipClientPage = 0x40;
constexpr DWORD kFilterOnlyNotDeviceSheet = 0x10;
constexpr DWORD kFilterExtra = 0x20;
constexpr UINT kCpsAddPage = CPSFUNC_ADD_HPROPSHEETPAGE;  // 0
constexpr UINT kCpsSetStartPage = CPSFUNC_SET_HSTARTPAGE;  // 7
constexpr int kHelpNameChars = 260;
constexpr int kTitleChars = 256;

// The activation-context functions are looked up at run time, so the module still loads on a
// Windows whose kernel32 does not export them.
typedef HANDLE(WINAPI* PFN_CreateActCtxW)(const void* actCtx);
typedef BOOL(WINAPI* PFN_ActivateActCtx)(HANDLE actCtx, ULONG_PTR* cookie);
typedef BOOL(WINAPI* PFN_DeactivateActCtx)(DWORD flags, ULONG_PTR cookie);

// The fields of ACTCTXW the core fills, in their order.
struct ActCtxRequest {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  USHORT wProcessorArchitecture;
  LANGID wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
};
// Tells CreateActCtxW that lpResourceName is filled; the optional fields left at zero have no flag
// set.
constexpr DWORD kActCtxResourceNameValid = 8;

FARPROC Kernel32Proc(const char* name) {
  HMODULE kernel = GetModuleHandleW(u"KERNEL32");
  return kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
}

// An activation context from the core's own manifest, or INVALID_HANDLE_VALUE.
HANDLE CreateCoreActCtx(PFN_CreateActCtxW create) {
  // A missing entry point gives the same value as a failed creation, so callers have one value to
  // test.
  if (create == nullptr) return INVALID_HANDLE_VALUE;
  WCHAR path[MAX_PATH] = {};
  GetModuleFileNameW(ModuleState().hModule, path, MAX_PATH);
  ActCtxRequest request{};
  request.cbSize = sizeof request;
  request.dwFlags = kActCtxResourceNameValid;
  request.lpSource = path;
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE h = create(&request);
  return h != nullptr ? h : INVALID_HANDLE_VALUE;
}

// The common property-sheet library on the new shell, else the common controls.
HMODULE LoadPropSheetLibrary() {
  // The error mode belongs to the whole process, so the previous value is kept and put back after
  // the load.
  const UINT old = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  CoreModuleState& m = ModuleState();
  HMODULE library;
  if (m.fNewShell) {
    library = LoadLibraryW(u"COMPSTUI.DLL");
    // fLegacyLook is a side effect of choosing the library. ShowOwnPropertySheet reads it
    // afterwards, so the library has to be loaded before the colours and the hook are decided.
    m.fLegacyLook = FALSE;
  } else {
    library = LoadLibraryW(u"COMCTL32.DLL");
    m.fLegacyLook = TRUE;
  }
  SetErrorMode(old);
  return library;
}

// Rejects null together with 1 to 31, the range in which 16-bit LoadLibrary returned its error
// codes.
bool IsUsableModule(HMODULE m) { return UINT_PTR(m) >= 32; }

// What both builders share for one sheet.
struct SheetBuild {
  const UiServiceTable* services;
  UiSession* client;
  HANDLE actCtx = INVALID_HANDLE_VALUE;
  PageInstance* instances = nullptr;
  // Doubles as the index of the next free slot in instances, so a page that is filtered out leaves
  // no gap.
  DWORD built = 0;
  // One page with help is enough for ShowOwnPropertySheet to set PSH_HASHELP on the whole sheet.
  DWORD withHelp = 0;
  DWORD counter = 0;  // the running number of pages numbered 0
  HMODULE iconModule = nullptr, resourceModule = nullptr;
};

// A nonzero number is returned as it is and does not advance the counter: the numbers 0, 5, 0
// become 0, 5, 1. The counter runs on from the client's pages into the add-on pages.
DWORD NextPageNumber(SheetBuild& b, DWORD number) { return number != 0 ? number : b.counter++; }

// Fills and creates the PROPSHEETPAGEW of a prepared instance.
void CreatePage(SheetBuild& b, PageInstance& pi, HMODULE helpModule, HMODULE iconFallback, HMODULE templateModule,
                DLGPROC proc, LPFNPSPCALLBACKW callback) {
  const PageDescriptor* d = pi.pDescriptor;
  WCHAR helpName[kHelpNameChars] = {};
  LoadStringW(helpModule, kHelpFileStringId, helpName, kHelpNameChars);
  // Help needs both a help file name in helpModule and a context other than -1, so a single page
  // can opt out with -1.
  const bool hasHelp = helpName[0] != 0 && d->lHelpContext != -1;

  PROPSHEETPAGEW psp{};
  // Without an activation context the declared size stops before hActCtx, the shorter structure
  // that older common controls accept.
  if (b.actCtx != INVALID_HANDLE_VALUE) {
    psp.dwSize = sizeof psp;
    psp.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK | PSP_USEFUSIONCONTEXT;
    psp.hActCtx = b.actCtx;
  } else {
    psp.dwSize = offsetof(PROPSHEETPAGEW, hActCtx);
    psp.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
  }
  psp.hInstance = pi.hResourceModule;
  psp.pfnCallback = callback;
  // PSP_DLGINDIRECT makes pResource a template in memory, so the page gets the loaded copy and not
  // a resource id.
  TemplateCopy copy{};
  LoadTemplateCopy(&copy, templateModule, TemplateIdOf(*d), TRUE);
  psp.pResource = copy.pTemplate;
  psp.pfnDlgProc = proc;
  // The instance must already be in its final slot, because the page keeps this address.
  psp.lParam = reinterpret_cast<LPARAM>(&pi);
  if (d->lIconId > 0) {
    // helpModule is tried before the fallback. For a client page that means the resource module
    // and then the driver module, for an add-on page its own two modules. If neither has the icon,
    // the page simply has none.
    HICON icon = LoadIconW(helpModule, MAKEINTRESOURCEW(LOWORD(d->lIconId)));
    if (icon == nullptr) icon = LoadIconW(iconFallback, MAKEINTRESOURCEW(LOWORD(d->lIconId)));
    if (icon != nullptr) {
      psp.dwFlags |= PSP_USEHICON;
      psp.hIcon = icon;
    }
  }
  if (hasHelp) psp.dwFlags |= PSP_HASHELP;
  WCHAR title[kTitleChars];
  // When the caption is not of the form "#n", PSP_USETITLE stays off and the sheet takes the title
  // from the dialog template itself.
  if (LPCWSTR t = TitleFromTemplate(templateModule, TemplateIdOf(*d), title, kTitleChars)) {
    psp.pszTitle = t;
    psp.dwFlags |= PSP_USETITLE;
  }
  const DWORD os = GetOsClass();
  if ((os == kOsWindows95 || os == kOsWindowsNT4) && IsRightToLeft(b.services, b.client))
    psp.dwFlags |= PSP_RTLREADING;
  pi.hPage = CreatePropertySheetPageW(&psp);
  // Advanced only after the slot is filled, since the callers took instances[built] for this very
  // page.
  ++b.built;
  if (hasHelp) ++b.withHelp;
}

// A record must pass the filter with its include condition, then the check against the settings
// blocks, before it takes a slot. A rejected record uses no running number either.
void BuildClientPages(SheetBuild& b, const PageTable* table, bool fStartFlags) {
  for (DWORD i = 0; i < table->dwPageCount; ++i) {
    const PageRecord& r = table->pPages[i];
    if (!IsPageIncluded(b.services, b.client, &r.descriptor, TRUE, r.pIncludeCondition)) continue;
    // A descriptor that does not pass against the settings blocks and buffer size costs only its
    // own page; the rest of the sheet is still built.
    if (!CheckPageDescription(b.resourceModule, &r.descriptor, GetPSBlockBase(b.services, b.client),
                              GetSSBlockBase(b.services, b.client), GetSettingsBufferSize(b.services, b.client)))
      continue;
    PageInstance& pi = b.instances[b.built];
    pi = {};
    pi.hIconModule = b.iconModule;
    pi.hResourceModule = b.resourceModule;
    pi.pDescriptor = &r.descriptor;
    pi.pServices = b.services;
    pi.pClient = b.client;
    pi.pSettings = GetWorkingSettings(b.services, b.client);
    pi.pDefaults = GetDefaultSettingsBuffer(b.services, b.client);
    // Page number 3 gets id 1003, and the first page numbered 0 gets id 1000.
    pi.dwPageId = kClientPageIdBase + NextPageNumber(b, r.descriptor.dwPageNumber);
    // Only AddPagesToClientSheet asks for start conditions; ShowOwnPropertySheet passes false and
    // opens at its first page.
    if (fStartFlags && r.pStartCondition != nullptr)
      pi.fStart = EvaluatePageCondition(b.services, b.client, r.pStartCondition) != 0;
    CreatePage(b, pi, b.resourceModule, b.iconModule, b.resourceModule, PageDialogProc, PageSheetCallback);
  }
}

// Copies the session's add-on entries into the same block as the client's pages, so both kinds can
// be sorted and indexed alike. It runs after BuildClientPages and continues its slots and running
// numbers.
void BuildAddOnPages(SheetBuild& b) {
  auto* list = static_cast<PageInstance*>(GetExtraPageList(b.services, b.client));
  const LONG count = GetExtraPageCount(b.services, b.client);
  for (LONG i = 0; list != nullptr && i < count; ++i) {
    PageInstance& entry = list[i];
    // The entries carry no include condition, so add-on pages are filtered by their descriptor
    // bits alone.
    if (entry.pDescriptor == nullptr ||
        !IsPageIncluded(b.services, b.client, entry.pDescriptor, FALSE, nullptr))
      continue;
    PageInstance& pi = b.instances[b.built];
    pi = entry;
    pi.pServices = b.services;
    const DWORD number = NextPageNumber(b, entry.pDescriptor->dwPageNumber);
    // With fClientNumbering page 5 keeps id 5 and sorts ahead of the client's pages, whose ids
    // start at 1000. Otherwise it becomes 2005 and comes after a client page with id 1005.
    pi.dwPageId = entry.fClientNumbering ? number : number + kAddOnPageIdBase;
    CreatePage(b, pi, entry.hResourceModule, entry.hIconModule, b.resourceModule, entry.pfnDlgProc,
               entry.pfnPageCallback != nullptr ? entry.pfnPageCallback : PageSheetCallback);
    // pi is a copy, so the page handle has to be written back for the session's own entry to have
    // it.
    entry.hPage = pi.hPage;
  }
}

// The block of PageInstances for the client's pages and the add-on pages, tracked and locked.
PageInstance* AllocInstances(SheetBuild& b, const PageTable* table, HGLOBAL* handle) {
  // Counts the table records and add-on entries before any filtering, which leaves room for
  // instances[b.built] even when no page is dropped. A negative add-on count is taken as 0, and an
  // empty total still reserves one instance.
  const SIZE_T count = SIZE_T(table->dwPageCount) + SIZE_T(std::max<LONG>(0, GetExtraPageCount(b.services, b.client)));
  *handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::max<SIZE_T>(count, 1) * sizeof(PageInstance));
  if (*handle == nullptr) return nullptr;
  auto* p = static_cast<PageInstance*>(GlobalLock(*handle));
  // Clearing the handle tells the caller there is nothing to release; tracking starts only once
  // the lock has succeeded.
  if (p == nullptr) {
    GlobalFree(*handle);
    *handle = nullptr;
    return nullptr;
  }
  TrackHandle(kTrackGlobal, *handle);
  return p;
}

// The built pages in ascending page-id order (build order for equal ids).
std::vector<DWORD> PageOrder(const SheetBuild& b) {
  // Sorts indices and leaves the instances where they are, because the pages already hold their
  // addresses. The ids 1002, 1000, 2001 give the order 1, 0, 2.
  std::vector<DWORD> order(b.built);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](DWORD x, DWORD y) {
    return b.instances[x].dwPageId < b.instances[y].dwPageId;
  });
  return order;
}

// The route for a client whose common sheet is already running: pages are added one at a time
// through its callback. The instance block stays locked and tracked on return, since the added
// pages still point into it.
BOOL AddPagesToClientSheet(const UiServiceTable* services, UiSession* client) {
  SheetBuild b{services, client};
  HMODULE library = LoadPropSheetLibrary();
  b.actCtx = CreateCoreActCtx(qz::ProcAs<PFN_CreateActCtxW>(Kernel32Proc("CreateActCtxW")));
  b.iconModule = GetDriverModule(services, client);
  b.resourceModule = GetResourceModule(services, client);
  const PageTable* table = GetPageTable(services, client);
  HGLOBAL block = nullptr;
  // If one of these checks fails, nothing is built, built stays 0 and the code below takes the
  // placeholder branch, which returns FALSE.
  if (IsUsableModule(library) && IsUsableModule(b.iconModule) && IsUsableModule(b.resourceModule) &&
      table != nullptr && (b.instances = AllocInstances(b, table, &block)) != nullptr) {
    BuildClientPages(b, table, true);
    BuildAddOnPages(b);
  }
  SetReportedPageCount(services, client, LONG(b.built));
  HANDLE sheet = GetComPropSheetHandle(services, client);
  BOOL result = FALSE;
  if (b.built == 0) {
    // The common sheet needs a page to show: an empty one stands in.
    PROPSHEETPAGEW psp{};
    psp.dwSize = sizeof psp;
    psp.dwFlags = PSP_USETITLE;
    psp.hInstance = ModuleState().hModule;
    HPROPSHEETPAGE placeholder = CreatePropertySheetPageW(&psp);
    CallComPropSheet(services, client, sheet, kCpsAddPage, reinterpret_cast<LPARAM>(placeholder), 0);
  } else {
    bool startSet = false;
    for (DWORD i : PageOrder(b)) {
      const PageInstance& pi = b.instances[i];
      const LONG_PTR added =
          CallComPropSheet(services, client, sheet, kCpsAddPage, reinterpret_cast<LPARAM>(pi.hPage), 0);
      // Several pages may have fStart set; the first in id order wins. The value returned by the
      // add call is what names the page to the sheet.
      if (pi.fStart && !startSet) {
        CallComPropSheet(services, client, sheet, kCpsSetStartPage, LPARAM(added), 0);
        startSet = true;
      }
    }
    result = TRUE;
  }
  if (library != nullptr) FreeLibrary(library);
  return result;
}

// The route for a client without a common sheet. It blocks until the user closes the sheet, so the
// handle vector and the instance block need to live only across PropertySheetW.
BOOL ShowOwnPropertySheet(const UiServiceTable* services, UiSession* client) {
  SheetBuild b{services, client};
  auto create = qz::ProcAs<PFN_CreateActCtxW>(Kernel32Proc("CreateActCtxW"));
  auto activate = qz::ProcAs<PFN_ActivateActCtx>(Kernel32Proc("ActivateActCtx"));
  auto deactivate = qz::ProcAs<PFN_DeactivateActCtx>(Kernel32Proc("DeactivateActCtx"));
  b.actCtx = CreateCoreActCtx(create);
  ULONG_PTR cookie = 0;
  // Activated before the library is loaded, because Windows resolves side-by-side DLLs through the
  // context active at that moment. The cookie is used again only if this succeeded.
  const bool activated = b.actCtx != INVALID_HANDLE_VALUE && activate != nullptr && activate(b.actCtx, &cookie);
  HMODULE library = LoadPropSheetLibrary();
  if (ModuleState().fLegacyLook) LegacyLookColours(ModuleState().hModule);
  InitCommonControls();
  b.iconModule = GetDriverModule(services, client);
  b.resourceModule = GetResourceModule(services, client);
  const PageTable* table = GetPageTable(services, client);
  HGLOBAL block = nullptr;
  BOOL result = FALSE;
  if (IsUsableModule(library) && IsUsableModule(b.iconModule) && IsUsableModule(b.resourceModule) &&
      table != nullptr) {
    if (!ModuleState().fNewShell) SetPropSheetLibrary(services, client, library);
    if ((b.instances = AllocInstances(b, table, &block)) != nullptr) {
      BuildClientPages(b, table, false);
      BuildAddOnPages(b);
    }
  }
  // A nonzero count implies that table was not null, so the code below uses it without another
  // test.
  if (b.built != 0) {
    SetReportedPageCount(services, client, LONG(b.built));
    std::vector<HPROPSHEETPAGE> handles;
    for (DWORD i : PageOrder(b)) {
      // The handles arrive in id order, so beyond the limit of 100 the pages with the highest ids
      // are left out.
      if (handles.size() == kMaxSheetPages) break;
      handles.push_back(b.instances[i].hPage);
    }
    PROPSHEETHEADERW h{};
    // Follows the size rule of CreatePage: without an activation context the shorter header,
    // ending before pfnCallback, is declared.
    h.dwSize = b.actCtx != INVALID_HANDLE_VALUE ? sizeof h : offsetof(PROPSHEETHEADERW, pfnCallback);
    h.dwFlags = PSH_NOAPPLYNOW | (b.withHelp != 0 ? PSH_HASHELP : 0);
    h.hwndParent = GetOwnerWindow(services, client);
    h.hInstance = b.resourceModule;
    static WCHAR caption[kSheetCaptionChars];
    caption[0] = 0;
    // Cuts the caption to 511 characters plus the terminator; a client without a caption gets an
    // empty one.
    if (LPCWSTR c = GetSheetCaption(services, client)) lstrcpynW(caption, c, kSheetCaptionChars);
    h.pszCaption = caption;
    // Stays in place when the table names an icon that neither module has. With icon id 0
    // PSH_USEHICON is not set and the sheet ignores hIcon.
    h.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    if (table->dwSheetIconId > 0) {
      HICON icon = LoadIconW(b.resourceModule, MAKEINTRESOURCEW(LOWORD(table->dwSheetIconId)));
      if (icon == nullptr) icon = LoadIconW(b.iconModule, MAKEINTRESOURCEW(LOWORD(table->dwSheetIconId)));
      if (icon != nullptr) h.hIcon = icon;
      h.dwFlags |= PSH_USEHICON;
    }
    h.nPages = UINT(handles.size());
    h.nStartPage = 0;
    h.phpage = handles.data();
    const DWORD os = GetOsClass();
    if ((os == kOsWindows95 || os == kOsWindowsNT4) && IsRightToLeft(services, client)) h.dwFlags |= PSH_RTLREADING;
    if (os == kOsWindows98 || os == kOsWindowsMe || os == kOsWindows2000 || os == kOsWindowsXP ||
        os == kOsWindowsServer2003)
      h.dwFlags |= PSH_USEPAGELANG;
    // With the legacy look the message boxes and common dialogs shown meanwhile get it too.
    const bool legacyHook = ModuleState().fLegacyLook && LegacyHookInstall(ModuleState().hModule);
    // A cancelled sheet returns 0 and a failed one -1; both become FALSE.
    result = PropertySheetW(&h) == 1;
    if (legacyHook) LegacyHookRemove();
  }
  // Comes after PropertySheetW because the pages use their instances until the sheet has closed.
  if (block != nullptr) UntrackHandle(kTrackGlobal, block, TRUE);
  if (activated && deactivate != nullptr) deactivate(0, cookie);
  if (library != nullptr) FreeLibrary(library);
  return result;
}

}  // namespace

BOOL IsPageIncluded(const UiServiceTable* services, UiSession* client, const PageDescriptor* d, BOOL fClientPage,
                    const ConditionScript* condition) {
  if (fClientPage && (d->dwFlags & kFilterSkipClientPage) != 0) return FALSE;
  BOOL included = TRUE;
  // Kinds 1 and 2 are opposites on the device test, 3 and 4 on the document test; other values
  // pass on any sheet.
  switch (d->dwFlags & kPageKindMask) {
    case 1: included = IsDeviceSheet(services, client); break;
    case 2: included = !IsDeviceSheet(services, client); break;
    case 3: included = IsDocumentSheet(services, client); break;
    case 4: included = !IsDocumentSheet(services, client); break;
    default: break;
  }
  if (!included) return FALSE;
  if ((d->dwFlags & kFilterOnlyNotDeviceSheet) != 0 && !IsNotDeviceSheet(services, client)) return FALSE;
  const bool extra = GetExtraFilterFlag(services, client) != FALSE;
  // The bit and the session's flag must agree both ways: a page with the bit is dropped while the
  // flag is off, and a page without it while the flag is on.
  if (extra != ((d->dwFlags & kFilterExtra) != 0)) return FALSE;
  // Evaluated last, so a page already rejected by its bits never runs its condition.
  if (condition != nullptr) return EvaluatePageCondition(services, client, condition) != 0;
  return TRUE;
}

BOOL WINAPI AddAddOnPages(const UiServiceTable* services, UiSession* client, const AddOnPageList* pages,
                          BOOL fClientNumbering, HMODULE hIconModule, HMODULE hResourceModule,
                          DLGPROC pfnAddOnPageProc, LPFNPSPCALLBACKW pfnPageCallback, LONG_PTR param1,
                          LONG_PTR param2) {
  if (client == nullptr || pages == nullptr) return FALSE;
  // A list without records counts as empty: the call still succeeds and adds nothing.
  const DWORD added = pages->pPages != nullptr ? pages->dwCount : 0;
  auto* old = static_cast<PageInstance*>(GetExtraPageList(services, client));
  const DWORD oldCount = old != nullptr ? DWORD(std::max<LONG>(0, GetExtraPageCount(services, client))) : 0;
  const SIZE_T cb = std::max<SIZE_T>(SIZE_T(added) + oldCount, 1) * sizeof(PageInstance);
  HGLOBAL h;
  if (old != nullptr) {
    HGLOBAL previous = GlobalHandle(old);
    // Growing may move the block and change its handle, so it is unlocked and untracked first.
    // Pointers into the old list must not be used after this.
    GlobalUnlock(previous);
    UntrackHandle(kTrackGlobal, previous, FALSE);
    h = GlobalReAlloc(previous, cb, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (h == nullptr) {
      // The old list stays the client's.
      TrackHandle(kTrackGlobal, previous);
      SetExtraPageList(services, client, GlobalLock(previous));
      return FALSE;
    }
  } else {
    h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    if (h == nullptr) return FALSE;
  }
  TrackHandle(kTrackGlobal, h);
  auto* list = static_cast<PageInstance*>(GlobalLock(h));
  SetExtraPageList(services, client, list);
  for (DWORD i = 0; i < added; ++i) {
    const PageRecord& r = pages->pPages[i];
    PageInstance& pi = list[oldCount + i];
    pi = {};
    // Only the descriptor's address is kept, so the caller's records must stay valid for as long
    // as the add-on list is used.
    pi.pDescriptor = &r.descriptor;
    pi.hIconModule = hIconModule;
    pi.hResourceModule = hResourceModule;
    pi.fClientNumbering = fClientNumbering;
    pi.pClient = client;
    pi.pSettings = reinterpret_cast<BYTE*>(param1);
    pi.pDefaults = reinterpret_cast<BYTE*>(param2);
    // The sheet calls the core's procedure; the add-on's own one is kept beside it in
    // pfnAddOnProc.
    pi.pfnDlgProc = AddOnPageProc;
    pi.pfnAddOnProc = pfnAddOnPageProc;
    pi.pfnPageCallback = pfnPageCallback;
    pi.pServices = services;
    // Evaluated at registration. BuildAddOnPages copies the result, so later changes to the
    // settings do not alter it.
    pi.fStart = r.pStartCondition != nullptr && EvaluatePageCondition(services, client, r.pStartCondition) != 0;
  }
  SetExtraPageCount(services, client, LONG(oldCount + added));
  return TRUE;
}

BOOL WINAPI BuildPropertySheet(const UiServiceTable* services, UiSession* client) {
  if (client == nullptr) return FALSE;
  return HasComPropSheet(services, client) ? AddPagesToClientSheet(services, client)
                                           : ShowOwnPropertySheet(services, client);
}

// A nonzero answer to PSPCB_CREATE lets the page be created; 0 would prevent it.
UINT CALLBACK PageSheetCallback(HWND, UINT, PROPSHEETPAGEW*) { return 1; }

LPCWSTR TitleFromTemplate(HMODULE resourceModule, DWORD templateId, WCHAR* buffer, int chars) {
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(resourceModule, templateId, &cb);
  LPCWSTR caption = TemplateCaption(bytes, cb);
  if (caption == nullptr || caption[0] != u'#') return nullptr;
  LPCWSTR digits = caption + 1;
  // "#120" gives string 120. An id of 0 or less, or a string the module does not have, returns
  // null, and the page then keeps its template caption.
  const LONG id = ParseDecimal(&digits, 0);
  buffer[0] = 0;
  if (id <= 0 || LoadStringW(resourceModule, UINT(id), buffer, chars) <= 0) return nullptr;
  return buffer;
}

}  // namespace uicore
