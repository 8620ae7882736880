# Test helpers. Every test sees where the build put things:
#   MATSUITE_BIN, MATSUITE_LIB, MATSUITE_MEX, MATSUITE_OCTAVE_MEX (empty without
#   Octave), MATSUITE_SOURCE, MATSUITE_PYTHON, OCTAVE_CLI, MATSUITE_SLOWIO
#   (the preloadable I/O aid, tests/lib/slowio.c), and what the tests run on:
#   MATSUITE_PLATFORM (linux or win32), MATSUITE_RUNNER (what starts a Windows
#   program: the build's Wine wrapper), MATSUITE_MEX_SUFFIX (mexa64 or mexw32).
set(MATSUITE_TEST_ENV
  "MATSUITE_BIN=${CMAKE_BINARY_DIR}/bin"
  "MATSUITE_SLOWIO=${CMAKE_BINARY_DIR}/tests/slowio.so"
  "MATSUITE_LIB=${CMAKE_BINARY_DIR}/lib"
  "MATSUITE_MEX=${CMAKE_BINARY_DIR}/mex"
  "MATSUITE_SOURCE=${CMAKE_SOURCE_DIR}"
  "MATSUITE_PYTHON=${MATSUITE_PYTHON}"
  "PYTHONDONTWRITEBYTECODE=1")
# Windows builds: the programs (NAME.exe) run through MATSUITE_RUNNER (Wine).
if(WIN32)
  list(APPEND MATSUITE_TEST_ENV "MATSUITE_PLATFORM=win32" "MATSUITE_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  list(APPEND MATSUITE_TEST_ENV "MATSUITE_PLATFORM=linux")
endif()
list(APPEND MATSUITE_TEST_ENV "MATSUITE_MEX_SUFFIX=${MATSUITE_MEX_SUFFIX}")
if(OCTAVE_FOUND)
  list(APPEND MATSUITE_TEST_ENV "MATSUITE_OCTAVE_MEX=${CMAKE_BINARY_DIR}/octave" "OCTAVE_CLI=${OCTAVE_CLI}")
endif()

# Every test carries labels: exactly one tier (unit, e2e, fuzz or exports)
# and the subsystem it tests (framemat, skelmor, inspectors, matsuite,
# corvatine, utility, libmx, libmat, libmex, platform, install, package), plus
# threads for the tests of threaded code that the tsan build runs and v73 for
# the tests of v7.3 (HDF5) files that the hdf5-1.14 build runs. ctest -L TIER
# or -L SUBSYSTEM selects them (TESTING.md).
set(MATSUITE_TEST_TIERS unit e2e fuzz exports)
set(MATSUITE_TEST_MARKS threads v73)

# matsuite_check_labels(NAME labels...) : stops the configuration when a test's
# labels do not name exactly one tier and at least one subsystem.
function(matsuite_check_labels name)
  set(tiers "")
  set(others "")
  foreach(label ${ARGN})
    if(label IN_LIST MATSUITE_TEST_TIERS)
      list(APPEND tiers ${label})
    elseif(NOT label IN_LIST MATSUITE_TEST_MARKS)
      list(APPEND others ${label})
    endif()
  endforeach()
  list(LENGTH tiers tierCount)
  if(NOT tierCount EQUAL 1 OR NOT others)
    message(FATAL_ERROR "Test ${name}: its LABELS (${ARGN}) must name one tier "
                        "(${MATSUITE_TEST_TIERS}) and its subsystem")
  endif()
endfunction()

# add_labelled_test(NAME LABELS labels... COMMAND ...) : add_test with its labels.
function(add_labelled_test name)
  cmake_parse_arguments(T "" "" "LABELS;COMMAND" ${ARGN})
  matsuite_check_labels(${name} ${T_LABELS})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# add_python_test(NAME script.py LABELS labels... [TIMEOUT s])
# Runs a unittest script with the suite's interpreter (Debian's, with scipy).
function(add_python_test name script)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS" ${ARGN})
  matsuite_check_labels(${name} ${T_LABELS})
  add_test(NAME ${name} COMMAND ${MATSUITE_PYTHON} ${script} -v
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A script whose every case was skipped exits with 77 (harness.main): CTest
  # reports it as skipped, with the reasons in its output.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${MATSUITE_TEST_ENV}" TIMEOUT ${T_TIMEOUT}
                       LABELS "${T_LABELS}" SKIP_RETURN_CODE 77)
endfunction()

# add_gtest(NAME SOURCES sources... LIBS libs... LABELS labels... [TIMEOUT s]) :
# one GoogleTest executable, its cases registered one by one (the cases read no
# environment of the suite's). Each case is ended after TIMEOUT seconds (300
# unless given, several times the slowest case under AddressSanitizer), so
# that a case that blocks fails instead of holding up the whole run.
#
# CMake 3.25's gtest_discover_tests hands its PROPERTIES on word by word, so a
# list value (several labels) cannot pass through it. Instead a CTest include
# file, read after the discovered cases, labels every case in the list that
# discovery leaves in NAME_TESTS.
function(add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  matsuite_check_labels(${name} ${T_LABELS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/lib)
  if(WIN32)
    # The program does not end while a thread of GoogleTest's is starting.
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/lib/thread_start_win32.cpp)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Cross-built tests are listed when ctest runs (under Wine), not by the build.
  set(mode "")
  if(CMAKE_CROSSCOMPILING)
    set(mode DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60 ${mode})
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\"\n"
       "                      TIMEOUT ${T_TIMEOUT})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
