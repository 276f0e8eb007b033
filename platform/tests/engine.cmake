qz_add_test_module(QzEngineProbe SOURCES modules/EngineProbe.cpp RESOURCES modules/EngineProbe.rc)

qz_add_test(platform_engine_test
  SOURCES EnginePathsTest.cpp EngineObjectsTest.cpp EngineServicesTest.cpp
  DEPENDS QzEngineProbe)

# Fonts read from the distribution's DejaVu files, checked against FreeType's own
# rendering and against the tables as fontTools reads them.
qz_add_test(platform_engine_fonts_test SOURCES EngineFontsTest.cpp LIBS Freetype::Freetype)
