// The window manager: message order, subclassing, properties, queues, timers on the
// virtual clock, painting, and handles checked by kind.
#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>
#include <winuserex.h>

#include <string>
#include <vector>

namespace {

// One received message. Its parameters are not kept, since the tests compare only receivers and
// order.
struct Entry {
  HWND hwnd;
  UINT msg;
};
// Shared by all windows that use LoggingProc, so a test clears it just before the step it wants to
// observe.
std::vector<Entry> g_log;

// Logs before passing the message on, so messages sent while DefWindowProcW handles it come later
// in the log than the one that caused them.
LRESULT CALLBACK LoggingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_log.push_back({h, m});
  return DefWindowProcW(h, m, w, l);
}

const WCHAR kClass[] = u"QzTestLogging";

// Runs before each test in the fixture. The result is ignored because the class stays registered
// after the first time. The 16 window bytes hold two pointer-sized values at offsets 0 and 8, and
// the 8 class bytes hold one.
void RegisterLogging() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LoggingProc;
  wc.cbWndExtra = 16;
  wc.cbClsExtra = 8;
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
}

// Picks out one window's messages in arrival order. How they interleave with those of other
// windows is lost, so tests of that order read g_log directly.
std::vector<UINT> MessagesOf(HWND h) {
  std::vector<UINT> out;
  for (auto& e : g_log)
    if (e.hwnd == h) out.push_back(e.msg);
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLogging();
    g_log.clear();
  }
};

TEST_F(WindowTest, CreationAndDestructionSendMessagesInWindowsOrder) {
  // The class was registered as QzTestLogging, so this spelling also checks that class names
  // ignore case. The window is created hidden, which is why no WM_SHOWWINDOW is expected.
  HWND top = CreateWindowExW(0, u"qztestlogging", u"Top", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE,
                                                WM_MOVE}));
  g_log.clear();
  // For a child window the menu argument carries its control id, here 101.
  HWND child = CreateWindowExW(0, kClass, u"Child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top, (HMENU)101, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  std::vector<UINT> childMessages = MessagesOf(child);
  // Only the first six messages are pinned down below, and at least one more must follow them
  // because the child is created visible.
  ASSERT_GE(childMessages.size(), 7u);
  EXPECT_EQ(std::vector<UINT>(childMessages.begin(), childMessages.begin() + 5),
            (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(childMessages[5], UINT(WM_SHOWWINDOW));
  // The log was cleared after the parent was made, so this single message is all the parent hears
  // of the new child.
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_PARENTNOTIFY}));
  HWND grandchild = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kClass, u"", WS_CHILD, 0, 0, 10, 10, child, (HMENU)7,
                                    nullptr, nullptr);

  // Showing a top-level window paints its frame, activates it and gives it the focus.
  g_log.clear();
  ShowWindow(top, SW_SHOW);
  std::vector<UINT> shown = MessagesOf(top);
  // The whole list is compared, so an extra or repeated message fails the test just as a missing
  // one does.
  std::vector<UINT> expectShown{WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCPAINT,
                                WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS};
  EXPECT_EQ(shown, expectShown);
  EXPECT_EQ(GetFocus(), top);
  EXPECT_EQ(GetActiveWindow(), top);

  // The focus moves with WM_KILLFOCUS before WM_SETFOCUS.
  g_log.clear();
  SetFocus(child);
  // Both windows belong to the same active top-level window, so moving the focus must add no
  // activation messages.
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0].hwnd, top);
  EXPECT_EQ(g_log[0].msg, UINT(WM_KILLFOCUS));
  EXPECT_EQ(g_log[1].hwnd, child);
  EXPECT_EQ(g_log[1].msg, UINT(WM_SETFOCUS));

  // Destruction: WM_DESTROY parent first, WM_NCDESTROY children first.
  g_log.clear();
  EXPECT_TRUE(DestroyWindow(top));
  std::vector<Entry> destroys;
  for (auto& e : g_log)
    if (e.msg == WM_DESTROY || e.msg == WM_NCDESTROY) destroys.push_back(e);
  // Three windows with two messages each. Other messages sent during destruction are filtered out
  // above, so only the relative order of these two kinds matters.
  ASSERT_EQ(destroys.size(), 6u);
  HWND order[] = {top, child, grandchild, grandchild, child, top};
  UINT msgs[] = {WM_DESTROY, WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY, WM_NCDESTROY};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(destroys[i].hwnd, order[i]) << i;
    EXPECT_EQ(destroys[i].msg, msgs[i]) << i;
  }
  // The focus was on the child, which went down with its parent, so no window may hold it now.
  EXPECT_EQ(GetFocus(), nullptr);
  // A destroyed window's handle fails everywhere.
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(SetWindowTextW(child, u"x"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(SendMessageW(child, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(top, WM_USER, 0, 0));
  EXPECT_FALSE(DestroyWindow(top));
  // A handle of another kind is not a window.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(IsWindow((HWND)event));
  EXPECT_EQ(GetWindowLongPtrW((HWND)event, GWL_STYLE), 0);
  CloseHandle(event);
}

// Returns before logging WM_CREATE, so the log shows the other creation messages and the teardown
// that follows the refusal.
LRESULT CALLBACK RefusingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CREATE) return -1;
  return LoggingProc(h, m, w, l);
}

TEST_F(WindowTest, WindowsAreWalkedAndKeepTextsIdsAndExtraBytes) {
  HWND top = CreateWindowExW(0, kClass, u"Frame", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  HWND a = CreateWindowExW(0, kClass, u"A", WS_CHILD, 0, 0, 10, 10, top, (HMENU)1, nullptr, nullptr);
  HWND b = CreateWindowExW(0, kClass, u"B", WS_CHILD, 20, 30, 10, 10, top, (HMENU)2, nullptr, nullptr);
  // Siblings start in creation order, a before b, and GW_CHILD gives the first of them.
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetParent(b), top);
  EXPECT_EQ(GetAncestor(b, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, b));
  EXPECT_EQ(GetDlgCtrlID(b), 2);
  EXPECT_EQ(FindWindowExW(top, nullptr, nullptr, u"B"), b);
  // The two flags make the call ignore the zero position and size, so only the order of the
  // siblings changes.
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);

  WCHAR text[8];
  // The size of 4 includes the terminator, so Frame is cut to three characters.
  EXPECT_EQ(GetWindowTextW(top, text, 4), 3);
  EXPECT_EQ(std::u16string(text), u"Fra");
  EXPECT_TRUE(SetWindowTextW(a, u"Renamed"));
  EXPECT_EQ(GetWindowTextLengthW(a), 7);
  // The class name has 13 characters and the buffer room for 7 and a terminator, so the result is
  // the truncated length.
  EXPECT_EQ(GetClassNameW(a, text, 8), 7);

  // The return value is the previous content, and extra bytes start out as zero.
  EXPECT_EQ(SetWindowLongPtrW(a, 8, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(a, 8), 0x1234);
  // A pointer-sized read at 13 would end at 21.
  EXPECT_EQ(GetWindowLongPtrW(a, 13), 0);  // would run past the 16 extra bytes
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
  EXPECT_EQ(SetClassLongPtrW(a, 0, 77), 0u);
  EXPECT_EQ(GetClassLongPtrW(b, 0), 77u);  // class bytes are shared
  // The class has only 8 extra bytes, so offset 8 is already past the end.
  EXPECT_EQ(GetClassLongPtrW(b, 8), 0u);

  POINT p{1, 2};
  // The parent is a borderless popup at the origin and b sits at 20, 30 in it, so 1, 2 becomes 21,
  // 32.
  ClientToScreen(b, &p);
  EXPECT_EQ(p.x, 21);
  EXPECT_EQ(p.y, 32);

  // A window whose WM_CREATE answers -1 is not made.
  WNDCLASSW wc{};
  wc.lpfnWndProc = RefusingProc;
  wc.lpszClassName = u"QzRefusing";
  RegisterClassW(&wc);
  g_log.clear();
  EXPECT_EQ(CreateWindowExW(0, u"QzRefusing", u"", WS_CHILD, 0, 0, 1, 1, top, nullptr, nullptr, nullptr), nullptr);
  ASSERT_FALSE(g_log.empty());
  // The handle is not returned to the caller, so the test looks at the last logged message to see
  // that the half-made window was torn down.
  EXPECT_EQ(g_log.back().msg, UINT(WM_NCDESTROY));
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
  DestroyWindow(top);
}

// Holds the procedure that UpperSubclass replaced. It must be set before the window gets its next
// message, because every message is forwarded through it.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK UpperSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return 100 + CallWindowProcW(g_previous, h, m, w, l);
  return CallWindowProcW(g_previous, h, m, w, l);
}
// The outer layer needs a variable of its own. Sharing g_previous would overwrite it with
// UpperSubclass, which would then call itself without end.
WNDPROC g_previous2 = nullptr;
LRESULT CALLBACK OuterSubclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return 1000 + CallWindowProcW(g_previous2, h, m, w, l);
  return CallWindowProcW(g_previous2, h, m, w, l);
}
// The innermost procedure. Its 1, with 100 and 1000 from the layers above, makes the sum show
// which layers ran.
LRESULT CALLBACK BaseProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return 1;
  return DefWindowProcW(h, m, w, l);
}

TEST_F(WindowTest, SubclassChainsAndPropertiesFoundUpTheParents) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = BaseProc;
  wc.lpszClassName = u"QzBase";
  RegisterClassW(&wc);
  HWND top = CreateWindowExW(0, u"QzBase", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"QzBase", u"", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  g_previous = (WNDPROC)SetWindowLongPtrW(child, GWLP_WNDPROC, (LONG_PTR)UpperSubclass);
  EXPECT_EQ(g_previous, BaseProc);
  g_previous2 = (WNDPROC)SetWindowLongPtrW(child, GWLP_WNDPROC, (LONG_PTR)OuterSubclass);
  // The message passes through all three procedures: 1000 + 100 + 1.
  EXPECT_EQ(SendMessageW(child, WM_USER, 0, 0), 1101);
  // Unhooking the outer layer restores the inner chain.
  SetWindowLongPtrW(child, GWLP_WNDPROC, (LONG_PTR)g_previous2);
  EXPECT_EQ(SendMessageW(child, WM_USER, 0, 0), 101);
  // Subclassing was done on the child alone, so another window of the same class still answers
  // with the plain 1.
  EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 1);

  // Properties: names without regard to case, atoms apart, found by walking up.
  EXPECT_TRUE(SetPropW(top, u"QzOwner", (HANDLE)0x55));
  EXPECT_TRUE(SetPropW(top, MAKEINTRESOURCEW(0xC123), (HANDLE)0x66));
  // Tries the window itself first and then each parent, and gives null once GetParent has no more
  // to offer.
  auto findUp = [](HWND h, LPCWSTR name) {
    for (; h; h = GetParent(h))
      if (HANDLE v = GetPropW(h, name)) return v;
    return HANDLE(nullptr);
  };
  EXPECT_EQ(findUp(child, u"QZOWNER"), (HANDLE)0x55);
  EXPECT_EQ(findUp(child, MAKEINTRESOURCEW(0xC123)), (HANDLE)0x66);
  // The property belongs to the parent, and GetPropW does not climb by itself.
  EXPECT_EQ(GetPropW(child, u"QzOwner"), nullptr);
  EXPECT_EQ(RemovePropW(top, u"qzowner"), (HANDLE)0x55);
  EXPECT_EQ(GetPropW(top, u"QzOwner"), nullptr);
  DestroyWindow(top);
}

// Counts direct calls made for the timer without a window, which does not show up in g_log.
int g_timerProcCalls = 0;
void CALLBACK CountingTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_timerProcCalls; }

TEST_F(WindowTest, QueueTimersAndPaintingRunOnTheVirtualClock) {
  HWND top = CreateWindowExW(0, kClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                             nullptr);
  MSG m;
  // The new visible window needs painting; WM_PAINT comes after posted messages.
  PostMessageW(top, WM_USER + 1, 5, 6);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_USER + 1));
  EXPECT_EQ(m.wParam, 5u);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, UINT(WM_PAINT));
  g_log.clear();
  // LoggingProc hands WM_PAINT to DefWindowProcW, which validates the window. Without that the
  // next peek would find WM_PAINT again.
  DispatchMessageW(&m);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  InvalidateRect(top, nullptr, TRUE);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(top, &update, FALSE));
  EXPECT_EQ(update.right, 100);
  // Sends WM_PAINT straight to the procedure, so the update region is empty afterwards without any
  // message being fetched.
  UpdateWindow(top);
  EXPECT_FALSE(GetUpdateRect(top, &update, FALSE));

  // Timers fire only when the clock is advanced; missed periods coalesce.
  EXPECT_EQ(SetTimer(top, 9, 100, nullptr), 9u);
  // Without a window the requested id is ignored and a new one is returned, which KillTimer needs
  // later.
  UINT_PTR free = SetTimer(nullptr, 0, 250, CountingTimer);
  EXPECT_NE(free, 0u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  // One short of the first period of 100, so nothing is due yet.
  qz::user::AdvanceClock(99);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  // The clock is now 400 past the start. Timer 9 has missed four periods and the 250 timer one,
  // yet each gives a single message, two in all.
  qz::user::AdvanceClock(301);
  int timers = 0;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    ++timers;
    // For a timer with a callback, dispatching is what calls it, so the count below depends on
    // this line.
    DispatchMessageW(&m);
  }
  EXPECT_EQ(timers, 2);
  EXPECT_EQ(g_timerProcCalls, 1);
  // GetMessageW never blocks: the clock jumps to the next timer.
  DWORD before = qz::user::Now();
  ASSERT_TRUE(GetMessageW(&m, top, 0, 0));
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  // The window's timer is next due one full period later, so the clock moves by exactly 100.
  EXPECT_EQ(qz::user::Now() - before, 100u);
  // Both timers must go before the quit checks, or a later GetMessageW could jump ahead to one of
  // them.
  KillTimer(top, 9);
  KillTimer(nullptr, free);
  PostQuitMessage(3);
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 3u);
  // With nothing left, GetMessageW answers as if the thread was told to quit.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));

  // Injected input shows in the key state and the cursor.
  qz::user::InjectKey(VK_SHIFT, true);
  // The high bit tells whether the key is down.
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
  qz::user::InjectKey(VK_SHIFT, false);
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  qz::user::InjectMouseMove(40, 50);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, 40);
  // GetMessagePos reports the cursor position that belongs to the last message fetched, so a
  // message has to be fetched after the move.
  PostMessageW(top, WM_USER, 0, 0);
  GetMessageW(&m, nullptr, 0, 0);
  // The x value is in the low word and y in the high word.
  EXPECT_EQ(GetMessagePos(), DWORD(MAKELONG(40, 50)));
  DestroyWindow(top);
}

TEST_F(WindowTest, ClassInfoAndTheCursorOfTheThread) {
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, kClass, &wc));
  EXPECT_EQ(wc.lpfnWndProc, LoggingProc);
  EXPECT_EQ(wc.cbWndExtra, 16);
  EXPECT_EQ(wc.cbClsExtra, 8);
  EXPECT_EQ(std::u16string(wc.lpszClassName), kClass);
  // Clears the old error so that the code checked below must come from the failed lookup.
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoW(nullptr, u"QzNoSuchClass", &wc));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));

  // Each load must give a cursor of its own: b is destroyed first and a must still be there to
  // destroy at the end.
  HCURSOR a = LoadCursorW(nullptr, IDC_ARROW), b = LoadCursorW(nullptr, IDC_ARROW);
  SetCursor(a);
  EXPECT_EQ(SetCursor(b), a);
  EXPECT_EQ(GetCursor(), b);
  EXPECT_TRUE(DestroyCursor(b));
  EXPECT_EQ(GetCursor(), nullptr);  // the cursor that was shown is gone
  EXPECT_FALSE(DestroyCursor(b));
  EXPECT_TRUE(DestroyCursor(a));
}

// Changing system colours: the colour and its brush change (the brush keeps its handle), and
// every top-level window hears of it; unknown indexes are passed over.
TEST_F(WindowTest, SystemColoursChangeWithTheirBrushesAndTopLevelWindowsHear) {
  HWND top = CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, u"", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr, nullptr);
  // Kept so the test can put the colour back, since system colours outlive the window used here.
  const COLORREF old = GetSysColor(COLOR_BTNFACE);
  HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
  g_log.clear();
  // The second index is unknown. The call must still succeed and apply the first pair.
  const INT ids[] = {COLOR_BTNFACE, 9999};
  const COLORREF values[] = {RGB(1, 2, 3), RGB(4, 5, 6)};
  ASSERT_TRUE(SetSysColors(2, ids, values));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(1, 2, 3));
  EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), brush);
  LOGBRUSH lb{};
  // Reads the colour from the brush itself, which shows that the object behind the unchanged
  // handle was updated.
  ASSERT_EQ(GetObjectW(brush, sizeof lb, &lb), int(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  EXPECT_EQ(MessagesOf(top), std::vector<UINT>{WM_SYSCOLORCHANGE});
  EXPECT_TRUE(MessagesOf(child).empty());
  EXPECT_FALSE(SetSysColors(1, nullptr, values));
  // The count of one means only the first index is used, with old serving as an array of one
  // value.
  ASSERT_TRUE(SetSysColors(1, ids, &old));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), old);
  DestroyWindow(top);
}

// HWND_BROADCAST reaches every top-level window, hidden and owned ones too, never a
// child: sent at once, with a time limit, or posted to each window's queue.
TEST_F(WindowTest, ABroadcastReachesEveryTopLevelWindowAndNoChild) {
  HWND shown = CreateWindowExW(0, kClass, u"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr,
                               nullptr);
  HWND hidden = CreateWindowExW(0, kClass, u"", WS_OVERLAPPED, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  // A popup given another window here is owned by it and is not its child, so it still counts as
  // top-level.
  HWND owned = CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 20, 20, shown, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, u"", WS_CHILD, 0, 0, 5, 5, shown, nullptr, nullptr, nullptr);
  const UINT message = WM_USER + 7;
  // The three ways are a plain send, a send with a time limit, and a post that the loop then
  // fetches and dispatches.
  for (int way = 0; way < 3; ++way) {
    g_log.clear();
    if (way == 0) SendMessageW(HWND_BROADCAST, message, 0, 0);
    DWORD_PTR answer = 1;
    if (way == 1) EXPECT_EQ(SendMessageTimeoutW(HWND_BROADCAST, message, 0, 0, SMTO_ABORTIFHUNG, 100, &answer), 1);
    if (way == 2) {
      EXPECT_TRUE(PostMessageW(HWND_BROADCAST, message, 0, 0));
      MSG m;
      while (PeekMessageW(&m, nullptr, message, message, PM_REMOVE)) DispatchMessageW(&m);
    }
    // Comparing with a list of one message also catches a window that was reached twice.
    for (HWND top : {shown, hidden, owned}) EXPECT_EQ(MessagesOf(top), std::vector<UINT>{message}) << way;
    EXPECT_TRUE(MessagesOf(child).empty()) << way;
  }
  // Preset to 1 so that the zero below shows the failed call cleared it.
  DWORD_PTR answer = 1;
  EXPECT_EQ(SendMessageTimeoutW(reinterpret_cast<HWND>(0x7777), message, 0, 0, SMTO_NORMAL, 100, &answer), 0);
  EXPECT_EQ(answer, 0u);
  DestroyWindow(hidden);
  // Destroying this window also takes its child and the popup it owns, so those need no calls of
  // their own.
  DestroyWindow(shown);
}

TEST(RegisteredMessages, OneIdPerNameWhateverItsCase) {
  const UINT help = RegisterWindowMessageW(u"commdlg_help");
  // Registered messages lie from 0xC000 to 0xFFFF, apart from the WM_USER numbers the other tests
  // use.
  EXPECT_GE(help, 0xC000u);
  EXPECT_LE(help, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(u"COMMDLG_HELP"), help);
  const UINT popup = RegisterWindowMessageW(u"Popup_Message");
  EXPECT_GE(popup, 0xC000u);
  EXPECT_NE(popup, help);
  // Zero is outside that range and reports failure, here for an empty name and a null one.
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

}  // namespace
