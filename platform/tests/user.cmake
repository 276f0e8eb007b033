qz_add_test(platform_user_test
  SOURCES WindowTest.cpp PaintTest.cpp DialogTest.cpp CommonControlsTest.cpp PropertySheetTest.cpp
          MenuTest.cpp)
