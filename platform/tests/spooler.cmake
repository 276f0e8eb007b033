# The spooler area: printers, printer data, jobs, installing a printer.
qz_add_test_module(QzSpoolProbe SOURCES modules/SpoolProbe.cpp)

qz_add_test(platform_spooler_test
  SOURCES SpoolerTest.cpp SpoolerStoreTest.cpp SpoolerJobsTest.cpp
  LIBS qzdriverfiles
  DEPENDS QzSpoolProbe QzProbe QzFailing
  ALONE "Jobs.AnOutputPathLeadsWhereOpeningItWouldAndNoFurther=needs root"
        "Jobs.ThroughALinkOnlyAFileTheUserMayWriteIsReplaced=needs root")

# The program started from a shell, without the variables CTest gives every test: it
# finds the build's modules and test modules all the same and installs a printer.
set(qz_unset "")
foreach(variable IN LISTS QZ_TEST_ENVIRONMENT_NAMES)
  list(APPEND qz_unset -u ${variable})
endforeach()
add_test(NAME platform_spooler_test_by_hand
         COMMAND env ${qz_unset} ${QZ_TEST_PROGRAM} $<TARGET_FILE:platform_spooler_test>
                 --gtest_filter=SpoolerTest.InstallPlacesTheModulesWhereTheDriverDirectorySays:SpoolerTest.PrinterHandlesCrossModules)
set_tests_properties(platform_spooler_test_by_hand PROPERTIES
                     FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]|Running 0 tests from" TIMEOUT 600)
