# libFuzzer targets, built with clang when it is present (the rest of the build
# may use GCC), each registered as a bounded CTest run over its seed folder.
#
#   add_fuzz_target(NAME SOURCES a.cpp ... [INCLUDES dirs...] [LINK flags...]
#                   SEEDS seed-dir [SECONDS n] [LEAK_SUPPRESSIONS file]
#                   LABELS subsystem...)
#
# SOURCES holds the fuzz driver (LLVMFuzzerTestOneInput) and every source it
# needs (library sources included): each is compiled by clang++ with
# -fsanitize=fuzzer,address,undefined, and rebuilt when it or a header it
# includes changes. The test copies the seeds to a scratch corpus and runs for
# SECONDS (default 20) seconds; it is labelled fuzz and LABELS (the subsystem).
# LEAK_SUPPRESSIONS names a LeakSanitizer suppression file for the run.
find_program(CLANGXX NAMES clang++ clang++-14)
set(FUZZ_ENABLED OFF)
if(MATSUITE_FUZZ AND CLANGXX)
  set(FUZZ_ENABLED ON)
endif()
message(STATUS "Fuzz targets: ${FUZZ_ENABLED}")

function(add_fuzz_target name)
  if(NOT FUZZ_ENABLED)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS;SECONDS;LEAK_SUPPRESSIONS" "SOURCES;INCLUDES;LINK;LABELS" ${ARGN})
  set(labels fuzz ${F_LABELS})
  matsuite_check_labels(${name} ${labels})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(objdir ${CMAKE_BINARY_DIR}/fuzz/${name}.objects)
  set(flags -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  foreach(d ${F_INCLUDES})
    list(APPEND flags "-I${d}")
  endforeach()
  # One object per source, each with the depfile clang writes of the headers
  # it read, so that a changed header rebuilds the objects that include it.
  set(objects "")
  foreach(src ${F_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REGEX REPLACE "[/.]" "_" stem "${rel}")
    set(obj ${objdir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${CLANGXX} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for fuzz target ${name}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CLANGXX} ${flags} ${objects} ${F_LINK} -o ${out}
    DEPENDS ${objects}
    COMMENT "Linking fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  if(MATSUITE_TESTS)
    add_test(NAME ${name}
      COMMAND sh -c "rm -rf corpus-${name} && mkdir corpus-${name} && cp -r ${F_SEEDS}/. corpus-${name}/ && ${out} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus-${name}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${F_SECONDS}0)
    if(F_LEAK_SUPPRESSIONS)
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${F_LEAK_SUPPRESSIONS}:print_suppressions=0")
    endif()
  endif()
endfunction()
