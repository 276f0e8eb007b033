qz_add_test_module(QzEngineProbe SOURCES modules/EngineProbe.cpp RESOURCES modules/EngineProbe.rc)

qz_add_test(platform_engine_test
  SOURCES EnginePathsTest.cpp EngineObjectsTest.cpp EngineServicesTest.cpp
  DEPENDS QzEngineProbe)
