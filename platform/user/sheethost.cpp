// The common property-sheet host: it calls a sheet function (a driver's
// DrvDocumentPropertySheets or DrvDevicePropertySheets) with the reasons of the
// property-sheet UI protocol, collects the pages the function hands over through its
// callback, shows them in one property sheet and reports the result back. Every call
// both ways is recorded.
#include <compstui.h>
#include <qz/user.h>

#include <mutex>

#include "Controls.h"

namespace qz::user {

void SetPageTitle(HPROPSHEETPAGE page, const std::u16string& title);

namespace {

struct HostRecord {
  std::mutex lock;
  std::vector<PropertySheetHostCall> calls;
};
HostRecord& Record() {
  static auto* r = new HostRecord;
  return *r;
}
void Note(bool callback, UINT code, LPARAM a, LPARAM b, LONG_PTR result) {
  std::lock_guard<std::mutex> guard(Record().lock);
  if (Record().calls.size() < 100000) Record().calls.push_back({callback, code, a, b, result});
}

// One sheet function and what it collected; nested sheet functions share the pages
// of the top one.
struct Host : HandleObject {
  PFNPROPSHEETUI pfn = nullptr;
  LPARAM lParam = 0;
  PROPSHEETUI_INFO info{};
  Host* top = this;
  std::vector<HPROPSHEETPAGE> pages;  // the top host's
  std::vector<std::pair<HPROPSHEETPAGE, std::u16string>> titles;
  int start = 0;
  std::vector<HANDLE> children;
  bool resultSet = false;
  DWORD resultError = ERROR_SUCCESS;  // the last error the sheet function left with its result
};

LONG_PTR WINAPI HostCallback(HANDLE handle, UINT function, LPARAM a, LPARAM b);

LONG CallReason(Host& h, WORD reason, LPARAM l) {
  h.info.Reason = reason;
  LONG r = h.pfn ? h.pfn(&h.info, l) : -1;
  Note(false, reason, l, 0, r);
  return r;
}

HANDLE NewHost(Host* top, PFNPROPSHEETUI pfn, LPARAM lParam) {
  auto h = std::make_shared<Host>();
  h->pfn = pfn;
  h->lParam = lParam;
  if (top) h->top = top;
  HANDLE handle = AllocHandle(HandleKind::Other, h);
  h->info.cbSize = sizeof(PROPSHEETUI_INFO);
  h->info.Version = PROPSHEETUI_INFO_VERSION;
  h->info.Flags = PSUIINFO_UNICODE;
  h->info.hComPropSheet = handle;
  h->info.pfnComPropSheet = HostCallback;
  h->info.lParamInit = lParam;
  return handle;
}

LONG_PTR AddPage(Host& h, HPROPSHEETPAGE page) {
  if (!page) return 0;
  if (h.top->pages.size() >= 100) {
    DestroyPropertySheetPage(page);
    return 0;
  }
  h.top->pages.push_back(page);
  return (LONG_PTR)page;
}

LONG_PTR WINAPI HostCallback(HANDLE handle, UINT function, LPARAM a, LPARAM b) {
  auto h = Lookup<Host>(handle, HandleKind::Other);
  LONG_PTR r = 0;
  if (h) {
    Host& top = *h->top;
    switch (function) {
      case CPSFUNC_ADD_HPROPSHEETPAGE: r = AddPage(*h, (HPROPSHEETPAGE)a); break;
      case CPSFUNC_ADD_PROPSHEETPAGEW:
        r = a ? AddPage(*h, CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(a))) : 0;
        break;
      case CPSFUNC_ADD_PFNPROPSHEETUIW: {
        // A nested sheet function adds its pages to the same sheet.
        if (!a) break;
        HANDLE child = NewHost(&top, reinterpret_cast<PFNPROPSHEETUI>(a), b);
        auto c = Lookup<Host>(child, HandleKind::Other);
        if (CallReason(*c, PROPSHEETUI_REASON_INIT, b) > 0) {
          h->children.push_back(child);
          r = (LONG_PTR)child;
        } else {
          FreeHandle(child, HandleKind::Other);
        }
        break;
      }
      case CPSFUNC_SET_HSTARTPAGE:
        for (size_t i = 0; i < top.pages.size(); ++i)
          if ((LPARAM)top.pages[i] == a) {
            top.start = int(i);
            r = 1;
          }
        break;
      case CPSFUNC_GET_PAGECOUNT: r = LONG_PTR(top.pages.size()); break;
      case CPSFUNC_GET_HPSUIPAGES: {
        auto* out = reinterpret_cast<HANDLE*>(a);
        size_t n = std::min<size_t>(size_t(b), top.pages.size());
        for (size_t i = 0; out && i < n; ++i) out[i] = top.pages[i];
        r = LONG_PTR(out ? n : 0);
        break;
      }
      case CPSFUNC_SET_RESULT: {
        // The result goes to the sheet function that owns the handle, as SET_RESULT.
        SETRESULT_INFO sr{sizeof(SETRESULT_INFO), 0, (HANDLE)a, LRESULT(b)};
        // A sheet that ends as cancelled although it was accepted (its settings could
        // not be kept) says why in the last error it set.
        h->resultError = b == CPSUI_CANCEL ? GetLastError() : DWORD(ERROR_SUCCESS);
        CallReason(*h, PROPSHEETUI_REASON_SET_RESULT, (LPARAM)&sr);
        h->resultSet = true;
        r = 1;
        break;
      }
      case CPSFUNC_DELETE_HCOMPROPSHEET:
        for (size_t i = 0; i < top.pages.size(); ++i)
          if ((LPARAM)top.pages[i] == a) {
            DestroyPropertySheetPage(top.pages[i]);
            top.pages.erase(top.pages.begin() + long(i));
            r = 1;
            break;
          }
        break;
      case CPSFUNC_SET_PSUIPAGE_TITLEW:
        if (b) top.titles.emplace_back((HPROPSHEETPAGE)a, reinterpret_cast<LPCWSTR>(b));
        r = b ? 1 : 0;
        break;
      case CPSFUNC_LOAD_CPSUI_STRINGW:
        // The host's own strings are not present here: an empty string.
        if (a && LOWORD(b)) reinterpret_cast<LPWSTR>(a)[0] = 0;
        r = 0;
        break;
      case CPSFUNC_IGNORE_CPSUI_PSN_APPLY:
      case CPSFUNC_DO_APPLY_CPSUI:
      case CPSFUNC_SET_FUSION_CONTEXT:
      case CPSFUNC_SET_DMPUB_HIDEBITS:
      case CPSFUNC_SET_DATABLOCK:
      case CPSFUNC_SET_PSUIPAGE_ICON: r = 1; break;
      default: r = 0; break;
    }
  }
  Note(true, function, a, b, r);
  return r;
}

void Finish(HANDLE handle, bool accepted) {
  auto h = Lookup<Host>(handle, HandleKind::Other);
  if (!h) return;
  for (HANDLE c : h->children) Finish(c, accepted);
  CallReason(*h, PROPSHEETUI_REASON_DESTROY, accepted ? 1 : 0);
  FreeHandle(handle, HandleKind::Other);
}

}  // namespace

std::vector<PropertySheetHostCall> PropertySheetHostCalls() {
  std::lock_guard<std::mutex> guard(Record().lock);
  return Record().calls;
}

void ClearPropertySheetHostCalls() {
  std::lock_guard<std::mutex> guard(Record().lock);
  Record().calls.clear();
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

QZAPI LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI pfn, LPARAM lParam, LPDWORD pResult) {
  if (pResult) *pResult = CPSUI_CANCEL;
  if (!pfn) return ERR_CPSUI_GETLASTERROR;
  HANDLE handle = NewHost(nullptr, pfn, lParam);
  auto h = Lookup<Host>(handle, HandleKind::Other);
  if (CallReason(*h, PROPSHEETUI_REASON_INIT, lParam) <= 0) {
    Finish(handle, false);
    return ERR_CPSUI_GETLASTERROR;
  }
  PROPSHEETUI_INFO_HEADER header{};
  header.cbSize = sizeof header;
  header.hWndParent = owner;
  if (CallReason(*h, PROPSHEETUI_REASON_GET_INFO_HEADER, (LPARAM)&header) <= 0 || h->pages.empty()) {
    bool none = h->pages.empty();
    for (auto p : h->pages) DestroyPropertySheetPage(p);
    Finish(handle, false);
    return none ? ERR_CPSUI_NO_PROPSHEETPAGE : ERR_CPSUI_GETLASTERROR;
  }
  std::u16string title;
  if (header.pTitle) {
    if (IS_INTRESOURCE(header.pTitle)) {
      WCHAR buffer[256];
      LoadStringW(header.hInst, UINT((ULONG_PTR)header.pTitle), buffer, 256);
      title = buffer;
    } else {
      title = header.pTitle;
    }
  }
  for (auto& [page, text] : h->titles) SetPageTitle(page, text);
  PROPSHEETHEADERW sheet{};
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = (header.Flags & PSUIHDRF_NOAPPLYNOW) ? PSH_NOAPPLYNOW : 0;
  if ((header.Flags & PSUIHDRF_PROPTITLE) && !(header.Flags & PSUIHDRF_EXACT_PTITLE)) sheet.dwFlags |= PSH_PROPTITLE;
  sheet.hwndParent = header.hWndParent ? header.hWndParent : owner;
  sheet.hInstance = header.hInst;
  sheet.pszCaption = title.c_str();
  std::vector<HPROPSHEETPAGE> pages = h->pages;
  h->pages.clear();  // the sheet takes them over
  sheet.nPages = UINT(pages.size());
  sheet.nStartPage = UINT(h->start);
  sheet.phpage = pages.data();
  INT_PTR shown = PropertySheetW(&sheet);
  bool accepted = shown > 0;
  DWORD result = accepted ? (shown == ID_PSREBOOTSYSTEM ? CPSUI_REBOOTSYSTEM
                             : shown == ID_PSRESTARTWINDOWS ? CPSUI_RESTARTWINDOWS : CPSUI_OK)
                          : CPSUI_CANCEL;
  // The result the sheet function set is the sheet's: an accepted sheet whose settings
  // could not be kept ends as cancelled, with the error that lost them.
  if (h->resultSet) result = DWORD(h->info.Result);
  const DWORD resultError = h->resultSet && result == CPSUI_CANCEL ? h->resultError : DWORD(ERROR_SUCCESS);
  if (pResult) *pResult = result;
  Finish(handle, accepted);
  if (result == CPSUI_CANCEL && shown >= 0) SetLastError(resultError);
  return shown < 0 ? ERR_CPSUI_GETLASTERROR : 1;
}
