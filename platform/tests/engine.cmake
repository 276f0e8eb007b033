qz_add_test_module(QzEngineProbe SOURCES modules/EngineProbe.cpp RESOURCES modules/EngineProbe.rc)

qz_add_test(platform_engine_test
  SOURCES EnginePathsTest.cpp EngineObjectsTest.cpp EngineServicesTest.cpp
  DEPENDS QzEngineProbe)

# Fonts read from the distribution's DejaVu files, checked against FreeType's own
# rendering and against the tables as fontTools reads them.
qz_add_test(platform_engine_fonts_test SOURCES EngineFontsTest.cpp LIBS Freetype::Freetype)

# Finding faces through fontconfig and the answers kept of it, each question asked by a
# process of its own with the environment the test gives it.
add_executable(platform_font_probe FontconfigProbe.cpp)
target_link_libraries(platform_font_probe PRIVATE qzplatform ${CMAKE_DL_LIBS})
get_property(QZ_FONTCONFIG_SONAME GLOBAL PROPERTY QZ_FONTCONFIG_SONAME)
target_compile_definitions(platform_font_probe PRIVATE "QZ_FONTCONFIG_LIBRARY=\"${QZ_FONTCONFIG_SONAME}\"")
add_dependencies(platform_engine_fonts_test platform_font_probe)
target_compile_definitions(platform_engine_fonts_test PRIVATE "QZ_FONT_PROBE=\"$<TARGET_FILE:platform_font_probe>\"")
