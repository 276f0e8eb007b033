# Helpers shared by every folder of the build.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

find_program(QZ_LLVM_RC NAMES llvm-rc-14 llvm-rc REQUIRED)

# qz_soname(OUT FILE FALLBACK): the run-time name (soname) of a library the build opens
# by name on first use instead of linking, read from the library FILE with objdump;
# FALLBACK when there is no file or no objdump.
function(qz_soname out file fallback)
  set(name ${fallback})
  if(NOT "${file}" STREQUAL "" AND CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers ERROR_QUIET)
    if(headers MATCHES "SONAME +([^ \n]+)")
      set(name ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# qz_add_resources(target FILE.rc ... [FILE.ps ...]): compiles the module's resource
# scripts with llvm-rc and turns them into its one resource table (tools/restable.py).
# PostScript texts in the list are framed for the scripts, which name them as .pst;
# their comments and indentation are stripped (tools/psstrip.py), except in texts
# whose source-file property QZ_PS_FORMAT is set (printf formats, which go whole).
# Call it once per module, with every script and text.
function(qz_add_resources target)
  set(args "")
  set(inputs "")
  foreach(file ${ARGN})
    get_filename_component(abs ${file} ABSOLUTE)
    if(abs MATCHES "\\.ps$")
      get_source_file_property(format ${abs} QZ_PS_FORMAT)
      if(format)
        list(APPEND args --text ${abs})
      else()
        list(APPEND args --strip-text ${abs})
      endif()
    else()
      list(APPEND args ${abs})
    endif()
    list(APPEND inputs ${abs})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(dep ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.d)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/restable.py --rc ${QZ_LLVM_RC} ${args} -o ${out} --depfile ${dep}
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/tools/restable.py ${CMAKE_SOURCE_DIR}/tools/psstrip.py
            ${CMAKE_SOURCE_DIR}/tools/rcinclude/qzres.h
    DEPFILE ${dep}
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# qz_add_program_resources(target FILE.rc ...): a program's own resource table (its
# version block, as a module carries one). The platform finds it among the program's
# dynamic symbols, so that one symbol is exported: the table's exported name, an alias
# of the program's own hidden table, which the modules it loads never bind to.
function(qz_add_program_resources target)
  qz_add_resources(${target} ${ARGN})
  target_link_options(${target} PRIVATE "LINKER:--export-dynamic-symbol=QzModuleResources")
endfunction()

# qz_version_block(OUT FILE "NAME.DLL" DESCRIPTION "..." [VERSION a.b.c.d] [PROGRAM]): writes
# the version block of a module (a program with PROGRAM) to a resource script and names
# it in OUT. The version is the build's (QZ_BUILD_VERSION) unless another is given.
function(qz_version_block out)
  cmake_parse_arguments(V "PROGRAM" "FILE;DESCRIPTION;VERSION" "" ${ARGN})
  if(NOT V_VERSION)
    set(V_VERSION ${QZ_BUILD_VERSION})
  endif()
  set(QZ_VB_FILE ${V_FILE})
  set(QZ_VB_DESCRIPTION ${V_DESCRIPTION})
  set(QZ_VB_VERSION ${V_VERSION})
  string(REPLACE "." "," QZ_VB_COMMAS ${V_VERSION})
  if(V_PROGRAM)
    set(QZ_VB_TYPE VFT_APP)
  else()
    set(QZ_VB_TYPE VFT_DLL)
  endif()
  string(REPLACE "." "_" stem ${V_FILE})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${stem}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${script} @ONLY)
  set(${out} ${script} PARENT_SCOPE)
endfunction()

# qz_add_module(NAME SOURCES ... [LIBS ...] [RESOURCES file.rc file.ps ...] [OUTPUT_DIR dir]
#               [DESCRIPTION "..." [VERSION a.b.c.d]])
# One deliverable: a shared object named exactly NAME.so in the output folder. With a
# DESCRIPTION the module carries its version block (qz_version_block, file NAME.DLL).
function(qz_add_module name)
  cmake_parse_arguments(M "" "OUTPUT_DIR;DESCRIPTION;VERSION" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(M_DESCRIPTION)
    set(version_args FILE ${name}.DLL DESCRIPTION ${M_DESCRIPTION})
    if(M_VERSION)
      list(APPEND version_args VERSION ${M_VERSION})
    endif()
    qz_version_block(block ${version_args})
    list(APPEND M_RESOURCES ${block})
  endif()
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR ${QZ_OUTPUT_DIR})
    set_property(GLOBAL APPEND PROPERTY QZ_DELIVERABLES ${name})
  endif()
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so"
                                           LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIR})
  target_link_libraries(${name} PRIVATE qzplatform ${M_LIBS})
  if(NOT QZ_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  target_link_options(${name} PRIVATE -Wl,-z,noseparate-code -Wl,-z,pack-relative-relocs -Wl,-Bsymbolic-functions
                                       -Wl,-O1)
  if(M_RESOURCES)
    qz_add_resources(${name} ${M_RESOURCES})
  endif()
endfunction()

# qz_add_test(NAME SOURCES ... [LIBS ...] [DEPENDS targets...] [LABELS labels...]
#             [ALONE "Suite.Test=what it needs" ...])
# A GoogleTest program registered with CTest; it finds the built modules through
# QZ_MODULE_PATH, which CTest sets, and the program itself when it is run by hand. A
# test named in ALONE skips where the machine or the user running the tests cannot
# give it what it needs: it is a CTest test of its own, named
# "NAME.Suite.Test [what it needs]", that CTest reports as skipped when it skips; the
# program's other tests make the test NAME.
# GCC 12's optimiser warns of overlapping or out-of-bounds copies inside the standard
# library's own string and vector code once the tests' fixed texts are inlined into it
# (-Wrestrict, -Warray-bounds, -Wstringop-overread): false reports that only a release build with the tests
# shows. The shipped code keeps every warning.
set(QZ_TEST_WARNING_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QZ_TEST_WARNING_OPTIONS -Wno-restrict -Wno-array-bounds -Wno-stringop-overread)
endif()

# What every test runs with: where the modules are, the source tree, and LeakSanitizer's
# options. GCC 12's LeakSanitizer can crash at exit ("Tracer caught signal 11") while it
# scans the dynamic TLS of driver modules that jobs load and free again and again;
# thread storage is left out of its roots (use_tls=0), which can only report more leaks.
# The thread storage it then finds unreachable is among its own standing suppressions;
# their table is not printed (print_suppressions=0), as it would add lines to the one
# line a program's refusal is.
set(QZ_TEST_ENVIRONMENT "QZ_MODULE_PATH=${QZ_OUTPUT_DIR}:${QZ_TESTMOD_DIR};QZ_OUTPUT_DIR=${QZ_OUTPUT_DIR};QZ_TESTMOD_DIR=${QZ_TESTMOD_DIR};QZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan-suppressions.txt:use_tls=0:print_suppressions=0")
# Every test program carries the same values (platform/testsupport/TestEnvironment.cpp)
# and sets each one that is unset when it starts, so that a program run by hand from a
# shell finds what CTest gives it. QZ_TEST_ENVIRONMENT_NAMES names the variables.
set(qz_table "")
set(QZ_TEST_ENVIRONMENT_NAMES "")
foreach(entry IN LISTS QZ_TEST_ENVIRONMENT)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} variable)
  list(APPEND QZ_TEST_ENVIRONMENT_NAMES ${variable})
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 value)
  string(APPEND qz_table "    {\"${variable}\", R\"qz(${value})qz\"},\n")
endforeach()
set(QZ_TEST_ENVIRONMENT_DIR ${CMAKE_BINARY_DIR}/testsupport)
file(GENERATE OUTPUT ${QZ_TEST_ENVIRONMENT_DIR}/TestEnvironment.inc CONTENT "${qz_table}")

# qz_add_program_test(NAME PROGRAM [ARGUMENT...]): a CTest test that runs the program
# target PROGRAM with the arguments. Every test program is started through
# QZ_TEST_PROGRAM (tools/test-program.sh), which CTest always finds: `ctest -N` lists
# the tests in a line each whichever programs are built, and a test whose program is
# not built fails naming the target that builds it.
set(QZ_TEST_PROGRAM sh ${CMAKE_SOURCE_DIR}/tools/test-program.sh ${CMAKE_BINARY_DIR})
function(qz_add_program_test name program)
  add_test(NAME ${name} COMMAND ${QZ_TEST_PROGRAM} $<TARGET_FILE:${program}> ${ARGN})
endfunction()

# Test programs are linked with lld where the compiler can use it: a test program's link
# (with the sanitizers and debug information) takes about half the processor time with
# it that GNU ld takes, and there are some two hundred of them. The shipped modules and
# programs keep the system's linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QZ_TEST_LINKER_LLD)

# A test program's time limit: it catches a program that hangs, not a slow one. The
# programs of end-to-end jobs (each job installs, prints and renders through
# Ghostscript) run for eight to nine minutes beside seven others on eight cores.
set(QZ_TEST_TIMEOUT 1500)

function(qz_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS;LABELS;ALONE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(QZ_TEST_LINKER_LLD)
    target_link_options(${name} PRIVATE -fuse-ld=lld)
  endif()
  target_link_libraries(${name} PRIVATE qztestenvironment qztestsupport qzsetuptools qzplatform GTest::gtest
                                        GTest::gtest_main ${T_LIBS})
  # GoogleTest's assertions end in an if-else of their own: `if (c) EXPECT_EQ(...)`
  # is not ambiguous, whatever the compiler suggests.
  target_compile_options(${name} PRIVATE -Wno-dangling-else ${QZ_TEST_WARNING_OPTIONS} ${QZ_TEST_OPTIMIZE_OPTIONS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(tests ${name})
  set(apart "")
  foreach(entry IN LISTS T_ALONE)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} test)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 need)
    set(alone "${name}.${test} [${need}]")
    qz_add_program_test("${alone}" ${name} --gtest_filter=${test})
    # The program runs this one test: "[  SKIPPED ] 1 test" is its summary only when it skipped.
    # A name that no longer names a test runs nothing: that fails, it does not pass.
    set_tests_properties("${alone}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test,"
                                               FAIL_REGULAR_EXPRESSION "Running 0 tests from")
    list(APPEND tests "${alone}")
    list(APPEND apart ${test})
  endforeach()
  if(apart)
    list(JOIN apart ":" apart)
    qz_add_program_test(${name} ${name} --gtest_filter=-${apart})
  else()
    qz_add_program_test(${name} ${name})
  endif()
  # Every other test of the program runs: one that skips fails the program, so that no
  # test passes unseen. A tool that tools/setup.sh installs is not a reason to skip
  # (tests fail naming it, SetUpTools.h); a machine or a user that cannot give a test
  # what it needs is, and that test is named in ALONE.
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
  set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${QZ_TEST_ENVIRONMENT}" TIMEOUT ${QZ_TEST_TIMEOUT})
endfunction()

# qz_add_test_again(NAME PROGRAM ENVIRONMENT VAR=VALUE...): a test program of
# qz_add_test run once more with variables of its own, under the same rule: a test
# that skips fails the run.
function(qz_add_test_again name program)
  cmake_parse_arguments(T "" "" "ENVIRONMENT" ${ARGN})
  qz_add_program_test(${name} ${program})
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                                          ENVIRONMENT "${T_ENVIRONMENT};${QZ_TEST_ENVIRONMENT}" TIMEOUT ${QZ_TEST_TIMEOUT})
endfunction()

# qz_add_test_module(NAME SOURCES ...): a small module that tests load at run time.
function(qz_add_test_module name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;RESOURCES" ${ARGN})
  qz_add_module(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} OUTPUT_DIR ${QZ_TESTMOD_DIR} RESOURCES ${T_RESOURCES})
  target_compile_options(${name} PRIVATE ${QZ_TEST_WARNING_OPTIONS})
endfunction()

# qz_add_placeholder(NAME "Module: ..." ORDINAL [RESOURCES scripts...]): a deliverable
# whose code is still to come; it exports only ModuleInfo (ORDINAL 0: by name only;
# NONE: no exports), and may already carry its resources.
function(qz_add_placeholder name moduleLine ordinal)
  cmake_parse_arguments(P "" "" "RESOURCES" ${ARGN})
  qz_add_module(${name} SOURCES ${CMAKE_SOURCE_DIR}/common/Placeholder.cpp LIBS qzcommon RESOURCES ${P_RESOURCES})
  if(ordinal STREQUAL "NONE")
    target_compile_definitions(${name} PRIVATE QZ_NO_EXPORTS)
  else()
    target_compile_definitions(${name} PRIVATE "QZ_MODULE_LINE=\"${moduleLine}\"" QZ_MODULE_ORDINAL=${ordinal})
  endif()
  set_property(GLOBAL APPEND PROPERTY QZ_PLACEHOLDERS ${name})
endfunction()
