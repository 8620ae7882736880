# What consumers of the libraries and users of the packages get from the one
# version of CMakeLists.txt's project():
#
# - matsuite_version.h (generated into build/include, installed with the
#   public headers): MATSUITE_VERSION_STRING and the numbers. Every target
#   that links mx, mat or mex sees it (#include <matsuite_version.h>); so do
#   the targets that link matsuite_version.
# - The shared libraries libmx, libmat and libmex are libNAME.so.VERSION with
#   the SONAME libNAME.so.MAJOR (libNAME.so links to it). The major number
#   changes when a function is removed or changes its contract. On Windows the
#   DLLs keep their names (libNAME.dll) and carry the version in their headers.
#   The gateways and the utility libraries keep their names: hosts load them
#   by name.
set(MATSUITE_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/matsuite_version.h.in
               ${MATSUITE_GENERATED_INCLUDE}/matsuite_version.h @ONLY)
install(FILES ${MATSUITE_GENERATED_INCLUDE}/matsuite_version.h DESTINATION include)

add_library(matsuite_version INTERFACE)
target_include_directories(matsuite_version INTERFACE $<BUILD_INTERFACE:${MATSUITE_GENERATED_INCLUDE}>)

# matsuite_versioned_library(TARGET) : the SONAME and file version of a
# library of the C API, and its headers' include folders for consumers.
function(matsuite_versioned_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${MATSUITE_GENERATED_INCLUDE}>
                             $<INSTALL_INTERFACE:include>)
endfunction()
