// The window a thread's message boxes and dialogs belong with.
#include <gtest/gtest.h>
#include <windows.h>

#include "mdlib/LibraryServices.h"

namespace {

HWND Popup(DWORD style, HWND owner = nullptr) {
  return CreateWindowExW(0, u"Static", u"", WS_POPUP | style, 0, 0, 100, 100, owner, nullptr, nullptr, nullptr);
}

TEST(ThreadOwnerWindow, TheThreadsLastVisibleWindowOrNone) {
  BOOL own = TRUE;
  EXPECT_EQ(GetThreadOwnerWindow(&own), nullptr) << "no window at all";
  EXPECT_FALSE(own);
  HWND first = Popup(WS_VISIBLE), hidden = Popup(0), second = Popup(WS_VISIBLE);
  // Enumerated from the top: the last visible one is the lowest, the hidden one never.
  EXPECT_EQ(GetThreadOwnerWindow(&own), first);
  EXPECT_TRUE(own);
  // Its active popup stands for it.
  HWND popup = Popup(WS_VISIBLE, first);
  SetActiveWindow(popup);
  EXPECT_EQ(GetThreadOwnerWindow(&own), popup);
  EXPECT_TRUE(own);
  for (HWND w : {popup, second, hidden, first}) DestroyWindow(w);
  EXPECT_EQ(GetThreadOwnerWindow(nullptr), nullptr);
}

}  // namespace
