# Gateways: NAME.mexa64 (NAME.mexw32 on Windows) for mexrun (against our
# libmx/libmex) in build/mex, and, when GNU Octave's mkoctfile is present,
# NAME.mex for Octave in build/octave, from the same sources. A gateway exports
# mexFunction alone.
#
#   add_mex_gateway(NAME SOURCES a.cpp ... [WITH_MAT] [LIBS extra...])
#
# WITH_MAT compiles libmat's sources into the Octave module (Octave supplies the
# mx* functions; libmat uses only those). The Octave module also gets our cutting
# mxGetString, which -Bsymbolic makes the module's own calls bind to, and its
# messages in UTF-8, Octave's encoding (matlab/octave/messages.cpp).
if(WIN32)
  set(MATSUITE_MEX_SUFFIX mexw32)
else()
  set(MATSUITE_MEX_SUFFIX mexa64)
endif()

option(MATSUITE_OCTAVE "Build the Octave (.mex) gateways when mkoctfile is present" ON)
find_program(MKOCTFILE mkoctfile)
set(OCTAVE_FOUND OFF)
if(MATSUITE_OCTAVE AND MKOCTFILE)
  execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _oct_rc)
  if(_oct_rc EQUAL 0 AND EXISTS "${OCTAVE_INCLUDE_DIR}/mex.h")
    set(OCTAVE_FOUND ON)
    find_program(OCTAVE_CLI octave-cli)
  endif()
endif()
message(STATUS "Octave gateways: ${OCTAVE_FOUND}")
set(MATSUITE_OCTAVE_GATEWAY_MAP ${CMAKE_BINARY_DIR}/octave-gateway.map)
if(OCTAVE_FOUND)
  file(WRITE ${MATSUITE_OCTAVE_GATEWAY_MAP} "{\n  global:\n    mexFunction;\n  local:\n    *;\n};\n")
endif()

# use_octave_host(TARGET [INCLUDES dirs...]) : compiles TARGET's sources for
# Octave as the host: our matrix.h shim before Octave's headers, then our own
# public headers and any further INCLUDES, with MATSUITE_OCTAVE_HOST set.
function(use_octave_host target)
  cmake_parse_arguments(H "" "" "INCLUDES" ${ARGN})
  target_include_directories(${target} BEFORE PRIVATE
    ${CMAKE_SOURCE_DIR}/matlab/octave/include ${OCTAVE_INCLUDE_DIR}/.. ${OCTAVE_INCLUDE_DIR}
    ${CMAKE_SOURCE_DIR}/matlab/include ${H_INCLUDES})
  target_compile_definitions(${target} PRIVATE MATSUITE_OCTAVE_HOST=1)
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

function(add_mex_gateway name)
  cmake_parse_arguments(G "WITH_MAT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_gateway MODULE ${G_SOURCES})
  set_target_properties(${name}_gateway PROPERTIES
    PREFIX "" SUFFIX ".${MATSUITE_MEX_SUFFIX}" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mex
    INSTALL_RPATH "$ORIGIN/../lib")
  target_link_libraries(${name}_gateway PRIVATE mex mx ${G_LIBS})
  if(G_WITH_MAT)
    target_link_libraries(${name}_gateway PRIVATE mat)
  endif()
  use_gbk_messages(${name}_gateway)
  install(TARGETS ${name}_gateway LIBRARY DESTINATION mex)

  if(OCTAVE_FOUND)
    add_library(${name}_octave MODULE ${G_SOURCES} ${CMAKE_SOURCE_DIR}/matlab/octave/mxgetstring.cpp
                ${CMAKE_SOURCE_DIR}/matlab/octave/messages.cpp)
    # The gateway's messages reach Octave in UTF-8 through matlab/octave/messages.cpp.
    target_compile_definitions(${name}_octave PRIVATE mexPrintf=matsuiteOctaveMexPrintf
                               mexErrMsgTxt=matsuiteOctaveMexErrMsgTxt
                               mexErrMsgIdAndTxt=matsuiteOctaveMexErrMsgIdAndTxt
                               mexWarnMsgTxt=matsuiteOctaveMexWarnMsgTxt)
    set_target_properties(${name}_octave PROPERTIES
      PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/octave)
    use_octave_host(${name}_octave)
    # Octave's mex.h gives mexFunction no visibility of its own: the module's
    # sources keep the default visibility and a version script exports
    # mexFunction alone.
    target_link_options(${name}_octave PRIVATE -pthread -Wl,-Bsymbolic
                        -Wl,--version-script=${MATSUITE_OCTAVE_GATEWAY_MAP})
    set_target_properties(${name}_octave PROPERTIES CXX_VISIBILITY_PRESET default
                          LINK_DEPENDS ${MATSUITE_OCTAVE_GATEWAY_MAP})
    target_link_libraries(${name}_octave PRIVATE ${G_LIBS} platform)
    if(G_WITH_MAT)
      target_link_libraries(${name}_octave PRIVATE mat_octave ZLIB::ZLIB matsuite_hdf5)
    endif()
    use_gbk_messages(${name}_octave)
    install(TARGETS ${name}_octave LIBRARY DESTINATION octave)
  endif()
endfunction()
