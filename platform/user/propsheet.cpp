// Property sheets: pages made from dialog templates, a frame with a tab strip and
// OK, Cancel, Apply and Help, and the PSN_/PSM_ protocol between them. Modal sheets
// run the modal loop of the dialog manager, so a responder answers them.
#include <compstui.h>

#include <algorithm>
#include <cstring>

#include "Dialog.h"

namespace qz::user {
namespace {

// These ids name the frame controls that have no standard dialog id. PropertySheetW puts them in
// the template, and FrameProc, Layout and UpdateApply find the controls by them.
constexpr int kTabId = 0x3020;
constexpr int kApplyId = 0x3021;

// One page behind an HPROPSHEETPAGE. It outlives its window: the window exists from the page's
// first activation, while the record and title last as long as the handle does.
struct Page : HandleObject {
  // Pointers into this buffer go to the page's callback and, as the WM_INITDIALOG parameter, to
  // its dialog procedure. It is sized once at creation, and resizing it later would leave those
  // pointers dangling.
  std::vector<BYTE> record;  // the caller's PROPSHEETPAGEW and whatever follows it
  PROPSHEETPAGEW* psp() { return reinterpret_cast<PROPSHEETPAGEW*>(record.data()); }
  HWND window = nullptr;
  bool changed = false;
  // While the record has PSP_USETITLE with a text title, its pszTitle points into this string, so
  // a change here must set that pointer again, as SetPageTitle does.
  std::u16string title;
  bool released = false;
};

std::shared_ptr<Page> PageOf(HPROPSHEETPAGE h) { return Lookup<Page>((HANDLE)h, HandleKind::Other); }

// Turns a text-or-id parameter into a string: null gives an empty string, real text is copied, and
// an integer id is read from the instance's string table, cut to the 256-character buffer.
std::u16string ResourceString(HINSTANCE instance, LPCWSTR text) {
  if (!text) return {};
  if (!IS_INTRESOURCE(text)) return text;
  WCHAR buffer[256];
  LoadStringW(instance, UINT((ULONG_PTR)text), buffer, 256);
  return buffer;
}

// Parses afresh on each call and gives the caller its own copy, so CreatePage can change styles
// without touching the source. An in-memory template carries no length, so a fixed upper bound of
// 0x100000 bytes goes to the parser instead; a resource brings its real size.
std::optional<DialogTemplate> PageTemplate(Page& p) {
  PROPSHEETPAGEW* psp = p.psp();
  if (psp->dwFlags & PSP_DLGINDIRECT)
    return psp->pResource ? ParseDialogTemplate(reinterpret_cast<const BYTE*>(psp->pResource), 0x100000)
                          : std::nullopt;
  HRSRC res = FindResourceW(psp->hInstance, psp->pszTemplate, RT_DIALOG);
  if (!res) return std::nullopt;
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(psp->hInstance, res)));
  return ParseDialogTemplate(bytes, SizeofResource(psp->hInstance, res));
}

// Undoes what CreatePropertySheetPageW did for the page: it pairs PSPCB_RELEASE with PSPCB_ADDREF
// and takes back the count on the parent. The released flag is set before the callback, so a
// callback that comes back here does not release twice.
void ReleasePage(Page& p) {
  if (p.released) return;
  p.released = true;
  PROPSHEETPAGEW* psp = p.psp();
  if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
  if ((psp->dwFlags & PSP_USEREFPARENT) && psp->pcRefParent && *psp->pcRefParent) --*psp->pcRefParent;
}

// State of one sheet, shared between PropertySheetW and the frame window through a handle. The
// order of pages matches the order of the tabs, so one index serves both, and whatever inserts or
// removes a page must do it in both places.
struct Sheet : HandleObject {
  DWORD flags = 0;
  std::vector<HPROPSHEETPAGE> pages;
  // Index into pages, or -1 while no page is shown. It changes after a new page has accepted
  // activation, and it has to be shifted when pages before it come or go.
  int current = -1;
  HWND frame = nullptr, tab = nullptr;
  // Set by the first successful Apply and kept from then on, so a later Cancel still reports 1:
  // changes were already made.
  bool applied = false;
  bool modeless = false;
  INT_PTR restart = 0;  // ID_PSRESTARTWINDOWS or ID_PSREBOOTSYSTEM
  bool ended = false;
  int start = 0;
  std::u16string startTitle;
  PFNPROPSHEETCALLBACK callback = nullptr;
  SIZE pageSize{0, 0};  // dialog units
};

const char16_t kSheetProp[] = u"QzPropertySheet";

// Finds the sheet through the handle kept as a window property. Before WM_INITDIALOG has stored it
// there is no sheet, and FrameProc then leaves the message alone.
std::shared_ptr<Sheet> SheetOf(HWND frame) {
  auto w = WindowOf(frame);
  if (!w) return nullptr;
  for (auto& p : w->props)
    if (p.first == u"QZPROPERTYSHEET") return Lookup<Sheet>(p.second, HandleKind::Other);
  return nullptr;
}

// A dialog procedure's own return value says only whether it handled the message. The result for
// the sender goes into DWLP_MSGRESULT, and the procedure must then return TRUE for it to count.
void Answer(HWND h, LRESULT value) { SetWindowLongPtrW(h, DWLP_MSGRESULT, value); }

// Sends a PSN_ code to a page and returns its answer. A missing or destroyed page answers 0, which
// for the codes sent here means no objection.
LRESULT NotifyPage(Sheet& s, HWND page, UINT code, LPARAM param = 0) {
  if (!page || !IsWindow(page)) return 0;
  PSHNOTIFY nm{};
  nm.hdr.hwndFrom = s.frame;
  nm.hdr.idFrom = 0;
  nm.hdr.code = code;
  nm.lParam = param;
  return SendMessageW(page, WM_NOTIFY, 0, (LPARAM)&nm);
}

// Null for an index out of range, -1 included, and for a page that was not opened yet. Callers
// rely on this to skip pages that have no window.
HWND PageWindow(Sheet& s, int i) {
  if (i < 0 || i >= int(s.pages.size())) return nullptr;
  auto p = PageOf(s.pages[size_t(i)]);
  return p ? p->window : nullptr;
}

// Gives the rectangle inside the tab strip, in frame coordinates. TCM_ADJUSTRECT with FALSE goes
// from the control's outer rectangle to its display area; Layout makes the opposite trip with
// TRUE. The tab must be in its final place before the first page is created.
RECT PageArea(Sheet& s) {
  RECT r;
  GetWindowRect(s.tab, &r);
  MapWindowPoints(nullptr, s.frame, reinterpret_cast<POINT*>(&r), 2);
  SendMessageW(s.tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&r);
  return r;
}

// Creates the page's window on first use and returns the same one afterwards, so a page keeps its
// control contents while the user moves between tabs. Null means the page's callback refused with
// 0, or its template or window could not be made.
HWND CreatePage(Sheet& s, int i) {
  auto p = PageOf(s.pages[size_t(i)]);
  if (!p) return nullptr;
  if (p->window && IsWindow(p->window)) return p->window;
  PROPSHEETPAGEW* psp = p->psp();
  if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp))
    return nullptr;
  auto t = PageTemplate(*p);
  if (!t) return nullptr;
  // Whatever the template asked for, the page has to be a borderless child of the frame.
  // WS_VISIBLE is removed so that it stays hidden until Activate has its consent.
  t->style = (t->style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DISABLED | WS_VISIBLE | DS_MODALFRAME |
                           WS_THICKFRAME)) |
             WS_CHILD | DS_CONTROL | DS_3DLOOK;
  // Lets Tab key navigation in the frame descend into the page's controls.
  t->exStyle |= WS_EX_CONTROLPARENT;
  RECT area = PageArea(s);
  t->x = t->y = 0;
  HWND page = CreateDialogFrom(*t, psp->hInstance, s.frame, psp->pfnDlgProc, (LPARAM)psp, false);
  if (!page) return nullptr;
  // Pages take the size of the shared display area, not of their own template, so a smaller page
  // leaves no part of the previous one uncovered.
  SetWindowPos(page, HWND_BOTTOM, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOACTIVATE);
  p->window = page;
  return page;
}

// The Help button exists only with PSH_HASHELP, and is enabled only while the current page has
// PSP_HASHELP.
void UpdateHelp(Sheet& s) {
  HWND help = GetDlgItem(s.frame, IDHELP);
  if (!help) return;
  auto p = s.current >= 0 ? PageOf(s.pages[size_t(s.current)]) : nullptr;
  EnableWindow(help, p && (p->psp()->dwFlags & PSP_HASHELP));
}

// Shows page i after the current one agreed to go (unless told it did already).
bool Activate(Sheet& s, int i, bool askCurrent) {
  if (i < 0 || i >= int(s.pages.size())) return false;
  HWND old = PageWindow(s, s.current);
  // Callers pass false for askCurrent when the old page has already had PSN_KILLACTIVE, as after
  // TCN_SELCHANGING or in Apply, so that it is not asked twice.
  if (askCurrent && old && i != s.current && NotifyPage(s, old, PSN_KILLACTIVE)) return false;
  HWND page = CreatePage(s, i);
  if (!page) return false;
  // The old page is still shown and current at this point, so a refusal with -1 leaves the sheet
  // as it was, except that the new page's window now exists, hidden.
  if (NotifyPage(s, page, PSN_SETACTIVE) == -1) return false;
  if (old && old != page) ShowWindow(old, SW_HIDE);
  s.current = i;
  // TCM_SETCURSEL sends no TCN_SELCHANGING or TCN_SELCHANGE, so this does not lead back into
  // Activate.
  SendMessageW(s.tab, TCM_SETCURSEL, WPARAM(i), 0);
  SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
  HWND focus = GetFocus();
  // Focus moves if it was outside the frame or in the page just hidden. A user who walks the tab
  // strip with the arrow keys keeps the focus there.
  if (!focus || !IsChild(s.frame, focus) || (old && IsChild(old, focus))) {
    HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    DialogSetFocus(s.frame, first ? first : s.tab);
  }
  UpdateHelp(s);
  return true;
}

void UpdateApply(Sheet& s) {
  HWND apply = GetDlgItem(s.frame, kApplyId);
  if (!apply) return;
  bool any = false;
  for (auto h : s.pages)
    if (auto p = PageOf(h); p && p->changed) any = true;
  EnableWindow(apply, any);
}

// Closes the sheet in one of two ways. A modal frame ends its loop with the result. A modeless one
// is hidden and marked ended but not destroyed, which leaves its owner to notice and call
// DestroyWindow.
void End(Sheet& s, INT_PTR result) {
  s.ended = true;
  if (s.modeless) {
    // A modeless sheet tells its owner through PSM_GETCURRENTPAGEHWND returning NULL.
    ShowWindow(s.frame, SW_HIDE);
    auto st = DialogOf(s.frame);
    if (st) st->ended = true, st->result = result;
    return;
  }
  EndDialog(s.frame, result);
}

// Applies every page that exists; FALSE when a page refused.
bool Apply(Sheet& s, bool closing) {
  HWND current = PageWindow(s, s.current);
  if (current && NotifyPage(s, current, PSN_KILLACTIVE)) return false;
  for (int i = 0; i < int(s.pages.size()); ++i) {
    HWND page = PageWindow(s, i);
    if (!page) continue;
    LRESULT r = NotifyPage(s, page, PSN_APPLY, closing ? TRUE : FALSE);
    if (r == PSNRET_INVALID) {
      // Brings the refusing page forward. The current page was already told PSN_KILLACTIVE, so it
      // is not asked again; if it is the refusing page itself, it gets the PSN_SETACTIVE that
      // balances it.
      Activate(s, i, false);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (current) NotifyPage(s, current, PSN_SETACTIVE);
      return false;
    }
    // A page's handler may destroy the frame while it applies, after which no further page may be
    // notified.
    if (!IsWindow(s.frame)) return false;
  }
  s.applied = true;
  for (auto h : s.pages)
    if (auto p = PageOf(h)) p->changed = false;
  UpdateApply(s);
  // The sheet stays open after Apply, so the page that got PSN_KILLACTIVE above is made active
  // again. On OK the frame is about to close and this is left out.
  if (!closing && current && IsWindow(current)) NotifyPage(s, current, PSN_SETACTIVE);
  return true;
}

// Only the current page can veto with PSN_QUERYCANCEL; then all pages with a window get PSN_RESET.
// The result is 1 instead of 0 if an earlier Apply succeeded.
void Cancel(Sheet& s) {
  HWND current = PageWindow(s, s.current);
  if (current && NotifyPage(s, current, PSN_QUERYCANCEL)) return;
  for (int i = 0; i < int(s.pages.size()); ++i)
    if (HWND page = PageWindow(s, i)) NotifyPage(s, page, PSN_RESET, FALSE);
  End(s, s.applied ? 1 : 0);
}

// Common route for the frame's buttons and PSM_PRESSBUTTON. OK returns a pending restart or reboot
// request in place of the plain 1.
void Press(Sheet& s, int button) {
  switch (button) {
    case PSBTN_OK:
      if (Apply(s, true)) End(s, s.restart ? s.restart : 1);
      break;
    case PSBTN_APPLYNOW: Apply(s, false); break;
    case PSBTN_CANCEL: Cancel(s); break;
    case PSBTN_HELP: NotifyPage(s, PageWindow(s, s.current), PSN_HELP); break;
  }
}

// Looks for a title in order: the page's own string, the PSP_USETITLE text or string id, then the
// caption of the dialog template.
std::u16string PageTitle(Page& p) {
  if (!p.title.empty()) return p.title;
  PROPSHEETPAGEW* psp = p.psp();
  if ((psp->dwFlags & PSP_USETITLE) && psp->pszTitle) return ResourceString(psp->hInstance, psp->pszTitle);
  auto t = PageTemplate(p);
  return t ? t->title : u"";
}

int AddTab(Sheet& s, int at, HPROPSHEETPAGE h) {
  auto p = PageOf(h);
  std::u16string title = p ? PageTitle(*p) : u"";
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = title.data();
  return int(SendMessageW(s.tab, TCM_INSERTITEMW, WPARAM(at), (LPARAM)&item));
}

// Works from the inside out: page size, tab strip around it, button row, and finally the frame.
// Pages are not moved here, so it must run before any is created.
void Layout(Sheet& s) {
  // The pages' size in pixels of the frame's dialog units, the tab strip around them
  // and the buttons in a row below.
  RECT page{0, 0, std::max<LONG>(s.pageSize.cx, 100), std::max<LONG>(s.pageSize.cy, 50)};
  MapDialogRect(s.frame, &page);
  RECT margin{0, 0, 4, 4};
  MapDialogRect(s.frame, &margin);
  RECT tab = page;
  SendMessageW(s.tab, TCM_ADJUSTRECT, TRUE, (LPARAM)&tab);
  // The adjusted rectangle begins left of and above the origin. If it starts at (-4, -24) and the
  // margin is 6 pixels, it is shifted by (10, 30) and starts at (6, 6).
  OffsetRect(&tab, margin.right - tab.left, margin.bottom - tab.top);
  MoveWindow(s.tab, tab.left, tab.top, tab.right - tab.left, tab.bottom - tab.top, FALSE);
  RECT button{0, 0, 50, 14};
  MapDialogRect(s.frame, &button);
  int y = tab.bottom + margin.bottom;
  int x = tab.right;
  // Places buttons from the right edge leftwards, so they read OK, Cancel, Apply, Help and an
  // absent one leaves no gap. With the edge at 400, buttons 75 wide and a margin of 6, Help starts
  // at 325, Apply at 244, Cancel at 163 and OK at 82.
  for (int id : {IDHELP, kApplyId, IDCANCEL, IDOK}) {
    HWND b = GetDlgItem(s.frame, id);
    // Tests the button's own style bit, since IsWindowVisible would also be false while the frame
    // is still hidden during WM_INITDIALOG.
    if (!b || !(GetWindowLongW(b, GWL_STYLE) & WS_VISIBLE)) continue;
    x -= button.right;
    MoveWindow(b, x, y, button.right, button.bottom, FALSE);
    x -= margin.right;
  }
  RECT client{0, 0, tab.right + margin.right, y + button.bottom + margin.bottom};
  AdjustWindowRectEx(&client, DWORD(GetWindowLongW(s.frame, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongW(s.frame, GWL_EXSTYLE)));
  SetWindowPos(s.frame, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Dialog procedure of the frame. WM_INITDIALOG ties the window to its sheet; after that, tab
// notifications, buttons and PSM_ messages act on that sheet, and the last window messages give up
// the pages and the handle.
INT_PTR CALLBACK FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    auto s = Lookup<Sheet>((HANDLE)l, HandleKind::Other);
    if (!s) return FALSE;
    SetPropW(h, kSheetProp, (HANDLE)l);
    // Frame and tab must be set before the calls below, as AddTab, Layout and Activate all reach
    // the windows through the sheet.
    s->frame = h;
    s->tab = GetDlgItem(h, kTabId);
    for (size_t i = 0; i < s->pages.size(); ++i) AddTab(*s, int(i), s->pages[i]);
    Layout(*s);
    EnableWindow(GetDlgItem(h, kApplyId), FALSE);
    int start = s->start;
    // A start title overrides the start index. If several pages share the title, the last one
    // wins.
    if (!s->startTitle.empty())
      for (size_t i = 0; i < s->pages.size(); ++i)
        if (auto p = PageOf(s->pages[i]); p && PageTitle(*p) == s->startTitle) start = int(i);
    if (start < 0 || start >= int(s->pages.size())) start = 0;
    // If the wanted page cannot be created or refuses, the pages are tried from the first until
    // one accepts. If none does, current stays -1.
    if (!Activate(*s, start, false))
      for (int i = 0; i < int(s->pages.size()) && !Activate(*s, i, false); ++i) {
      }
    if (s->callback) s->callback(h, PSCB_INITIALIZED, 0);
    return FALSE;  // the focus is placed already
  }
  auto s = SheetOf(h);
  if (!s) return FALSE;
  switch (m) {
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(l);
      if (!nm || nm->hwndFrom != s->tab) return FALSE;
      if (nm->code == TCN_SELCHANGING) {
        HWND current = PageWindow(*s, s->current);
        // TRUE as the answer to TCN_SELCHANGING keeps the tab control on its present tab.
        Answer(h, current && NotifyPage(*s, current, PSN_KILLACTIVE) ? TRUE : FALSE);
        return TRUE;
      }
      if (nm->code == TCN_SELCHANGE) {
        int to = int(SendMessageW(s->tab, TCM_GETCURSEL, 0, 0));
        // The tab control has already switched by now, so when the new page refuses, the selection
        // is put back to the page still shown.
        if (!Activate(*s, to, false)) SendMessageW(s->tab, TCM_SETCURSEL, WPARAM(s->current), 0);
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(w)) {
        case IDOK: Press(*s, PSBTN_OK); return TRUE;
        case IDCANCEL: Press(*s, PSBTN_CANCEL); return TRUE;
        case kApplyId: Press(*s, PSBTN_APPLYNOW); return TRUE;
        case IDHELP: Press(*s, PSBTN_HELP); return TRUE;
      }
      return FALSE;
    case WM_KEYDOWN: return FALSE;
    // The page is identified by its window in w. Apply is enabled while at least one page is
    // marked changed, so one page taking back its change does not disable it for another.
    case PSM_CHANGED:
    case PSM_UNCHANGED:
      for (auto hp : s->pages)
        if (auto p = PageOf(hp); p && p->window == (HWND)w) p->changed = m == PSM_CHANGED;
      UpdateApply(*s);
      Answer(h, 0);
      return TRUE;
    case PSM_CANCELTOCLOSE:
      EnableWindow(GetDlgItem(h, IDCANCEL), FALSE);
      SetDlgItemTextW(h, IDOK, u"Close");
      Answer(h, 0);
      return TRUE;
    case PSM_PRESSBUTTON: Press(*s, int(w)); Answer(h, 0); return TRUE;
    case PSM_APPLY: Answer(h, Apply(*s, false)); return TRUE;
    case PSM_SETCURSEL: {
      int i = int(w);
      // A page handle in l takes precedence over the index in w; the index stands if no page has
      // that handle.
      if (l)
        for (size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k] == (HPROPSHEETPAGE)l) i = int(k);
      Answer(h, Activate(*s, i, true));
      return TRUE;
    }
    case PSM_GETTABCONTROL: Answer(h, (LRESULT)s->tab); return TRUE;
    case PSM_GETCURRENTPAGEHWND: Answer(h, s->ended ? 0 : (LRESULT)PageWindow(*s, s->current)); return TRUE;
    case PSM_ADDPAGE:
    case PSM_INSERTPAGE: {
      HPROPSHEETPAGE hp = (HPROPSHEETPAGE)l;
      if (!PageOf(hp) || s->pages.size() >= 100) {
        Answer(h, FALSE);
        return TRUE;
      }
      int at = m == PSM_ADDPAGE ? int(s->pages.size()) : std::clamp(int(w), 0, int(s->pages.size()));
      s->pages.insert(s->pages.begin() + at, hp);
      // Keeps current on the same page: with page 2 current, an insertion at 1 makes it 3. An
      // added page goes behind all others and shifts nothing.
      if (s->current >= at && m == PSM_INSERTPAGE) ++s->current;
      AddTab(*s, at, hp);
      Answer(h, TRUE);
      return TRUE;
    }
    case PSM_REMOVEPAGE: {
      int i = int(w);
      if (l)
        for (size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k] == (HPROPSHEETPAGE)l) i = int(k);
      if (i < 0 || i >= int(s->pages.size())) {
        Answer(h, FALSE);
        return TRUE;
      }
      // The handle is saved first, because erasing the entry loses it and the page can only be
      // destroyed through it.
      HPROPSHEETPAGE hp = s->pages[size_t(i)];
      if (auto p = PageOf(hp); p && p->window) DestroyWindow(p->window), p->window = nullptr;
      s->pages.erase(s->pages.begin() + i);
      SendMessageW(s->tab, TCM_DELETEITEM, WPARAM(i), 0);
      DestroyPropertySheetPage(hp);
      if (s->current == i) {
        // Cleared first because the old index may now name the neighbour that slid into its place.
        // Then the page at the same position is shown, or the last one: removing page 2 of three
        // leaves two, and min(2, 1) picks page 1. With no pages left the index is -1 and Activate
        // declines.
        s->current = -1;
        Activate(*s, std::min(i, int(s->pages.size()) - 1), false);
      } else if (s->current > i) {
        --s->current;
      }
      Answer(h, TRUE);
      return TRUE;
    }
    case PSM_SETTITLEW: {
      std::u16string title = ResourceString(nullptr, reinterpret_cast<LPCWSTR>(l));
      if (w & PSH_PROPTITLE) title += u" Properties";
      SetWindowTextW(h, title.c_str());
      Answer(h, 0);
      return TRUE;
    }
    case PSM_QUERYSIBLINGS: {
      LRESULT r = 0;
      // Passes the query to the pages in order and stops at the first non-zero answer. Pages
      // without a window are passed over.
      for (size_t i = 0; i < s->pages.size() && !r; ++i)
        if (HWND page = PageWindow(*s, int(i))) r = SendMessageW(page, PSM_QUERYSIBLINGS, w, l);
      Answer(h, r);
      return TRUE;
    }
    // The maximum keeps an earlier reboot request, as ID_PSREBOOTSYSTEM is the larger value, so a
    // mere restart cannot replace it.
    case PSM_RESTARTWINDOWS: s->restart = std::max<INT_PTR>(s->restart, ID_PSRESTARTWINDOWS); Answer(h, 0); return TRUE;
    case PSM_REBOOTSYSTEM: s->restart = ID_PSREBOOTSYSTEM; Answer(h, 0); return TRUE;
    case PSM_ISDIALOGMESSAGE: Answer(h, IsDialogMessageW(h, reinterpret_cast<LPMSG>(l))); return TRUE;
    case PSM_INDEXTOHWND: Answer(h, (LRESULT)PageWindow(*s, int(w))); return TRUE;
    case PSM_INDEXTOPAGE:
      Answer(h, int(w) >= 0 && size_t(w) < s->pages.size() ? (LRESULT)s->pages[w] : 0);
      return TRUE;
    case PSM_HWNDTOINDEX:
    case PSM_PAGETOINDEX: {
      LRESULT r = -1;
      for (size_t i = 0; i < s->pages.size(); ++i)
        if ((m == PSM_HWNDTOINDEX && PageWindow(*s, int(i)) == (HWND)w) ||
            (m == PSM_PAGETOINDEX && s->pages[i] == (HPROPSHEETPAGE)l))
          r = LRESULT(i);
      Answer(h, r);
      return TRUE;
    }
    case PSM_GETRESULT: Answer(h, s->ended ? (s->applied ? 1 : 0) : -1); return TRUE;
    // The sheet owns its pages and releases them here, while their windows still exist as children
    // of the frame.
    case WM_DESTROY:
      for (auto hp : s->pages) DestroyPropertySheetPage(hp);
      s->pages.clear();
      return FALSE;
    // Gives up the handle with the frame's last message. The local shared pointer keeps the sheet
    // alive until this call returns, and a modal PropertySheetW holds another to read the outcome.
    case WM_NCDESTROY: {
      HANDLE mine = RemovePropW(h, kSheetProp);
      if (mine) FreeHandle(mine, HandleKind::Other);
      return FALSE;
    }
  }
  return FALSE;
}

// Builds a visible child control for the frame's template. Its size is provisional and no position
// is set, since Layout places the tab strip and the buttons.
DialogItem Control(const char16_t* cls, const std::u16string& text, int id, DWORD style) {
  DialogItem item;
  item.className = cls;
  item.title = text;
  item.id = DWORD(id);
  item.style = style | WS_CHILD | WS_VISIBLE;
  item.cx = 50;
  item.cy = 14;
  return item;
}

}  // namespace

void RegisterPropertySheetClasses() {}

// Assigning may move the string's buffer, so a record that points at the title gets the new
// address. A title given as a resource id stays in the record, but PageTitle prefers the new
// string.
void SetPageTitle(HPROPSHEETPAGE page, const std::u16string& title) {
  auto p = PageOf(page);
  if (!p) return;
  p->title = title;
  if ((p->psp()->dwFlags & PSP_USETITLE) && p->psp()->pszTitle && !IS_INTRESOURCE(p->psp()->pszTitle))
    p->psp()->pszTitle = p->title.c_str();
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

// Copies the caller's record, with any extra data behind it, into a new page. A shorter, older
// record is filled up with zeros to the full structure, so its missing fields read as unset.
QZAPI HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW psp) {
  if (!psp || psp->dwSize < PROPSHEETPAGEW_V1_SIZE || psp->dwSize > 0x10000)
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  auto p = std::make_shared<Page>();
  p->record.assign(std::max<size_t>(psp->dwSize, sizeof(PROPSHEETPAGEW)), 0);
  std::memcpy(p->record.data(), psp, psp->dwSize);
  PROPSHEETPAGEW* copy = p->psp();
  if (psp->dwSize < sizeof(PROPSHEETPAGEW)) std::memset(p->record.data() + psp->dwSize, 0, sizeof(PROPSHEETPAGEW) - psp->dwSize);
  // The title is the page's own from now on, as the caller may free its text.
  if ((copy->dwFlags & PSP_USETITLE) && copy->pszTitle && !IS_INTRESOURCE(copy->pszTitle)) {
    p->title = copy->pszTitle;
    copy->pszTitle = p->title.c_str();
  }
  // Takes the reference that ReleasePage gives back, followed by the callback's PSPCB_ADDREF. Both
  // use the copy, the same record later callbacks receive.
  if ((copy->dwFlags & PSP_USEREFPARENT) && copy->pcRefParent) ++*copy->pcRefParent;
  if ((copy->dwFlags & PSP_USECALLBACK) && copy->pfnCallback) copy->pfnCallback(nullptr, PSPCB_ADDREF, copy);
  return (HPROPSHEETPAGE)AllocHandle(HandleKind::Other, p);
}

// The window goes first, while the record its dialog procedure may point to is still there; then
// the page is released and its handle freed.
QZAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE h) {
  auto p = PageOf(h);
  if (!p) return FALSE;
  if (p->window && IsWindow(p->window)) DestroyWindow(p->window);
  p->window = nullptr;
  ReleasePage(*p);
  return FreeHandle((HANDLE)h, HandleKind::Other);
}

// Collects the pages, builds a dialog template for the frame and runs it. A modeless sheet returns
// its frame window at once; a modal one returns after the loop with 0 for cancelled, a positive
// value for accepted, or -1 on failure.
QZAPI INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header) {
  // A header that ends before pfnCallback is accepted, so the callback is read only when dwSize
  // covers the whole structure.
  if (!header || header->dwSize < offsetof(PROPSHEETHEADERW, pfnCallback) || header->nPages > 100)
    return SetLastError(ERROR_INVALID_PARAMETER), -1;
  auto sheet = std::make_shared<Sheet>();
  sheet->flags = header->dwFlags;
  sheet->modeless = (header->dwFlags & PSH_MODELESS) != 0;
  if ((header->dwFlags & PSH_USECALLBACK) && header->dwSize >= sizeof(PROPSHEETHEADERW))
    sheet->callback = header->pfnCallback;
  if (header->dwFlags & PSH_PROPSHEETPAGE) {
    const BYTE* at = reinterpret_cast<const BYTE*>(header->ppsp);
    for (UINT i = 0; i < header->nPages && at; ++i) {
      auto* psp = reinterpret_cast<LPCPROPSHEETPAGEW>(at);
      HPROPSHEETPAGE hp = CreatePropertySheetPageW(psp);
      if (hp) sheet->pages.push_back(hp);
      at += psp->dwSize;  // each record is as long as it says
    }
  } else {
    for (UINT i = 0; i < header->nPages && header->phpage; ++i)
      if (PageOf(header->phpage[i])) sheet->pages.push_back(header->phpage[i]);
  }
  if (sheet->pages.empty()) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  if (header->dwFlags & PSH_USEPSTARTPAGE) sheet->startTitle = ResourceString(header->hInstance, header->pStartPage);
  else sheet->start = int(header->nStartPage);
  for (auto hp : sheet->pages)
    if (auto p = PageOf(hp))
      if (auto t = PageTemplate(*p)) {
        // Width and height grow separately, so the frame fits all pages: templates of 200 by 100
        // and 150 by 180 give 200 by 180 dialog units.
        sheet->pageSize.cx = std::max<LONG>(sheet->pageSize.cx, t->cx);
        sheet->pageSize.cy = std::max<LONG>(sheet->pageSize.cy, t->cy);
      }

  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT | DS_CENTER;
  t.exStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
  // A first estimate; Layout sets the real size once the tab control can report its borders.
  t.cx = short(sheet->pageSize.cx + 8);
  t.cy = short(sheet->pageSize.cy + 40);
  t.hasFont = true;
  t.pointSize = 8;
  t.face = u"MS Shell Dlg";
  std::u16string caption = ResourceString(header->hInstance, header->pszCaption);
  if (header->dwFlags & PSH_PROPTITLE) caption += u" Properties";
  t.title = caption;
  t.items.push_back(Control(u"SysTabControl32", u"", kTabId, WS_TABSTOP | WS_CLIPSIBLINGS));
  t.items.push_back(Control(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP));
  t.items.push_back(Control(u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP));
  if (!(header->dwFlags & PSH_NOAPPLYNOW)) t.items.push_back(Control(u"Button", u"&Apply", kApplyId, BS_PUSHBUTTON | WS_TABSTOP));
  if (header->dwFlags & PSH_HASHELP) t.items.push_back(Control(u"Button", u"Help", IDHELP, BS_PUSHBUTTON | WS_TABSTOP));

  // The window gets this handle as its creation parameter and frees it in WM_NCDESTROY.
  HANDLE token = AllocHandle(HandleKind::Other, sheet);
  HWND owner = header->hwndParent && IsWindow(header->hwndParent) ? header->hwndParent : nullptr;
  if (sheet->modeless) {
    t.style |= WS_VISIBLE;
    HWND frame = CreateDialogFrom(t, header->hInstance, owner, FrameProc, (LPARAM)token, false);
    if (!frame) FreeHandle(token, HandleKind::Other);
    return (INT_PTR)frame;
  }
  // The whole top-level window is blocked, even if the caller passed a child of it. A root that
  // was already disabled is left so, and not enabled afterwards.
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  bool disabled = root && IsWindowEnabled(root);
  if (disabled) EnableWindow(root, FALSE);
  HWND frame = CreateDialogFrom(t, header->hInstance, owner, FrameProc, (LPARAM)token, true);
  if (!frame) {
    if (disabled) EnableWindow(root, TRUE);
    FreeHandle(token, HandleKind::Other);
    return -1;
  }
  ShowWindow(frame, SW_SHOWNORMAL);
  INT_PTR result = RunModal(frame, owner);
  // Enabled before the frame is destroyed; otherwise the system would find the owner disabled and
  // could activate some other window.
  if (disabled && IsWindow(root)) EnableWindow(root, TRUE);
  if (IsWindow(frame)) DestroyWindow(frame);
  if (root && IsWindow(root)) SetActiveWindow(root);
  // IDCANCEL and ID_PSRESTARTWINDOWS are both 2. The applied flag tells them apart, since OK
  // returns the restart value only after a successful Apply.
  if (result == IDCANCEL && !sheet->applied) result = 0;  // ended without an answer
  return result;
}
