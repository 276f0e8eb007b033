qz_add_test(platform_user_test
  SOURCES WindowTest.cpp PaintTest.cpp DialogTest.cpp CommonControlsTest.cpp PropertySheetTest.cpp
          MenuTest.cpp FrameTest.cpp)

# Window hooks, the keyboard state, the tabbed text extent and the screen DC.
qz_add_test(platform_hook_test SOURCES HookTest.cpp)
