# The spooler area: printers, printer data, jobs, installing a printer.
qz_add_test_module(QzSpoolProbe SOURCES modules/SpoolProbe.cpp)

qz_add_test(platform_spooler_test
  SOURCES SpoolerTest.cpp SpoolerStoreTest.cpp SpoolerJobsTest.cpp
  LIBS qzdriverfiles
  DEPENDS QzSpoolProbe QzProbe QzFailing
  ALONE "Jobs.AnOutputPathLeadsWhereOpeningItWouldAndNoFurther=needs root"
        "Jobs.ThroughALinkOnlyAFileTheUserMayWriteIsReplaced=needs root")
