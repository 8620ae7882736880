# Test helpers. Every test sees where the build put things:
#   MATSUITE_BIN, MATSUITE_LIB, MATSUITE_MEX, MATSUITE_OCTAVE_MEX (empty without
#   Octave), MATSUITE_SOURCE, MATSUITE_PYTHON, OCTAVE_CLI, and MATSUITE_SLOWIO
#   (the preloadable I/O aid, tests/lib/slowio.c).
set(MATSUITE_TEST_ENV
  "MATSUITE_BIN=${CMAKE_BINARY_DIR}/bin"
  "MATSUITE_SLOWIO=${CMAKE_BINARY_DIR}/tests/slowio.so"
  "MATSUITE_LIB=${CMAKE_BINARY_DIR}/lib"
  "MATSUITE_MEX=${CMAKE_BINARY_DIR}/mex"
  "MATSUITE_SOURCE=${CMAKE_SOURCE_DIR}"
  "MATSUITE_PYTHON=${MATSUITE_PYTHON}"
  "PYTHONDONTWRITEBYTECODE=1")
if(OCTAVE_FOUND)
  list(APPEND MATSUITE_TEST_ENV "MATSUITE_OCTAVE_MEX=${CMAKE_BINARY_DIR}/octave" "OCTAVE_CLI=${OCTAVE_CLI}")
endif()

# add_python_test(NAME script.py [LABELS l...] [TIMEOUT s])
# Runs a unittest script with the suite's interpreter (Debian's, with scipy).
function(add_python_test name script)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${MATSUITE_PYTHON} ${script} -v
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${MATSUITE_TEST_ENV}" TIMEOUT ${T_TIMEOUT}
                       LABELS "${T_LABELS}")
endfunction()

# add_gtest(NAME SOURCES sources... LIBS libs... [LABEL label]) : one GoogleTest
# executable, its cases registered one by one. (CMake 3.25 passes no list to
# the discovered tests' properties, hence one label; the cases read no
# environment of the suite's.)
function(add_gtest name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_LABEL)
    gtest_discover_tests(${name} PROPERTIES LABELS ${T_LABEL} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
