qz_add_test(platform_com_test SOURCES ComTest.cpp)
