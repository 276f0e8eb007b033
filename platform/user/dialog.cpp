// Dialogs: templates read with every length checked, controls laid out in dialog
// units of the dialog's font, the dialog procedure behind DefDlgProcW, the dialog
// manager's keyboard (tab order, groups, default button, Escape) and modal loops
// that never wait: the responder a caller installed acts, else the dialog ends as
// if Cancel were pressed.
#include "Dialog.h"

#include <qz/user.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qz::user {
namespace {

// Bounds-checked cursor over a template's bytes. A failed read clears ok_ for good and yields zero
// from then on, so the parser can read a run of fields and test ok() once at the end of it.
class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  template <typename T>
  T Get() {
    T v{};
    if (!ok_ || pos_ + sizeof(T) > n_) {
      ok_ = false;
      return v;
    }
    // Copied rather than read through a cast pointer, because a field may sit at an address that
    // is not aligned for T.
    std::memcpy(&v, p_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  // Ends at the terminating zero or when the data runs out. In the second case the partial text is
  // still returned, and only ok() tells the two apart.
  std::u16string String() {
    std::u16string s;
    for (;;) {
      WORD c = Get<WORD>();
      if (!ok_ || c == 0) break;
      s += char16_t(c);
    }
    return s;
  }
  // A string or 0xFFFF followed by an ordinal.
  void StringOrOrdinal(std::u16string* s, WORD* ordinal, bool* isOrdinal) {
    // A leading zero word means the field is absent: all outputs keep what the caller put there,
    // so they must be initialised beforehand.
    WORD first = Get<WORD>();
    if (!ok_) return;
    if (first == 0xFFFF) {
      *ordinal = Get<WORD>();
      if (isOrdinal) *isOrdinal = true;
      return;
    }
    if (first == 0) return;
    *s = char16_t(first) + String();
  }
  void Align(size_t to) {
    // Rounds up to the next multiple of to: with to = 4, position 30 becomes 32 and 32 stays 32.
    size_t a = (pos_ + to - 1) / to * to;
    if (a > n_) {
      if (pos_ == n_) return;  // the end of the last item needs no padding
      ok_ = false;
      return;
    }
    pos_ = a;
  }
  std::vector<BYTE> Bytes(size_t count) {
    if (!ok_ || pos_ + count > n_) {
      ok_ = false;
      return {};
    }
    std::vector<BYTE> v(p_ + pos_, p_ + pos_ + count);
    pos_ += count;
    return v;
  }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Maps a class ordinal from a template to a window class name. An ordinal outside the table
// becomes its "#number" form, so 0x90 gives "#144".
std::u16string PredefinedClass(WORD atom) {
  switch (atom) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
  }
  std::u16string name(1, u'#');
  name += Widen(std::to_string(atom));
  return name;
}

}  // namespace

// Reads header, optional font block and items in stored order, as each field's position depends on
// the lengths before it. Fails as a whole with nullopt; a partly read template is not returned.
std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* data, size_t size) {
  if (!data || size < sizeof(DLGTEMPLATE)) return std::nullopt;
  Reader r(data, size);
  DialogTemplate t;
  WORD version = 0, signature = 0;
  // These four bytes are peeked at without moving the reader, since they decide the layout. In the
  // extended form they are version and signature; in the plain form the same bytes are the style.
  // The size test above guarantees they exist.
  std::memcpy(&version, data, 2);
  std::memcpy(&signature, data + 2, 2);
  t.extended = version == 1 && signature == 0xFFFF;
  WORD count;
  if (t.extended) {
    // Steps over the version and signature words already examined.
    r.Get<WORD>();
    r.Get<WORD>();
    t.helpId = r.Get<DWORD>();
    t.exStyle = r.Get<DWORD>();
    t.style = r.Get<DWORD>();
  } else {
    // The plain layout stores style before extended style; the extended layout has them the other
    // way round. The items below differ in the same way.
    t.style = r.Get<DWORD>();
    t.exStyle = r.Get<DWORD>();
  }
  count = r.Get<WORD>();
  t.x = r.Get<short>();
  t.y = r.Get<short>();
  t.cx = r.Get<short>();
  t.cy = r.Get<short>();
  WORD ordinal = 0;
  r.StringOrOrdinal(&t.menu, &ordinal, nullptr);
  WORD classAtom = 0;
  bool classIsOrdinal = false;
  r.StringOrOrdinal(&t.className, &classAtom, &classIsOrdinal);
  if (classIsOrdinal) t.className = classAtom == 0x8002 ? u"#32770" : PredefinedClass(classAtom);
  t.title = r.String();
  if (t.style & (DS_SETFONT | DS_FIXEDSYS)) {
    t.hasFont = (t.style & DS_SETFONT) != 0;
    t.pointSize = r.Get<WORD>();
    if (t.extended) {
      t.weight = r.Get<WORD>();
      t.italic = r.Get<BYTE>();
      t.charset = r.Get<BYTE>();
    }
    t.face = r.String();
  }
  // Checked before the loop because a failed read returns zeros, and the item count would then
  // mean nothing.
  if (!r.ok()) return std::nullopt;
  for (WORD i = 0; i < count; ++i) {
    // Items start on a 4-byte boundary measured from the start of the template, whatever length
    // the strings before them had.
    r.Align(4);
    DialogItem item;
    if (t.extended) {
      item.helpId = r.Get<DWORD>();
      item.exStyle = r.Get<DWORD>();
      item.style = r.Get<DWORD>();
    } else {
      item.style = r.Get<DWORD>();
      item.exStyle = r.Get<DWORD>();
    }
    item.x = r.Get<short>();
    item.y = r.Get<short>();
    item.cx = r.Get<short>();
    item.cy = r.Get<short>();
    item.id = t.extended ? r.Get<DWORD>() : DWORD(LONG(r.Get<short>()));  // -1 stays -1
    WORD atom = 0;
    bool isOrdinal = false;
    r.StringOrOrdinal(&item.className, &atom, &isOrdinal);
    if (isOrdinal) item.className = PredefinedClass(atom);
    r.StringOrOrdinal(&item.title, &item.titleOrdinal, &item.titleIsOrdinal);
    WORD extra = r.Get<WORD>();
    if (extra) {
      // The count includes itself in old templates that stored it that way; the data
      // follows the count either way.
      std::vector<BYTE> bytes = r.Bytes(extra);
      // The control receives one block with the count in front: for a count of 4 the buffer is 6
      // bytes, the first two holding 4.
      item.creationData.resize(2 + bytes.size());
      std::memcpy(item.creationData.data(), &extra, 2);
      std::copy(bytes.begin(), bytes.end(), item.creationData.begin() + 2);
    }
    // Tested on each pass, so a large count over short data stops at the first item that does not
    // fit. An item without a class could not be created, so it rejects the template too.
    if (!r.ok() || item.className.empty()) return std::nullopt;
    t.items.push_back(std::move(item));
  }
  return t;
}

std::shared_ptr<DialogState> DialogOf(HWND h) { return StateOf<DialogState>(h); }

namespace {

std::mutex g_responderLock;
// Allocated once and not freed, so it outlives static destructors at exit. Both users hold
// g_responderLock while touching it.
DialogResponder& Responder() {
  static auto* r = new DialogResponder;
  return *r;
}

// For these messages the dialog procedure's return value is itself the answer. For the others it
// only says whether the message was handled, and the answer is in DWLP_MSGRESULT.
bool IsSpecialResult(UINT m) {
  switch (m) {
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_COMPAREITEM:
    case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_QUERYDRAGICON: case WM_INITDIALOG:
      return true;
  }
  return false;
}

// Writes the outputs only when a measurement succeeds, so callers must preset them with fallbacks.
void BaseUnitsOf(HFONT font, int* bx, int* by) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE s{};
  TEXTMETRICW tm{};
  // Average letter width, rounded: an extent of 364 for the 52 letters gives 364 / 26 = 14, then
  // (14 + 1) / 2 = 7.
  if (GetTextExtentPoint32W(dc, kLetters, 52, &s) && s.cx > 0) *bx = int((s.cx / 26 + 1) / 2);
  if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0) *by = int(tm.tmHeight);
  // The font must be out of the DC before anyone deletes it, so the old object goes back first.
  SelectObject(dc, old);
  DeleteDC(dc);
}

// Asks the control what it is instead of looking at its class, so a custom control that answers
// like a push button counts as one. The code is stored even when the result is false.
bool IsPushButton(HWND h, UINT* code = nullptr) {
  UINT c = UINT(SendMessageW(h, WM_GETDLGCODE, 0, 0));
  if (code) *code = c;
  return (c & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The controls of a dialog in tab order, with those of child dialogs that are
// control parents in place of the child.
void Flatten(HWND parent, std::vector<HWND>* out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    DWORD style = StyleOf(c);
    // A hidden window is skipped with everything below it. Disabled controls stay in the list;
    // GetNextDlgTabItem filters them, as it still needs their position as a starting point.
    if (!(style & WS_VISIBLE)) continue;
    if (GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
      Flatten(c, out);
      continue;
    }
    out->push_back(c);
  }
}

void SetDefaultLook(HWND button, bool isDefault) {
  UINT code;
  if (!button || !IsPushButton(button, &code)) return;
  bool now = (code & DLGC_DEFPUSHBUTTON) != 0;
  // Sent only on a real change, which avoids a needless redraw. This alters the button's look
  // alone; the id kept in the dialog's state is untouched.
  if (now != isDefault) SendMessageW(button, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

HWND DefaultButton(HWND dialog) {
  LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  // Without the DC_HASDEFID flag the low word carries no id, so IDOK is assumed. The dialog may
  // have no such control, and the result is then null.
  int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
  return GetDlgItem(dialog, id);
}

HWND FindDescendant(HWND parent, int id) {
  // Only direct children are searched, and with duplicate ids the first in window order wins.
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) == id) return c;
  return nullptr;
}

}  // namespace

// Climbs through child windows and keeps the last dialog met, so a control inside a nested dialog
// is handled by the outermost one. The climb ends at the first window without WS_CHILD, because
// GetParent would return the owner from there.
HWND DialogRoot(HWND h) {
  HWND found = nullptr;
  for (HWND cur = h; cur; cur = (StyleOf(cur) & WS_CHILD) ? GetParent(cur) : nullptr)
    if (DialogOf(cur)) found = cur;
  return found;
}

// Moves the focus and the default-button look together. Tabbing from OK (the default) to Cancel
// takes the look from OK and gives it to Cancel; tabbing on to an edit field takes it from Cancel
// and returns it to OK.
void DialogSetFocus(HWND dialog, HWND control) {
  if (!control) return;
  HWND old = GetFocus();
  UINT code = UINT(SendMessageW(control, WM_GETDLGCODE, 0, 0));
  // Controls that support selection, such as edit fields, get their whole text selected, so typing
  // replaces it.
  if (code & DLGC_HASSETSEL) SendMessageW(control, EM_SETSEL, 0, -1);
  // The default look follows the focus among push buttons and returns to the
  // dialog's default button elsewhere.
  HWND def = DefaultButton(dialog);
  if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
    if (old && old != control && IsPushButton(old)) SetDefaultLook(old, false);
    // The default button can carry the look without having had the focus, for instance when coming
    // from an edit field, so it is cleared separately from the old one.
    if (def && def != control) SetDefaultLook(def, false);
    SetDefaultLook(control, true);
  } else if (old && IsPushButton(old)) {
    if (old != def) SetDefaultLook(old, false);
    SetDefaultLook(def, true);
  }
  SetFocus(control);
}

// Builds the window hidden, then its controls, then sends WM_INITDIALOG, and shows it last. Each
// step can run caller code that destroys the dialog, hence the repeated IsWindow tests; null is
// returned if the window is gone at the end.
HWND CreateDialogFrom(const DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param,
                      bool modal) {
  EnsureSystemClasses();
  HFONT font = nullptr;
  if (t.hasFont) {
    LOGFONTW lf{};
    // Points to pixels at 96 dpi; the negative sign asks for character height rather than cell
    // height. 9 points gives -12.
    lf.lfHeight = -MulDiv(t.pointSize, 96, 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    // Cut to leave room for the terminator, which the zeroed structure already supplies.
    size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
    std::memcpy(lf.lfFaceName, t.face.data(), n * sizeof(WCHAR));
    font = CreateFontIndirectW(&lf);
  }
  // Fallbacks for BaseUnitsOf, which leaves them alone when it cannot measure.
  int bx = 8, by = 16;
  BaseUnitsOf(font, &bx, &by);
  // Four horizontal units make one base width and eight vertical units one base height. With bx =
  // 7, 50 units become 87.5, rounded to 88; with by = 16, 14 units become 28.
  auto px = [&](int v) { return MulDiv(v, bx, 4); };
  auto py = [&](int v) { return MulDiv(v, by, 8); };

  DWORD style = t.style;
  DWORD exStyle = t.exStyle;
  bool child = (style & WS_CHILD) != 0;
  // A dialog used as a control gets the flag that makes Flatten descend into it, so its controls
  // join the outer tab order.
  if (style & DS_CONTROL) {
    exStyle |= WS_EX_CONTROLPARENT;
    style &= ~(WS_CAPTION | WS_SYSMENU);
  }
  if (style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  int x = px(t.x), y = py(t.y), cx = px(t.cx), cy = py(t.cy);
  // The template gives the client area's size; the window adds its frame and caption.
  RECT outer{0, 0, cx, cy};
  AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  cx = outer.right - outer.left;
  cy = outer.bottom - outer.top;
  // A child's position is already relative to its parent, so only top-level dialogs are centred or
  // moved by the owner's origin.
  if (!child) {
    if (style & DS_CENTER) {
      RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      if (owner) GetWindowRect(owner, &area);
      // Centres over the owner, or over the screen without one: an 800 wide area from 0 and a 300
      // wide dialog give x = 250.
      x = area.left + ((area.right - area.left) - cx) / 2;
      y = area.top + ((area.bottom - area.top) - cy) / 2;
    } else if (owner) {
      POINT o{0, 0};
      ClientToScreen(owner, &o);
      x += o.x;
      y += o.y;
    }
  }
  std::u16string cls = t.className.empty() ? u"#32770" : t.className;
  // WS_VISIBLE is held back so that the half-built dialog is not seen; the template's own flag is
  // consulted again at the end.
  HWND h = CreateWindowExW(exStyle, cls.c_str(), t.title.c_str(), style & ~WS_VISIBLE, x, y, cx, cy, owner, nullptr,
                           instance, (LPVOID)param);
  if (!h) {
    // No dialog state owns the font yet, so it has to be freed here.
    if (font) DeleteObject(font);
    return nullptr;
  }
  // For the built-in class the state already exists, attached by DialogClassProc during
  // WM_NCCREATE.
  auto state = DialogOf(h);
  if (!state) {
    // A class of the caller's own with dialog extra bytes.
    auto w = WindowOf(h);
    state = std::make_shared<DialogState>();
    w->state = state;
  }
  state->proc = proc;
  state->font = font;
  state->ownsFont = font != nullptr;
  state->baseX = bx;
  state->baseY = by;
  state->modal = modal;
  // Stored only after the window exists, so the dialog procedure does not see the creation
  // messages; DefDlgProcW finds no procedure until this line.
  SetWindowLongPtrW(h, DWLP_DLGPROC, (LONG_PTR)proc);
  if (font) SendMessageW(h, WM_SETFONT, (WPARAM)font, FALSE);

  for (const DialogItem& item : t.items) {
    std::u16string name = item.title;
    // An ordinal title, such as an icon number, is passed in its two-character form: 0xFFFF
    // followed by the ordinal.
    if (item.titleIsOrdinal) name = std::u16string{char16_t(0xFFFF), char16_t(item.titleOrdinal)};
    DWORD itemStyle = item.style | WS_CHILD;
    HWND c = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), name.c_str(), itemStyle,
                             px(item.x), py(item.y), px(item.cx), py(item.cy), h, (HMENU)(ULONG_PTR)item.id,
                             instance, item.creationData.empty() ? nullptr : (LPVOID)item.creationData.data());
    // Creating a control can run caller code that destroys the dialog, and then h must not be used
    // any more.
    if (!IsWindow(h)) return nullptr;
    if (!c) {
      // With DS_NOFAILCREATE a control that cannot be created is left out; otherwise one failure
      // abandons the entire dialog.
      if (t.style & DS_NOFAILCREATE) continue;
      DestroyWindow(h);
      return nullptr;
    }
    if (font) SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
  }
  // The template's default push button is the dialog's default.
  for (HWND c = GetWindow(h, GW_CHILD); c && !state->hasDefId; c = GetWindow(c, GW_HWNDNEXT))
    if (UINT(SendMessageW(c, WM_GETDLGCODE, 0, 0)) & DLGC_DEFPUSHBUTTON) {
      state->defId = WORD(GetDlgCtrlID(c));
      state->hasDefId = true;
    }
  // The proposed focus control travels in wParam. A nonzero answer accepts it; zero means the
  // procedure has placed the focus itself or wants none, so it is left alone.
  HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
  if (SendMessageW(h, WM_INITDIALOG, (WPARAM)first, param) && IsWindow(h)) {
    if (first) DialogSetFocus(h, first);
  }
  if (!IsWindow(h)) return nullptr;
  // A dialog that called EndDialog while initialising stays hidden.
  if ((t.style & WS_VISIBLE) && !state->ended) ShowWindow(h, SW_SHOWNORMAL);
  return IsWindow(h) ? h : nullptr;
}

// Everything queued for the thread is handled; a dialog's messages go through the
// dialog manager.
int PumpMessages() {
  MSG msg;
  int handled = 0;
  // The cap keeps handlers that post a new message for each one they receive from holding the loop
  // forever.
  for (int guard = 0; guard < 100000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++guard) {
    if (msg.message == WM_QUIT) {
      // Put back so that an outer message loop sees the quit too; leaving at once keeps this loop
      // from fetching it again.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    ++handled;
    HWND dialog = msg.hwnd ? DialogRoot(msg.hwnd) : nullptr;
    // A true result means the message has been dispatched or consumed, so dispatching it here
    // would deliver it twice.
    if (dialog && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return handled;
}

void SetDialogResponder(DialogResponder responder) {
  std::lock_guard<std::mutex> guard(g_responderLock);
  Responder() = std::move(responder);
}

// Upper bound on the clock advances RunModal makes for one dialog.
constexpr int kOwnTimerTicks = 64;

// Gives the dialog successive chances to end: queued messages, the responder, its own timers, then
// Cancel. Returns the recorded result, or -1 for a window without dialog state. Holding the shared
// pointer keeps that result readable after the window is destroyed.
INT_PTR RunModal(HWND h, HWND) {
  auto state = DialogOf(h);
  if (!state) return -1;
  auto ended = [&] { return !IsWindow(h) || state->ended; };
  if (!ended()) PumpMessages();
  DialogResponder responder;
  {
    std::lock_guard<std::mutex> guard(g_responderLock);
    // Copied under the lock and called outside it: a responder may install another one or open a
    // further dialog, and either would block on the same mutex.
    responder = Responder();
  }
  if (!ended() && responder) {
    responder(h);
    // The responder may have posted messages instead of sending them; they must be handled before
    // deciding that it did not end the dialog.
    if (!ended()) PumpMessages();
  }
  // A dialog that works on timers of its own (a progress dialog ending itself) is
  // given their ticks on the virtual clock before anybody answers for it; one whose
  // timers keep running without an end is given a bounded number.
  for (int tick = 0; tick < kOwnTimerTicks && !ended(); ++tick) {
    DWORD wait = 0;
    // With no timer to wait for, advancing the clock would change nothing, so the loop gives up
    // early.
    if (!NextTimerWithin(h, &wait)) break;
    AdvanceClock(wait);
    PumpMessages();
  }
  if (!ended()) {
    // Nobody answered: the dialog hears Cancel, as when Escape is pressed.
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(h, IDCANCEL));
    if (!ended()) PumpMessages();
  }
  if (!ended()) {
    // The procedure ignored Cancel as well. The end is recorded directly so that the modal call
    // still returns.
    state->ended = true;
    state->result = IDCANCEL;
  }
  return state->result;
}

namespace {

LRESULT CALLBACK DialogClassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Attached before the message goes on, so DialogOf works for all later messages, including those
  // sent while the window is still being created.
  if (m == WM_NCCREATE) EnsureState<DialogState>(h);
  return DefDlgProcW(h, m, w, l);
}

}  // namespace

void RegisterDialogClass() {
  // The extra bytes hold the DWLP_ slots that DefDlgProcW reads and writes.
  RegisterSystemClass(u"#32770", DialogClassProc, DLGWINDOWEXTRA > 24 ? DLGWINDOWEXTRA : 24, CS_SAVEBITS);
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

// Offers each message to the dialog procedure first and applies the default behaviour only if that
// returns zero. Much of the dialog manager talks to the dialog through messages answered here, so
// a procedure can override them.
QZAPI LRESULT DefDlgProcW(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto win = WindowOf(h);
  if (!win) return 0;
  auto state = DialogOf(h);
  DLGPROC proc = (DLGPROC)GetWindowLongPtrW(h, DWLP_DLGPROC);
  if (proc) {
    // Cleared so that a procedure returning TRUE without setting a result yields 0 and not the
    // value of an earlier message.
    SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(h, m, w, l);
    // The window and its slots are gone, so the message result can no longer be read.
    if (!IsWindow(h)) return IsSpecialResult(m) ? r : 0;
    if (r) return IsSpecialResult(m) ? r : GetWindowLongPtrW(h, DWLP_MSGRESULT);
  }
  switch (m) {
    case WM_INITDIALOG: return 0;
    case WM_ERASEBKGND: {
      // Goes through the dialog procedure, which may supply its own brush; w is the device context
      // in both messages.
      HBRUSH b = (HBRUSH)SendMessageW(h, WM_CTLCOLORDLG, w, (LPARAM)h);
      if (!b) b = GetSysColorBrush(COLOR_3DFACE);
      RECT r;
      GetClientRect(h, &r);
      FillRect((HDC)w, &r, b);
      return 1;
    }
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      // A disabled Cancel button blocks closing, a missing one does not. The command is posted, so
      // it runs after the current message has finished.
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case WM_SETFONT:
      if (state) state->font = (HFONT)w;
      return 0;
    case WM_GETFONT: return state ? (LRESULT)state->font : 0;
    case DM_GETDEFID:
      if (state && state->hasDefId) return MAKELONG(state->defId, DC_HASDEFID);
      return 0;
    case DM_SETDEFID:
      if (state) {
        // Looked up before defId is overwritten, otherwise the former default button would keep
        // its look.
        HWND old = GetDlgItem(h, state->hasDefId ? state->defId : IDOK);
        state->defId = WORD(w);
        state->hasDefId = true;
        HWND now = GetDlgItem(h, int(w));
        if (old && old != now) SetDefaultLook(old, false);
        if (now) SetDefaultLook(now, true);
      }
      return TRUE;
    case WM_NEXTDLGCTL: {
      // A nonzero low word of l means w is the control itself; otherwise w is the direction,
      // nonzero for backwards.
      HWND target = LOWORD(l) ? (HWND)w : GetNextDlgTabItem(h, GetFocus(), w != 0);
      if (target) DialogSetFocus(h, target);
      return 0;
    }
    case WM_SETFOCUS: {
      // The remembered control may have been destroyed or moved elsewhere since, so it is checked
      // before use; the first tab stop stands in for it.
      HWND target = state && state->savedFocus && IsWindow(state->savedFocus) && IsChild(h, state->savedFocus)
                        ? state->savedFocus
                        : GetNextDlgTabItem(h, nullptr, FALSE);
      if (target) DialogSetFocus(h, target);
      return 0;
    }
    case WM_ACTIVATE:
      // Losing activation remembers the focused control, and the WM_SETFOCUS branch restores it.
      // On activation that branch is triggered only if the focus is not already inside the dialog.
      if (LOWORD(w) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (state && f && IsChild(h, f)) state->savedFocus = f;
      } else if (!(StyleOf(h) & WS_CHILD)) {
        HWND f = GetFocus();
        if (!f || (f != h && !IsChild(h, f))) SendMessageW(h, WM_SETFOCUS, 0, 0);
      }
      return 0;
    case WM_NCDESTROY:
      if (state && state->ownsFont && state->font) {
        DeleteObject(state->font);
        state->font = nullptr;
      }
      return DefWindowProcW(h, m, w, l);
  }
  return DefWindowProcW(h, m, w, l);
}

QZAPI HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND owner, DLGPROC proc,
                                      LPARAM param) {
  // A template in the caller's memory: its size is not known, the reader stops at
  // the end of what the counts describe.
  auto parsed = ParseDialogTemplate(reinterpret_cast<const BYTE*>(t), t ? 0x100000 : 0);
  if (!parsed) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return CreateDialogFrom(*parsed, instance, owner, proc, param, false);
}

namespace {
// Reads a dialog resource with its real size as the limit. A lookup failure leaves the last error
// as FindResourceW set it; only a template that cannot be parsed sets one here.
std::optional<DialogTemplate> LoadTemplate(HINSTANCE instance, LPCWSTR name) {
  HRSRC res = FindResourceW(instance, name, RT_DIALOG);
  if (!res) return std::nullopt;
  HGLOBAL data = LoadResource(instance, res);
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(data));
  DWORD size = SizeofResource(instance, res);
  auto t = ParseDialogTemplate(bytes, size);
  if (!t) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return t;
}
}  // namespace

QZAPI HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  auto t = LoadTemplate(instance, name);
  if (!t) return nullptr;
  return CreateDialogFrom(*t, instance, owner, proc, param, false);
}

namespace {
// Disables the owner's top-level window, creates and runs the dialog, then undoes both. Returns -1
// if the dialog could not be created.
INT_PTR Modal(const DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param) {
  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Only a window that was enabled is disabled and later re-enabled, so a nested modal dialog does
  // not unlock a window that an outer one is holding.
  bool disabled = root && IsWindowEnabled(root);
  if (disabled) EnableWindow(root, FALSE);
  DialogTemplate shown = t;
  // A modal dialog has to be a top-level window: as a child of the disabled root it could not take
  // input either.
  shown.style &= ~WS_CHILD;
  HWND h = CreateDialogFrom(shown, instance, owner, proc, param, true);
  if (!h) {
    if (disabled) EnableWindow(root, TRUE);
    return -1;
  }
  auto state = DialogOf(h);
  if (state && !state->ended) ShowWindow(h, SW_SHOWNORMAL);
  INT_PTR result = RunModal(h, owner);
  // Enabled before the dialog is destroyed, so the owner can take the activation when the dialog
  // disappears.
  if (disabled && IsWindow(root)) EnableWindow(root, TRUE);
  if (IsWindow(h)) DestroyWindow(h);
  if (root && IsWindow(root)) SetActiveWindow(root);
  return result;
}
}  // namespace

QZAPI INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND owner, DLGPROC proc,
                                      LPARAM param) {
  auto parsed = ParseDialogTemplate(reinterpret_cast<const BYTE*>(t), t ? 0x100000 : 0);
  if (!parsed) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  return Modal(*parsed, instance, owner, proc, param);
}

QZAPI INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  auto t = LoadTemplate(instance, name);
  if (!t) return -1;
  return Modal(*t, instance, owner, proc, param);
}

// Only records the result and, for modal dialogs, hides the window. RunModal notices the flag once
// the current handler returns, and Modal then destroys the window. A modeless dialog is merely
// marked, and a second call replaces the result.
QZAPI BOOL EndDialog(HWND h, INT_PTR result) {
  auto state = DialogOf(h);
  if (!state) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  state->ended = true;
  state->result = result;
  if (state->modal) {
    HWND owner = GetWindow(h, GW_OWNER);
    // The owner is enabled before the dialog is hidden, because a disabled window could not
    // receive the activation.
    if (owner && IsWindow(owner)) EnableWindow(owner, TRUE);
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}

QZAPI HWND GetDlgItem(HWND h, int id) {
  if (!WindowOf(h)) return nullptr;
  return FindDescendant(h, id);
}

QZAPI BOOL SetDlgItemTextW(HWND h, int id, LPCWSTR text) {
  HWND c = GetDlgItem(h, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

QZAPI UINT GetDlgItemTextW(HWND h, int id, LPWSTR out, int max) {
  HWND c = GetDlgItem(h, id);
  if (!c) {
    // A missing control leaves an empty string, so the caller's buffer is readable either way.
    if (out && max > 0) out[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextW(c, out, max));
}

QZAPI BOOL SetDlgItemInt(HWND h, int id, UINT value, BOOL isSigned) {
  // The same bits read two ways: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
  // when not.
  std::string s = isSigned ? std::to_string(int(value)) : std::to_string(value);
  std::u16string w = Widen(s);
  return SetDlgItemTextW(h, id, w.c_str());
}

// Accepts spaces, a minus sign if signed, digits and trailing spaces, and nothing else. Since 0 is
// also a valid number, only translated tells a failure from a zero.
QZAPI UINT GetDlgItemInt(HWND h, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  WCHAR buffer[64];
  if (!GetDlgItem(h, id)) return 0;
  GetDlgItemTextW(h, id, buffer, 64);
  const WCHAR* p = buffer;
  while (*p == u' ') ++p;
  bool negative = false;
  if (*p == u'-' && isSigned) negative = true, ++p;
  if (*p < u'0' || *p > u'9') return 0;
  unsigned long long v = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    v = v * 10 + unsigned(*p - u'0');
    // Tested after each digit, so v cannot overflow its 64 bits however many digits follow. The
    // signed limit is one above the largest positive value, to let -2147483648 through.
    if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  while (*p == u' ') ++p;
  if (*p) return 0;
  // The extra value admitted in the loop is valid only with a minus sign, so 2147483648 is refused
  // here.
  if (isSigned && !negative && v > 0x7FFFFFFFull) return 0;
  if (translated) *translated = TRUE;
  return negative ? UINT(-(long long)v) : UINT(v);
}

QZAPI BOOL CheckDlgButton(HWND h, int id, UINT check) {
  HWND c = GetDlgItem(h, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

QZAPI UINT IsDlgButtonChecked(HWND h, int id) {
  HWND c = GetDlgItem(h, id);
  return c ? UINT(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

// Checks one button and clears the others whose ids lie in the range. If check is outside the
// range, all of them end up cleared. False means no child had an id in the range.
QZAPI BOOL CheckRadioButton(HWND h, int first, int last, int check) {
  bool any = false;
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    int id = GetDlgCtrlID(c);
    if (id < first || id > last) continue;
    SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    any = true;
  }
  return any;
}

QZAPI LRESULT SendDlgItemMessageW(HWND h, int id, UINT m, WPARAM w, LPARAM l) {
  HWND c = GetDlgItem(h, id);
  return c ? SendMessageW(c, m, w, l) : 0;
}

// Starts from control and wraps round the flattened list. With no control, or one not in the list,
// it takes the first usable entry, or the last when going backwards.
QZAPI HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  if (!WindowOf(dialog)) return nullptr;
  std::vector<HWND> all;
  Flatten(dialog, &all);
  auto usable = [](HWND c) { return (StyleOf(c) & (WS_TABSTOP | WS_DISABLED)) == WS_TABSTOP; };
  if (all.empty()) return nullptr;
  size_t n = all.size();
  size_t start = 0;
  auto it = control ? std::find(all.begin(), all.end(), control) : all.end();
  if (it == all.end()) {
    if (previous) {
      for (size_t k = n; k-- > 0;)
        if (usable(all[k])) return all[k];
    } else {
      for (size_t k = 0; k < n; ++k)
        if (usable(all[k])) return all[k];
    }
    return nullptr;
  }
  start = size_t(it - all.begin());
  for (size_t step = 1; step <= n; ++step) {
    // Adding n keeps the unsigned value from going below zero: from index 0 of 4, one step back is
    // (0 + 4 - 1) % 4 = 3. The final step, n, lands on the control itself.
    size_t k = previous ? (start + n - step) % n : (start + step) % n;
    if (usable(all[k])) return all[k];
  }
  return control;
}

// Moves among the siblings of one group, which runs from a control with WS_GROUP up to the next
// such control, and wraps at its ends. Hidden and disabled members are passed over but still mark
// group borders.
QZAPI HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  if (!WindowOf(dialog) || !control) return nullptr;
  HWND parent = GetParent(control);
  std::vector<HWND> siblings;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
  auto it = std::find(siblings.begin(), siblings.end(), control);
  if (it == siblings.end()) return control;
  size_t at = size_t(it - siblings.begin());
  size_t begin = at;
  while (begin > 0 && !(StyleOf(siblings[begin]) & WS_GROUP)) --begin;
  // Begins after the control, so that its own WS_GROUP is not taken for the start of the next
  // group.
  size_t end = at + 1;
  while (end < siblings.size() && !(StyleOf(siblings[end]) & WS_GROUP)) ++end;
  size_t n = end - begin;
  for (size_t step = 1; step <= n; ++step) {
    // Steps are counted relative to the group: for siblings 2 to 4, going forward from 4 gives 2 +
    // (2 + 1) % 3 = 2.
    size_t k = begin + (previous ? (at - begin + n - step) % n : (at - begin + step) % n);
    DWORD s = StyleOf(siblings[k]);
    if ((s & WS_VISIBLE) && !(s & WS_DISABLED)) return siblings[k];
  }
  return control;
}

// Turns keys into focus moves and commands, and dispatches whatever it does not consume. TRUE
// therefore means the message is finished; FALSE means it does not belong to this dialog and the
// caller must deal with it.
QZAPI BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !WindowOf(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  HWND focus = GetFocus();
  switch (msg->message) {
    case WM_KEYDOWN: {
      HWND target = msg->hwnd;
      // The control is shown the actual message, so it can claim some keys and leave others to the
      // dialog.
      UINT code = UINT(SendMessageW(target, WM_GETDLGCODE, msg->wParam, (LPARAM)msg));
      if (code & DLGC_WANTALLKEYS) break;
      switch (msg->wParam) {
        case VK_TAB: {
          // Leaves only the inner switch; the key then reaches the normal dispatch at the end. The
          // other early breaks here work the same way.
          if (code & DLGC_WANTTAB) break;
          bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
          HWND next = GetNextDlgTabItem(dialog, focus && IsChild(dialog, focus) ? focus : nullptr, back);
          if (next) DialogSetFocus(dialog, next);
          return TRUE;
        }
        case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: {
          if (code & DLGC_WANTARROWS) break;
          if (!focus || !IsChild(dialog, focus)) return TRUE;
          bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dialog, focus, back);
          if (next && next != focus) {
            DialogSetFocus(dialog, next);
            UINT nextCode = UINT(SendMessageW(next, WM_GETDLGCODE, 0, 0));
            // Arrowing onto an automatic radio button also selects it. The click makes it behave
            // as if chosen with the mouse, and other controls only receive the focus.
            if ((nextCode & DLGC_RADIOBUTTON) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
              SendMessageW(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          int id = IDOK;
          HWND button = nullptr;
          // A focused push button takes Enter ahead of the dialog's default button.
          if (focus && IsChild(dialog, focus) && IsPushButton(focus)) {
            button = focus;
            id = GetDlgCtrlID(focus);
          } else {
            LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
            if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
            button = GetDlgItem(dialog, id);
          }
          // Enter on a disabled button is swallowed. With no such button at all, the command is
          // still sent, with a null handle.
          if (button && !IsWindowEnabled(button)) return TRUE;
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = GetDlgItem(dialog, IDCANCEL);
          if (cancel && !IsWindowEnabled(cancel)) return TRUE;
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
          return TRUE;
        }
      }
      break;
    }
    case WM_CHAR: {
      UINT code = UINT(SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg));
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) break;
      if (msg->wParam == VK_TAB && (code & DLGC_WANTTAB)) break;
      // The key-down branch has already acted on these keys, so their characters are dropped
      // instead of reaching a control that did not ask for them.
      if (msg->wParam == VK_TAB || msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) return TRUE;
      break;
    }
  }
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}

// Uses the same conversion as CreateDialogFrom, with the base units stored at creation, so the
// results line up with the controls of this very dialog.
QZAPI BOOL MapDialogRect(HWND h, LPRECT r) {
  auto state = DialogOf(h);
  if (!state || !r) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  r->left = MulDiv(r->left, state->baseX, 4);
  r->right = MulDiv(r->right, state->baseX, 4);
  r->top = MulDiv(r->top, state->baseY, 8);
  r->bottom = MulDiv(r->bottom, state->baseY, 8);
  return TRUE;
}

QZAPI LONG GetDialogBaseUnits(void) {
  static int bx = 8, by = 16;
  static std::once_flag once;
  // Measured once, with the system font since no font is passed, and safe for simultaneous first
  // calls; 8 and 16 remain if measuring fails.
  std::call_once(once, [] { BaseUnitsOf(nullptr, &bx, &by); });
  return MAKELONG(bx, by);
}

namespace {
// Guards g_beeps, which collects the type of each MessageBeep call in order until ClearBeeps
// empties it.
std::mutex g_beepLock;
std::vector<UINT> g_beeps;
}  // namespace

namespace qz::user {
// Returns a copy made under the lock, so the caller can walk it while other threads add entries.
std::vector<UINT> Beeps() {
  std::lock_guard<std::mutex> guard(g_beepLock);
  return g_beeps;
}
void ClearBeeps() {
  std::lock_guard<std::mutex> guard(g_beepLock);
  g_beeps.clear();
}
}  // namespace qz::user

QZAPI BOOL MessageBeep(UINT uType) {
  std::lock_guard<std::mutex> guard(g_beepLock);
  g_beeps.push_back(uType);
  return TRUE;
}
