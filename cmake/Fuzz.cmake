# libFuzzer targets, built in the fuzz preset: clang, with MATSUITE_SANITIZE=fuzz
# compiling every library of the tree once with
# -fsanitize=fuzzer-no-link,address,undefined (coverage for the fuzzer, the
# sanitizers' checks), and each target linked with -fsanitize=fuzzer against
# those libraries. Each target is registered as a bounded CTest run over its
# seed folder. In any other build add_fuzz_target does nothing.
#
#   add_fuzz_target(NAME SOURCES driver.cpp ... [LIBS targets...] [INCLUDES dirs...]
#                   SEEDS seed-dir... [SECONDS n] [REPLAY] [LEAK_SUPPRESSIONS file]
#                   LABELS subsystem...)
#
# SOURCES holds the fuzz driver (LLVMFuzzerTestOneInput) and any sources of
# the program it drives that are in no library; LIBS the libraries (CMake
# targets) it links; INCLUDES any folders of its own headers. The test copies the seeds (every
# file of each seed folder) to a scratch corpus and runs for SECONDS (default 20) seconds;
# with REPLAY it runs each input of the corpus once instead (-runs=0), for a
# target whose open-ended run finds faults that are not ours to mend (see
# TESTING.md). It is labelled fuzz and LABELS (the subsystem).
# LEAK_SUPPRESSIONS names a LeakSanitizer suppression file for the run.
set(FUZZ_ENABLED OFF)
if(MATSUITE_FUZZ AND MATSUITE_SANITIZE STREQUAL "fuzz")
  set(FUZZ_ENABLED ON)
endif()
message(STATUS "Fuzz targets: ${FUZZ_ENABLED}")
# matsuite_fuzz builds every fuzz target (the fuzz build preset's target).
if(FUZZ_ENABLED)
  add_custom_target(matsuite_fuzz)
endif()

function(add_fuzz_target name)
  if(NOT FUZZ_ENABLED)
    return()
  endif()
  cmake_parse_arguments(F "REPLAY" "SECONDS;LEAK_SUPPRESSIONS" "SOURCES;LIBS;INCLUDES;LABELS;SEEDS"
                        ${ARGN})
  set(labels fuzz ${F_LABELS})
  matsuite_check_labels(${name} ${labels})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(matsuite_fuzz ${name})
  if(MATSUITE_TESTS)
    set(corpus corpus-${name})
    if(F_REPLAY)
      set(run -runs=0)
    else()
      set(run -max_total_time=${F_SECONDS})
    endif()
    add_test(NAME ${name}
      COMMAND sh -c "rm -rf ${corpus} && mkdir ${corpus} && for seeds in \"$@\"; do cp -r \"$seeds\"/. ${corpus}/ || exit 1; done && exec \"$0\" ${run} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${corpus}"
              $<TARGET_FILE:${name}> ${F_SEEDS}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${F_SECONDS}0)
    if(F_LEAK_SUPPRESSIONS)
      set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${F_LEAK_SUPPRESSIONS}:print_suppressions=0")
    endif()
  endif()
endfunction()
