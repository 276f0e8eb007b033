qz_add_test_module(QzRecordingDriver SOURCES modules/RecordingDriver.cpp)

qz_add_test(platform_gdi_test
  SOURCES GdiTest.cpp
  LIBS qzdriverfiles
  DEPENDS QzRecordingDriver)
