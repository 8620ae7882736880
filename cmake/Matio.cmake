# matio (libmatio-dev), an independent MAT reader and writer that some tests
# and benchmarks compare against through small C programs of their own.
#
#   add_matio_program(NAME SOURCE file.c DESTINATION dir)
#
# builds NAME from SOURCE against matio into DESTINATION when pkg-config finds
# matio, and does nothing otherwise (the tests that run it say so and skip).
find_package(PkgConfig QUIET)
set(MATSUITE_MATIO_FOUND OFF)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(MATSUITE_MATIO QUIET IMPORTED_TARGET matio)
endif()

function(add_matio_program name)
  cmake_parse_arguments(P "" "SOURCE;DESTINATION" "" ${ARGN})
  if(NOT MATSUITE_MATIO_FOUND)
    return()
  endif()
  add_executable(${name} ${P_SOURCE})
  target_link_libraries(${name} PRIVATE PkgConfig::MATSUITE_MATIO)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${P_DESTINATION})
endfunction()
