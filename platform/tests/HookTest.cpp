// Keyboard hooks on the thread's queue, the key state snapshot, the tabbed text extent and
// the screen's DC.
#include <gtest/gtest.h>
#include <qz/user.h>
#include <windows.h>

#include <vector>

namespace {

struct Heard {
  int code;
  WPARAM key;
  LPARAM flags;
};
std::vector<Heard> g_outer, g_inner;
HHOOK g_outerHook = nullptr;
std::vector<WPARAM> g_keysAtWindow;

// The newer hook eats F1 going down and passes everything else on.
LRESULT CALLBACK OuterHook(int code, WPARAM w, LPARAM l) {
  g_outer.push_back({code, w, l});
  if (w == VK_F1 && (l & 0x80000000) == 0) return 1;
  return CallNextHookEx(g_outerHook, code, w, l);
}
LRESULT CALLBACK InnerHook(int code, WPARAM w, LPARAM l) {
  g_inner.push_back({code, w, l});
  return 0;
}

LRESULT CALLBACK KeyWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_KEYDOWN) g_keysAtWindow.push_back(w);
  return DefWindowProcW(h, m, w, l);
}

TEST(HookTest, KeyboardHooksChainAndDiscardKeysTakenFromTheQueue) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = KeyWindowProc;
  wc.lpszClassName = u"QzHookTestKeys";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, u"QzHookTestKeys", u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                           nullptr, nullptr);
  SetFocus(w);
  EXPECT_EQ(SetWindowsHookExW(WH_KEYBOARD, nullptr, nullptr, GetCurrentThreadId()), nullptr);
  HHOOK inner = SetWindowsHookExW(WH_KEYBOARD, InnerHook, nullptr, GetCurrentThreadId());
  g_outerHook = SetWindowsHookExW(WH_KEYBOARD, OuterHook, nullptr, GetCurrentThreadId());
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(g_outerHook, nullptr);

  qz::user::PressKey(VK_F1);   // down eaten by the newer hook, up passed to the older one
  qz::user::PressKey(VK_F2);   // both hooks hear both, the window gets the key
  EXPECT_EQ(g_keysAtWindow, std::vector<WPARAM>{VK_F2});
  ASSERT_EQ(g_outer.size(), 4u);
  EXPECT_EQ(g_outer[0].code, HC_ACTION);
  EXPECT_EQ(g_outer[0].key, WPARAM(VK_F1));
  EXPECT_EQ(g_outer[0].flags & 0xA0000000, 0);
  ASSERT_EQ(g_inner.size(), 3u);
  EXPECT_EQ(g_inner[0].key, WPARAM(VK_F1));
  EXPECT_NE(g_inner[0].flags & 0x80000000, 0) << "the release";

  // Unhooked, the window hears F1 again; a second unhook of the same handle fails.
  EXPECT_TRUE(UnhookWindowsHookEx(g_outerHook));
  EXPECT_FALSE(UnhookWindowsHookEx(g_outerHook));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HOOK_HANDLE));
  EXPECT_TRUE(UnhookWindowsHookEx(inner));
  g_inner.clear();
  qz::user::PressKey(VK_F1);
  EXPECT_TRUE(g_inner.empty());
  EXPECT_EQ(g_keysAtWindow, (std::vector<WPARAM>{VK_F2, VK_F1}));
  DestroyWindow(w);
}

TEST(HookTest, KeyboardStateTabbedExtentAndTheScreen) {
  qz::user::InjectKey(VK_SHIFT, true);
  BYTE keys[256] = {};
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_NE(keys[VK_SHIFT] & 0x80, 0);
  EXPECT_EQ(keys[VK_CONTROL] & 0x80, 0);
  qz::user::InjectKey(VK_SHIFT, false);
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0);
  EXPECT_FALSE(GetKeyboardState(nullptr));

  HDC dc = CreateCompatibleDC(nullptr);
  SIZE a{}, b{};
  GetTextExtentPoint32W(dc, u"ab", 2, &a);
  GetTextExtentPoint32W(dc, u"c", 1, &b);
  const INT stop = 100;
  const DWORD plain = GetTabbedTextExtentW(dc, u"ab", 2, 1, &stop);
  EXPECT_EQ(LOWORD(plain), a.cx);
  const DWORD tabbed = GetTabbedTextExtentW(dc, u"ab\tc", 4, 1, &stop);
  EXPECT_EQ(LOWORD(tabbed), 100 + b.cx);
  EXPECT_GT(HIWORD(tabbed), 0);
  const INT stops[2] = {30, 150};
  EXPECT_EQ(LOWORD(GetTabbedTextExtentW(dc, u"\t\tc", -1, 2, stops)), 150 + b.cx);
  DeleteDC(dc);
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);

  // The screen's DC has the screen's size.
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  ReleaseDC(nullptr, screen);
}

}  // namespace
