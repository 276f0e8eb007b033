// Dialogs and the standard controls: templates in memory, the dialog manager's
// keyboard, modal loops ended by a responder or by the default answer, the controls'
// messages and notifications driven by injected input, and painted pixels.
#include <commdlg.h>
#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>
#include <wingdi.h>

#include <cstring>
#include <string>
#include <vector>

#include "../user/Dialog.h"

namespace {

// Builds a DLGTEMPLATEEX with the dialog font and items.
class TemplateBuilder {
 public:
  // Writes the header of an extended template in its fixed field order. The item count starts at
  // zero and Add raises it, so the bytes form a complete template after the constructor and after
  // each added item. DS_SETFONT is forced into the style because the font block is written
  // unconditionally; without the flag a reader would take that block for the first item.
  TemplateBuilder(DWORD style, short cx, short cy, const std::u16string& title) {
    // Version 1 followed by 0xFFFF marks the extended layout. A plain DLGTEMPLATE begins with its
    // style instead, so these two words are what tells the two forms apart.
    Word(1);
    Word(0xFFFF);
    Dword(0);  // help id
    Dword(0);  // extended style
    Dword(style | DS_SETFONT);
    // The fields so far take 2 + 2 + 4 + 4 + 4 bytes, so the count sits at offset 16. An offset is
    // kept rather than a pointer because the vector reallocates as it grows.
    countAt_ = bytes_.size();
    Word(0);
    Word(0), Word(0), Word(WORD(cx)), Word(WORD(cy));
    // A single zero word in the menu and class places means no menu and the default dialog class.
    Word(0);  // menu
    Word(0);  // class
    String(title);
    // Font block: 8 points, weight 400, then one byte each for italic (off) and the character set
    // (1), followed by the face name.
    Word(8), Word(400), bytes_.push_back(0), bytes_.push_back(1);
    String(u"MS Shell Dlg");
  }
  TemplateBuilder& Item(WORD atom, const std::u16string& text, DWORD id, DWORD style, short x, short y, short cx,
                        short cy) {
    return Add(std::u16string(), atom, text, id, style, x, y, cx, cy);
  }
  TemplateBuilder& Custom(const std::u16string& cls, const std::u16string& text, DWORD id, DWORD style, short x,
                          short y, short cx, short cy) {
    return Add(cls, 0, text, id, style, x, y, cx, cy);
  }
  // The pointer goes into the vector's storage, so it holds only until the next item is added or
  // the builder is destroyed. The cast to the plain type is how the API takes extended templates
  // too.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }
  std::vector<BYTE>& bytes() { return bytes_; }

 private:
  // Appends one item and patches the count in the header. Items must start on a DWORD boundary,
  // and the variable-length texts before them can end off it, so the padding goes in front of the
  // item; nothing is padded after the last one. In the extended layout the extended style precedes
  // the style, the reverse of DLGITEMTEMPLATE.
  TemplateBuilder& Add(const std::u16string& cls, WORD atom, const std::u16string& text, DWORD id, DWORD style,
                       short x, short y, short cx, short cy) {
    while (bytes_.size() % 4) bytes_.push_back(0);
    Dword(0), Dword(0), Dword(style | WS_CHILD | WS_VISIBLE);
    Word(WORD(x)), Word(WORD(y)), Word(WORD(cx)), Word(WORD(cy));
    Dword(id);
    // 0xFFFF announces that a class atom follows. Otherwise the class is a zero-terminated name,
    // which is the path Custom takes by passing atom 0.
    if (atom) Word(0xFFFF), Word(atom);
    else String(cls);
    String(text);
    // Size of the creation data: none follows.
    Word(0);
    // The count is read and written through memcpy because it lives in a byte buffer, not in a
    // WORD object.
    WORD count;
    std::memcpy(&count, bytes_.data() + countAt_, 2);
    ++count;
    std::memcpy(bytes_.data() + countAt_, &count, 2);
    return *this;
  }
  // Low byte first, as the template format stores its words; Dword builds on this with the low
  // word first.
  void Word(WORD w) { bytes_.insert(bytes_.end(), {BYTE(w), BYTE(w >> 8)}); }
  void Dword(DWORD d) { Word(WORD(d)), Word(WORD(d >> 16)); }
  // The terminator is written for an empty string as well, so an empty text still takes one zero
  // word.
  void String(const std::u16string& s) {
    for (char16_t c : s) Word(c);
    Word(0);
  }
  std::vector<BYTE> bytes_;
  size_t countAt_ = 0;
};

// The predefined atoms by which a template names the standard control classes.
constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kScrollBar = 0x84, kCombo = 0x85;

// What the dialog procedures saw. ScrollProc reuses the command pairs for the scroll code and
// position of WM_HSCROLL.
struct Log {
  std::vector<std::pair<UINT, WPARAM>> commands;  // WM_COMMAND (id, code) packed
  std::vector<UINT> messages;
  HWND initFocus = nullptr;
  BOOL initResult = TRUE;
};
// Global because a dialog procedure has no context of its own before WM_INITDIALOG; SetUp replaces
// it with a fresh one for each test.
Log g_log;

// Keeps the creation parameter in DWLP_USER and lets it choose the behaviour. With 7, OK ends the
// dialog with 100 and Cancel with 200. With another value both are only recorded, so a modeless
// dialog stays open for further checks. The results differ from IDOK and IDCANCEL so that a test
// can tell who ended the loop.
INT_PTR CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_log.messages.push_back(m);
  if (m == WM_INITDIALOG) {
    g_log.initFocus = (HWND)w;
    SetWindowLongPtrW(h, DWLP_USER, l);
    // TRUE lets the dialog manager set the focus to the control passed in wParam.
    return g_log.initResult;
  }
  if (m == WM_COMMAND) {
    g_log.commands.emplace_back(LOWORD(w), HIWORD(w));
    if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
      if (GetWindowLongPtrW(h, DWLP_USER) == 7) EndDialog(h, LOWORD(w) == IDOK ? 100 : 200);
    }
    return TRUE;
  }
  return FALSE;
}

// Looks for one pair anywhere in the log. Earlier entries count too, so a test that checks the
// same command twice has to clear the log in between.
bool Commanded(WORD id, WORD code) {
  for (auto& c : g_log.commands)
    if (c.first == id && c.second == code) return true;
  return false;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = Log();
    // The responder is process-wide state. It is cleared before and after each test because the
    // lambdas capture locals of the test by reference and must not be called once it has returned.
    qz::user::SetDialogResponder(nullptr);
  }
  void TearDown() override { qz::user::SetDialogResponder(nullptr); }
};

// Nine controls shared by several tests. The label is no tab stop, so the edit 11 comes first.
// WS_GROUP on 13 opens the radio group and WS_GROUP on the disabled button 16 closes it, leaving
// 13, 14 and 15 inside. Changing the order, the ids or these styles changes the focus sequences
// the tests expect.
TemplateBuilder Form() {
  TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 120, u"Form");
  t.Item(kStatic, u"&Name:", 10, SS_LEFT, 7, 9, 30, 8)
      .Item(kEdit, u"abc", 11, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 7, 80, 12)
      .Item(kButton, u"Check", 12, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 25, 60, 10)
      .Item(kButton, u"One", 13, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 7, 40, 50, 10)
      .Item(kButton, u"Two", 14, BS_AUTORADIOBUTTON, 7, 52, 50, 10)
      .Item(kButton, u"Three", 15, BS_AUTORADIOBUTTON, 7, 64, 50, 10)
      .Item(kButton, u"Off", 16, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED | WS_GROUP, 80, 40, 40, 14)
      .Item(kButton, u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 90, 100, 50, 14)
      .Item(kButton, u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 145, 100, 50, 14);
  return t;
}

TEST_F(DialogTest, ModelessDialogLaysOutControlsInDialogUnitsAndInitialises) {
  TemplateBuilder t = Form();
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, RecordingProc, 5);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(IsWindowVisible(d));
  // WM_SETFONT reaches the dialog before WM_INITDIALOG, which carries the first tab stop.
  ASSERT_GE(g_log.messages.size(), 2u);
  auto init = std::find(g_log.messages.begin(), g_log.messages.end(), UINT(WM_INITDIALOG));
  ASSERT_NE(init, g_log.messages.end());
  // The search covers only the messages before WM_INITDIALOG and yields init when nothing is
  // found, so inequality means WM_SETFONT came earlier.
  EXPECT_NE(std::find(g_log.messages.begin(), init, UINT(WM_SETFONT)), init);
  EXPECT_EQ(g_log.initFocus, GetDlgItem(d, 11));
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 11));
  EXPECT_EQ(GetWindowLongPtrW(d, DWLP_USER), 5);
  // The edit's text is selected when it takes the focus from the dialog manager.
  DWORD a = 0, b = 0;
  SendDlgItemMessageW(d, 11, EM_GETSEL, (WPARAM)&a, (LPARAM)&b);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 3u);

  // The edit's place in dialog units from Form: left 40, top 7, width 80 and height 12 give right
  // 120 and bottom 19. MapDialogRect turns them into pixels to compare with the real window.
  RECT r{40, 7, 120, 19};
  ASSERT_TRUE(MapDialogRect(d, &r));
  RECT got;
  GetWindowRect(GetDlgItem(d, 11), &got);
  // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to client
  // coordinates of the dialog.
  MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&got), 2);
  EXPECT_EQ(got.left, r.left);
  EXPECT_EQ(got.top, r.top);
  EXPECT_EQ(got.right, r.right);
  EXPECT_EQ(got.bottom, r.bottom);
  EXPECT_GT(r.right - r.left, 80);  // base units of an 8-point font are wider than a quarter of a unit

  WCHAR cls[32];
  GetClassNameW(GetDlgItem(d, 12), cls, 32);
  EXPECT_EQ(std::u16string(cls), u"Button");
  EXPECT_EQ(HWND(SendMessageW(GetDlgItem(d, 11), WM_GETFONT, 0, 0)) != nullptr, true);
  WCHAR text[16];
  // The ampersand belongs to the stored text and counts among the six characters; it turns into an
  // underline only when the label is drawn.
  EXPECT_EQ(GetDlgItemTextW(d, 10, text, 16), 6u);
  EXPECT_EQ(std::u16string(text), u"&Name:");
  // The TRUE arguments make both calls signed: the value is written as the text "-42" and parsed
  // back from it.
  SetDlgItemInt(d, 11, UINT(-42), TRUE);
  BOOL ok = FALSE;
  EXPECT_EQ(int(GetDlgItemInt(d, 11, &ok, TRUE)), -42);
  EXPECT_TRUE(ok);
  // The trailing letter makes the conversion fail. The flag is needed because a failed read
  // returns 0, which is also a valid number.
  SetDlgItemTextW(d, 11, u"12x");
  GetDlgItemInt(d, 11, &ok, FALSE);
  EXPECT_FALSE(ok);
  // The low word is the id of the default button and the high word says that there is one.
  EXPECT_EQ(SendMessageW(d, DM_GETDEFID, 0, 0), MAKELONG(IDOK, DC_HASDEFID));
  DestroyWindow(d);
  EXPECT_FALSE(IsWindow(d));
}

TEST_F(DialogTest, KeyboardFollowsTabOrderGroupsAndDefaultButton) {
  TemplateBuilder t = Form();
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, RecordingProc, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(GetFocus(), GetDlgItem(d, 11));
  qz::user::PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 12));
  qz::user::PressKey(VK_SPACE);
  EXPECT_EQ(IsDlgButtonChecked(d, 12), UINT(BST_CHECKED));
  EXPECT_TRUE(Commanded(12, BN_CLICKED));
  qz::user::PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 13));
  // Arrows move within the group and check automatic radio buttons.
  qz::user::PressKey(VK_DOWN);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 14));
  EXPECT_EQ(IsDlgButtonChecked(d, 14), UINT(BST_CHECKED));
  // From 14 the first press reaches 15 and the second returns to 13.
  qz::user::PressKey(VK_DOWN);
  qz::user::PressKey(VK_DOWN);  // wraps within the group
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 13));
  EXPECT_EQ(IsDlgButtonChecked(d, 13), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(d, 14), UINT(BST_UNCHECKED));
  // The disabled button is skipped; shift-tab goes back.
  qz::user::PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, IDOK));
  qz::user::PressKey(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, IDCANCEL));
  // The focused push button is the default; Enter presses it.
  EXPECT_EQ(GetWindowLongW(GetDlgItem(d, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(GetWindowLongW(GetDlgItem(d, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  qz::user::PressKey(VK_RETURN);
  EXPECT_TRUE(Commanded(IDCANCEL, BN_CLICKED));
  // Shift is held around the Tab and must be released again, or the keys pressed later would
  // arrive shifted.
  qz::user::InjectKey(VK_SHIFT, true);
  qz::user::PressKey(VK_TAB);
  qz::user::InjectKey(VK_SHIFT, false);
  EXPECT_EQ(GetFocus(), GetDlgItem(d, IDOK));
  // Back in the edit, Enter presses the dialog's default button and Escape Cancel.
  SendMessageW(d, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(d, 11), TRUE);
  // WM_NEXTDLGCTL with TRUE takes a window handle and moves the focus through the dialog manager,
  // which also hands the default style back to OK; a bare SetFocus does not promise that.
  EXPECT_EQ(GetWindowLongW(GetDlgItem(d, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  // Cancel is already in the log from the Enter press above, so the check after Escape would pass
  // on that old entry.
  g_log.commands.clear();
  qz::user::PressKey(VK_RETURN);
  EXPECT_TRUE(Commanded(IDOK, BN_CLICKED));
  qz::user::PressKey(VK_ESCAPE);
  EXPECT_TRUE(Commanded(IDCANCEL, BN_CLICKED));
  DestroyWindow(d);
}

TEST_F(DialogTest, ModalLoopsEndThroughTheResponderOrTheDefaultAnswer) {
  TemplateBuilder t = Form();
  // A responder clicks the check box and OK.
  bool asked = false;
  // The responder runs while DialogBoxIndirectParamW has not yet returned. Its clicks reach
  // RecordingProc, where parameter 7 turns the OK command into EndDialog with 100.
  qz::user::SetDialogResponder([&](HWND d) {
    asked = true;
    EXPECT_TRUE(IsWindowVisible(d));
    qz::user::ClickWindow(GetDlgItem(d, 12));
    EXPECT_EQ(IsDlgButtonChecked(d, 12), UINT(BST_CHECKED));
    qz::user::ClickWindow(GetDlgItem(d, IDOK));
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, RecordingProc, 7), 100);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(Commanded(12, BN_CLICKED));
  // Without a responder the dialog hears Cancel and ends with what it answers.
  qz::user::SetDialogResponder(nullptr);
  g_log.commands.clear();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, RecordingProc, 7), 200);
  EXPECT_TRUE(Commanded(IDCANCEL, BN_CLICKED));
  // A dialog that ignores Cancel still ends, with IDCANCEL.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, RecordingProc, 0), IDCANCEL);
  // The owner is disabled while the dialog runs and enabled afterwards.
  HWND owner = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
  bool ownerDisabled = false;
  // Here the responder ends the dialog itself, so the result 5 comes straight from EndDialog and
  // not from a command.
  qz::user::SetDialogResponder([&](HWND d) {
    ownerDisabled = !IsWindowEnabled(owner);
    EndDialog(d, 5);
  });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), owner, RecordingProc, 0), 5);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// A dialog working on timers of its own (ending itself on a tick, as a progress
// dialog does) gets their ticks before it is answered for; a timer that never ends the
// dialog is given a bounded number of ticks, then the dialog hears Cancel.
namespace {
// Reset in WM_INITDIALOG, so after a run it holds the ticks of the latest dialog only.
int g_ticks = 0;
// Parameter 1 ends the dialog with 42 on the second tick; any other value lets the timer run on
// until Cancel, which gives 7. The timer has no callback, so its ticks arrive as WM_TIMER every
// 1000 ms.
INT_PTR CALLBACK TimedProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    g_ticks = 0;
    SetWindowLongPtrW(h, DWLP_USER, l);
    SetTimer(h, 3456, 1000, nullptr);
    return TRUE;
  }
  if (m == WM_TIMER && w == 3456) {
    ++g_ticks;
    if (GetWindowLongPtrW(h, DWLP_USER) == 1 && g_ticks == 2) EndDialog(h, 42);
    return TRUE;
  }
  if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
    EndDialog(h, 7);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

TEST_F(DialogTest, ModalDialogsGetTheTicksOfTheirOwnTimers) {
  TemplateBuilder t = Form();
  qz::user::SetDialogResponder(nullptr);
  // Two ticks of 1000 ms move the clock by exactly 2000, which is why the difference can be
  // compared for equality.
  const DWORD start = qz::user::Now();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, TimedProc, 1), 42);
  EXPECT_EQ(g_ticks, 2);
  EXPECT_EQ(qz::user::Now() - start, 2000u);  // the virtual clock, not real waiting
  // A timer that keeps ticking without an end: Cancel after a bounded number of ticks.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, TimedProc, 0), 7);
  // More than two ticks shows that the dialog was not cancelled at once; the upper bound leaves
  // the exact limit open.
  EXPECT_GT(g_ticks, 2);
  EXPECT_LT(g_ticks, 1000);
  // A user who cancels first: the timer never ticks.
  qz::user::SetDialogResponder([](HWND d) { qz::user::ClickWindow(GetDlgItem(d, IDCANCEL)); });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, TimedProc, 1), 7);
  // The count was 2 or more after the earlier runs, so zero also shows that this dialog was
  // initialised afresh.
  EXPECT_EQ(g_ticks, 0);
  qz::user::SetDialogResponder(nullptr);
}

// Checks the parser on prefixes of a valid template, then the two creation calls on a template
// that parses but names an unknown class.
TEST_F(DialogTest, DamagedTemplatesFailTheDialog) {
  TemplateBuilder t = Form();
  std::vector<BYTE> good = t.bytes();
  ASSERT_TRUE(qz::user::ParseDialogTemplate(good.data(), good.size()).has_value());
  EXPECT_EQ(qz::user::ParseDialogTemplate(good.data(), good.size())->items.size(), 9u);
  // Lengths rise by 3, so cuts fall inside words as well as between them. The condition stops at
  // size - 2, so even the longest prefix lacks the last item's creation data word. At length 0 the
  // vector is empty and data() may be null.
  for (size_t cut = 0; cut + 1 < good.size(); cut += 3) {
    std::vector<BYTE> part(good.begin(), good.begin() + long(cut));
    EXPECT_FALSE(qz::user::ParseDialogTemplate(part.data(), part.size()).has_value()) << cut;
  }
  // An unknown control class fails the creation.
  TemplateBuilder bad(WS_POPUP, 100, 50, u"Bad");
  bad.Custom(u"NoSuchClass", u"", 5, 0, 0, 0, 10, 10);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, bad.get(), nullptr, RecordingProc, 0), nullptr);
  // The modal call reports failure as -1, since 0 and positive values are ordinary results; the
  // modeless one returns a null handle.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bad.get(), nullptr, RecordingProc, 0), -1);
  EXPECT_EQ(EndDialog((HWND)(ULONG_PTR)0x7777, 1), FALSE);
}

struct EditLog {
  std::vector<WORD> codes;
};
// SetUp does not reset this log; the test that uses it clears it itself.
EditLog g_edit;
// Ids from 20 up are the edits, which keeps the OK and Cancel commands of the keyboard out of the
// log. Returning TRUE only for WM_INITDIALOG leaves the first focus to the dialog manager.
INT_PTR CALLBACK EditProc(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_COMMAND && LOWORD(w) >= 20) g_edit.codes.push_back(HIWORD(w));
  return m == WM_INITDIALOG;
}

TEST_F(DialogTest, EditsTakeTypedTextWithinTheirLimitAndStyles) {
  TemplateBuilder t(WS_POPUP | WS_VISIBLE, 200, 80, u"Edits");
  t.Item(kEdit, u"", 20, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 5, 5, 100, 12)
      .Item(kEdit, u"", 21, WS_BORDER | WS_TABSTOP | ES_NUMBER, 5, 20, 100, 12)
      .Item(kEdit, u"fixed", 22, WS_BORDER | WS_TABSTOP | ES_READONLY, 5, 35, 100, 12)
      .Item(kEdit, u"", 23, WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, 5, 50, 100, 24);
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, EditProc, 0);
  ASSERT_NE(d, nullptr);
  HWND e = GetDlgItem(d, 20);
  SendMessageW(e, EM_LIMITTEXT, 5, 0);
  // Creating the dialog gave edit 20 the focus and may already have logged notifications. Clearing
  // them makes the first typed letter supply the first two codes.
  g_edit.codes.clear();
  // The limit of 5 admits "hello"; the characters after it are refused, and EN_MAXTEXT reports
  // that.
  qz::user::TypeText(u"hello world");
  WCHAR buf[32];
  GetWindowTextW(e, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"hello");
  EXPECT_EQ(g_edit.codes.front(), EN_UPDATE);
  EXPECT_EQ(g_edit.codes[1], EN_CHANGE);
  EXPECT_NE(std::find(g_edit.codes.begin(), g_edit.codes.end(), WORD(EN_MAXTEXT)), g_edit.codes.end());
  EXPECT_TRUE(SendMessageW(e, EM_GETMODIFY, 0, 0));
  // Backspace leaves "hell", Home moves the caret to 0 and "J" goes in front, which fills the
  // limit of 5 again.
  qz::user::PressKey(VK_BACK);
  qz::user::PressKey(VK_HOME);
  qz::user::TypeText(u"J");
  GetWindowTextW(e, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"Jhell");
  // The range 1 to 3 excludes its end, so it covers "he" of "Jhell" and the replacement gives
  // "JEll".
  SendMessageW(e, EM_SETSEL, 1, 3);
  SendMessageW(e, EM_REPLACESEL, TRUE, (LPARAM)u"E");
  GetWindowTextW(e, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"JEll");

  SendMessageW(d, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(d, 21), TRUE);
  // ES_NUMBER drops the "a" and keeps both digits.
  qz::user::TypeText(u"4a2");
  GetDlgItemTextW(d, 21, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"42");

  SendMessageW(d, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(d, 22), TRUE);
  qz::user::TypeText(u"x");
  GetDlgItemTextW(d, 22, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"fixed");
  SendDlgItemMessageW(d, 22, EM_SETREADONLY, FALSE, 0);
  // An empty selection at 5 puts the caret behind "fixed"; if the text were still selected, the
  // typed character would replace it.
  SendDlgItemMessageW(d, 22, EM_SETSEL, 5, 5);
  qz::user::TypeText(u"!");
  GetDlgItemTextW(d, 22, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"fixed!");

  SendMessageW(d, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(d, 23), TRUE);
  qz::user::TypeText(u"a");
  qz::user::PressKey(VK_RETURN);  // a multi-line edit with ES_WANTRETURN takes Enter
  qz::user::TypeText(u"b");
  EXPECT_EQ(SendDlgItemMessageW(d, 23, EM_GETLINECOUNT, 0, 0), 2);
  // Enter stored a carriage return and a line feed, so the text is "a", CR, LF, "b" and the second
  // line starts at index 3.
  EXPECT_EQ(SendDlgItemMessageW(d, 23, EM_LINEINDEX, 1, 0), 3);
  DestroyWindow(d);
}

// Logs each WM_COMMAND of its controls as id and notification code and otherwise leaves the work
// to the dialog manager.
INT_PTR CALLBACK ListsProc(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_COMMAND) g_log.commands.emplace_back(LOWORD(w), HIWORD(w));
  return m == WM_INITDIALOG;
}

TEST_F(DialogTest, ListAndComboBoxesSelectByMessagesClicksAndKeys) {
  TemplateBuilder t(WS_POPUP | WS_VISIBLE, 200, 150, u"Lists");
  t.Item(kListBox, u"", 30, WS_BORDER | WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL, 5, 5, 80, 60)
      .Item(kListBox, u"", 31, WS_BORDER | WS_TABSTOP | LBS_MULTIPLESEL | LBS_SORT, 100, 5, 80, 60)
      .Item(kCombo, u"", 32, WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 5, 80, 80, 60)
      .Item(kCombo, u"", 33, WS_TABSTOP | CBS_DROPDOWN, 100, 80, 80, 60);
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, ListsProc, 0);
  ASSERT_NE(d, nullptr);
  HWND list = GetDlgItem(d, 30);
  for (const char16_t* s : {u"alpha", u"beta", u"gamma", u"delta"}) SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)s);
  // The list becomes alpha, first, beta, gamma, delta. The indices below follow from this: gamma
  // is 3 and delta is 4.
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 1, (LPARAM)u"first"), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 5);
  SendMessageW(list, LB_SETITEMDATA, 2, 0x1234);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 2, 0), 0x1234);
  // A start of -1 searches from the top. The exact search ignores case, and the plain one matches
  // a prefix, so "de" finds delta.
  EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), (LPARAM)u"GAMMA"), 3);
  EXPECT_EQ(SendMessageW(list, LB_FINDSTRING, WPARAM(-1), (LPARAM)u"de"), 4);
  // The valid indices are 0 to 4, so 9 is refused.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 9, 0), LB_ERR);
  // A click on the third row selects it and notifies.
  LRESULT ih = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
  // Rows start one pixel down, so this is the middle of row 2: with a height of 16, y is 1 + 32 +
  // 8 = 41.
  qz::user::ClickWindow(list, 10, int(1 + ih * 2 + ih / 2));
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(std::find(g_log.commands.begin(), g_log.commands.end(), std::make_pair(UINT(30), WPARAM(LBN_SELCHANGE))) !=
              g_log.commands.end());
  qz::user::PressKey(VK_DOWN);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 3);
  WCHAR buf[32];
  ASSERT_EQ(SendMessageW(list, LB_GETTEXTLEN, 3, 0), 5);
  SendMessageW(list, LB_GETTEXT, 3, (LPARAM)buf);
  EXPECT_EQ(std::u16string(buf), u"gamma");
  // Removing an entry above the selection shifts the index from 3 to 2, while gamma stays the
  // selected string.
  SendMessageW(list, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);

  HWND multi = GetDlgItem(d, 31);
  // LBS_SORT orders the strings as apple, fig, pear whatever the order of adding.
  for (const char16_t* s : {u"pear", u"apple", u"fig"}) SendMessageW(multi, LB_ADDSTRING, 0, (LPARAM)s);
  SendMessageW(multi, LB_GETTEXT, 0, (LPARAM)buf);
  EXPECT_EQ(std::u16string(buf), u"apple");
  SendMessageW(multi, LB_SETSEL, TRUE, 0);
  SendMessageW(multi, LB_SETSEL, TRUE, 2);
  int picked[4] = {};
  // The message returns how many entries are selected and fills the array with their indices in
  // ascending order, here 0 and 2.
  EXPECT_EQ(SendMessageW(multi, LB_GETSELITEMS, 4, (LPARAM)picked), 2);
  EXPECT_EQ(picked[1], 2);

  HWND combo = GetDlgItem(d, 32);
  RECT cr;
  GetWindowRect(combo, &cr);
  EXPECT_LT(cr.bottom - cr.top, 40);  // the closed height, not the dropped one
  for (const char16_t* s : {u"A4", u"Letter", u"Legal"}) SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)s);
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  GetWindowTextW(combo, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"A4");
  g_log.commands.clear();
  // Clicking drops the list; a click in the list picks an item and closes it.
  qz::user::ClickWindow(combo);
  ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  // The dropped list is a top-level window and not a child of the combo box or the dialog, so it
  // is looked up by class under the desktop.
  HWND dropped = FindWindowExW(nullptr, nullptr, u"ComboLBox", nullptr);
  ASSERT_NE(dropped, nullptr);
  LRESULT cih = SendMessageW(dropped, LB_GETITEMHEIGHT, 0, 0);
  qz::user::ClickWindow(dropped, 5, int(1 + cih * 2 + cih / 2));
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  std::vector<WPARAM> codes;
  for (auto& c : g_log.commands)
    if (c.first == 32) codes.push_back(c.second);
  // The order is part of the check. The combo box had no focus before the click, hence
  // CBN_SETFOCUS first, and the choice is reported before the list closes.
  EXPECT_EQ(codes, (std::vector<WPARAM>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
  // Keys move the selection of a closed list.
  SetFocus(combo);
  qz::user::PressKey(VK_UP);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  // A drop-down combo box edits its text.
  HWND edit = GetDlgItem(d, 33);
  SetFocus(edit);
  qz::user::TypeText(u"x1");
  GetWindowTextW(edit, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"x1");
  DestroyWindow(d);
}

TEST_F(DialogTest, MultiColumnListsAndComboSelectionFieldsTakeTheirOwnSizes) {
  TemplateBuilder t(WS_POPUP | WS_VISIBLE, 200, 150, u"Sizes");
  t.Item(kListBox, u"", 40, LBS_NOTIFY | LBS_MULTICOLUMN, 5, 5, 120, 40)
      .Item(kCombo, u"", 41, CBS_DROPDOWNLIST, 5, 80, 80, 60);
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, ListsProc, 0);
  ASSERT_NE(d, nullptr);
  HWND list = GetDlgItem(d, 40);
  for (const char16_t* s : {u"a", u"b", u"c", u"d", u"e"}) SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)s);
  ASSERT_EQ(SendMessageW(list, LB_SETITEMHEIGHT, 0, 20), 0);
  EXPECT_EQ(SendMessageW(list, LB_SETCOLUMNWIDTH, 50, 0), 0);
  RECT client;
  GetClientRect(list, &client);
  // One pixel stays free at the top and at the bottom: a client height of 75 would give 73 / 20 =
  // 3 rows. The five entries reach the second column only while a column holds at most four.
  const int rows = int(client.bottom - 2) / 20;
  ASSERT_GE(rows, 1);
  // The entry after the first column's last row starts the second column.
  RECT r{};
  ASSERT_EQ(SendMessageW(list, LB_GETITEMRECT, WPARAM(rows), (LPARAM)&r), 1);
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.top, 1);
  // With columns 50 wide and rows 20 high from y = 1, the point (60, 5) lies in the first row of
  // the second column, whose index equals rows.
  qz::user::ClickWindow(list, 60, 5);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), rows);

  // The selection field and the entries of a combo box have heights of their own.
  HWND combo = GetDlgItem(d, 41);
  SendMessageW(combo, CB_SETITEMHEIGHT, 0, 30);
  // Index -1 addresses the selection field, while 0 stands for the entries of the list.
  SendMessageW(combo, CB_SETITEMHEIGHT, WPARAM(-1), 40);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0), 30);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, WPARAM(-1), 0), 40);
  RECT cr;
  GetWindowRect(combo, &cr);
  // The closed combo box is its 40-pixel selection field plus 8 pixels of frame.
  EXPECT_EQ(cr.bottom - cr.top, 48);
  SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u"A4");
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  HWND dropped = FindWindowExW(nullptr, nullptr, u"ComboLBox", nullptr);
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(SendMessageW(dropped, LB_GETITEMHEIGHT, 0, 0), 30);
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  DestroyWindow(d);
}

// Logs the scroll code from the low word and the position from the high word. It does not move the
// thumb, as a parent that scrolls would have to.
INT_PTR CALLBACK ScrollProc(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_HSCROLL) g_log.commands.emplace_back(LOWORD(w), HIWORD(w));
  return m == WM_INITDIALOG;
}

TEST_F(DialogTest, ScrollBarsReportToTheirParentAndKeepTheirRange) {
  TemplateBuilder t(WS_POPUP | WS_VISIBLE, 200, 50, u"Bars");
  t.Item(kScrollBar, u"", 40, SBS_HORZ | WS_TABSTOP, 5, 5, 120, 10);
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, ScrollProc, 0);
  ASSERT_NE(d, nullptr);
  HWND bar = GetDlgItem(d, 40);
  // Range 0 to 100, page 10, position 50. The last 0 is the track position, which is not set
  // through this call.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 50, 0};
  SetScrollInfo(bar, SB_CTL, &si, TRUE);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 50);
  // The return value is the position before the change; 500 lies outside the range and is clamped.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 500, TRUE), 50);
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 91);  // max - page + 1
  RECT r;
  GetClientRect(bar, &r);
  // Two pixels in from either end hits an arrow. The bar is the only tab stop and so has the focus
  // for the End key as well.
  qz::user::ClickWindow(bar, 2, r.bottom / 2);
  qz::user::ClickWindow(bar, r.right - 2, r.bottom / 2);
  qz::user::PressKey(VK_END);
  // Each action is one scroll code followed by SB_ENDSCROLL. The positions are 0 because only the
  // thumb codes carry one.
  std::vector<std::pair<UINT, WPARAM>> want{{SB_LINELEFT, 0},  {SB_ENDSCROLL, 0}, {SB_LINERIGHT, 0},
                                            {SB_ENDSCROLL, 0}, {SB_RIGHT, 0},     {SB_ENDSCROLL, 0}};
  EXPECT_EQ(g_log.commands, want);
  int lo = 0, hi = 0;
  GetScrollRange(bar, SB_CTL, &lo, &hi);
  EXPECT_EQ(hi, 100);
  DestroyWindow(d);
}

TEST_F(DialogTest, PaintedControlsShowTheirState) {
  TemplateBuilder t(WS_POPUP | WS_VISIBLE, 160, 90, u"Look");
  t.Item(kButton, u"Checked", 50, BS_AUTOCHECKBOX, 5, 5, 70, 10)
      .Item(kButton, u"Empty", 51, BS_AUTOCHECKBOX, 5, 20, 70, 10)
      .Item(kListBox, u"", 52, WS_BORDER | LBS_NOTIFY, 80, 5, 70, 40)
      .Item(kStatic, u"", 53, SS_BLACKRECT, 5, 50, 20, 10)
      .Item(kButton, u"Group", 54, BS_GROUPBOX, 30, 50, 60, 30);
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, ListsProc, 0);
  ASSERT_NE(d, nullptr);
  CheckDlgButton(d, 50, BST_CHECKED);
  HWND list = GetDlgItem(d, 52);
  SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)u"one");
  SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)u"two");
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  qz::user::Picture picture = qz::user::RenderWindow(d);
  // Takes a point relative to the control's window and goes through screen coordinates to the
  // dialog's client area, in which the picture is addressed.
  auto at = [&](int id, int x, int y) {
    RECT r;
    GetWindowRect(GetDlgItem(d, id), &r);
    POINT p{r.left + x, r.top + y};
    ScreenToClient(d, &p);
    return picture.At(p.x, p.y);
  };
  RECT box;
  GetClientRect(GetDlgItem(d, 50), &box);
  // The box is 13 pixels high and centred vertically: in a control 16 pixels high it starts at (16
  // - 13) / 2 = 1.
  int top = (box.bottom - 13) / 2;
  // The tick crosses the middle of a checked box; an empty box is white there.
  int dark = 0;
  // Samples a patch of 5 by 5 pixels and asks for at least four black ones, so the exact shape of
  // the tick may change.
  for (int y = top + 6; y < top + 11; ++y)
    for (int x = 3; x < 8; ++x) dark += at(50, x, y) == RGB(0, 0, 0);
  EXPECT_GT(dark, 3);
  EXPECT_EQ(at(51, 5, top + 8), GetSysColor(COLOR_WINDOW));
  LRESULT ih = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
  // Middle of the second row, far enough right to miss the short text, so the pixel shows the
  // row's background. The next check does the same for the unselected first row.
  EXPECT_EQ(at(52, 60, int(1 + ih + ih / 2)), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(at(52, 60, int(1 + ih / 2)), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(at(53, 5, 5), GetSysColor(COLOR_WINDOWFRAME));
  // A corner that no control covers shows the dialog's own background.
  EXPECT_EQ(picture.At(1, 1), GetSysColor(COLOR_3DFACE));
  DestroyWindow(d);
}

TEST_F(DialogTest, CommonDialogsAreAnsweredByTheirResponderOrCancelled) {
  WCHAR file[16] = u"start.ps";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 16;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // nobody answers: cancelled
  // Zero separates a cancelled dialog from a failed one, since both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // The record's type depends on the kind. Everything except Color is treated as a file dialog,
  // which holds for the calls made in this test.
  qz::user::SetCommonDialogResponder([](qz::user::CommonDialog kind, void* record) {
    if (kind == qz::user::CommonDialog::Color) {
      static_cast<CHOOSECOLORW*>(record)->rgbResult = RGB(1, 2, 3);
      return true;
    }
    auto* o = static_cast<OPENFILENAMEW*>(record);
    std::u16string answer = kind == qz::user::CommonDialog::Save ? u"C:\\out\\job.prn" : u"C:\\a-much-longer-name.ps";
    // Copies at most nMaxFile characters and adds the terminator only if there is room. The save
    // answer has 14 characters and fits into 16. The open answer has 24, so it fills the buffer
    // without a terminator, and the call reports it as too long.
    size_t n = std::min<size_t>(answer.size(), o->nMaxFile);
    std::memcpy(o->lpstrFile, answer.data(), n * sizeof(WCHAR));
    if (n < o->nMaxFile) o->lpstrFile[n] = 0;
    return true;
  });
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(std::u16string(file), u"C:\\out\\job.prn");
  // In "C:\out\job.prn" the name begins at index 7 and the extension, after the dot at 10, at
  // index 11.
  EXPECT_EQ(ofn.nFileOffset, 7);
  EXPECT_EQ(ofn.nFileExtension, 11);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));  // the answer does not fit the buffer
  EXPECT_EQ(CommDlgExtendedError(), DWORD(FNERR_BUFFERTOOSMALL));
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  EXPECT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(1, 2, 3));
  // The size is checked before the responder's answer counts, so the call fails although the
  // responder would accept.
  cc.lStructSize = 3;
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_STRUCTSIZE));
  // The fixture resets only the dialog responder, so this one has to be cleared here or it would
  // answer the dialogs of later tests.
  qz::user::SetCommonDialogResponder(nullptr);
}

// A Help button pressed while a common dialog is answered reaches the dialog's owner through
// the registered help message, with the record; a dialog without the button sends nothing,
// and outside a dialog there is no button to press.
TEST_F(DialogTest, CommonDialogHelpButtonTellsTheOwner) {
  // Static because the window procedure is a lambda without captures, as the conversion to a
  // function pointer requires. The log is cleared since statics survive a repeated run.
  static std::vector<std::pair<WPARAM, LPARAM>> heard;
  static UINT helpMessage = 0;
  heard.clear();
  helpMessage = RegisterWindowMessageW(HELPMSGSTRINGW);
  ASSERT_NE(helpMessage, 0u);
  // The same name yields the same id on each registration, which is how a dialog and its owner
  // agree on the message.
  EXPECT_EQ(RegisterWindowMessageW(u"commdlg_help"), helpMessage);
  WNDCLASSW wc{};
  wc.lpszClassName = u"HelpOwner";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == helpMessage) heard.emplace_back(w, l);
    return DefWindowProcW(h, m, w, l);
  };
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND owner = CreateWindowExW(0, u"HelpOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(qz::user::PressCommonDialogHelp());
  std::vector<bool> pressed;
  qz::user::SetCommonDialogResponder([&](qz::user::CommonDialog, void*) {
    pressed.push_back(qz::user::PressCommonDialogHelp());
    // Returning false cancels each dialog; only the attempt to press Help matters here.
    return false;
  });
  WCHAR file[16] = u"";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 16;
  ofn.Flags = OFN_SHOWHELP;
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  ofn.Flags = 0;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = owner;
  cc.Flags = CC_SHOWHELP;
  EXPECT_FALSE(ChooseColorW(&cc));
  qz::user::SetCommonDialogResponder(nullptr);
  // Save and colour ask for the button through their flags; the open call in between has Flags 0,
  // so its press fails and the owner hears two messages, not three.
  EXPECT_EQ(pressed, (std::vector<bool>{true, false, true}));
  ASSERT_EQ(heard.size(), 2u);
  // lParam is the address of the caller's own record, not of a copy.
  EXPECT_EQ(heard[0].second, reinterpret_cast<LPARAM>(&ofn));
  EXPECT_EQ(heard[1].second, reinterpret_cast<LPARAM>(&cc));
  EXPECT_FALSE(qz::user::PressCommonDialogHelp()) << "the dialog has ended";
  DestroyWindow(owner);
  // A class can be unregistered only after its windows are gone, hence the order. If it stayed
  // registered, a repeated run would fail at RegisterClassW.
  UnregisterClassW(u"HelpOwner", nullptr);
}

}  // namespace
