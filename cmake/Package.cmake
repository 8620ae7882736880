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
# - For consumers, cmake --install also gives the CMake package matsuite
#   (lib/cmake/matsuite: find_package(matsuite), the imported targets
#   matsuite::mx, matsuite::mat carrying matsuite::mx, and matsuite::mex) and
#   the pkg-config modules matsuite (-lmat -lmx) and matsuite-mex (-lmex -lmx)
#   in lib/pkgconfig, both relative to where they are installed. On Windows
#   the headers declare the functions dllimport to consumers; the libraries'
#   own builds set MATSUITE_BUILDING_MX, _MAT or _MEX for dllexport.
# - CPack (matsuite_package(), at the end of CMakeLists.txt): cpack makes a
#   ZIP of the install tree on Windows, cpack -G DEB a .deb on Linux.
set(MATSUITE_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/matsuite_version.h.in
               ${MATSUITE_GENERATED_INCLUDE}/matsuite_version.h @ONLY)
install(FILES ${MATSUITE_GENERATED_INCLUDE}/matsuite_version.h DESTINATION include)

add_library(matsuite_version INTERFACE)
target_include_directories(matsuite_version INTERFACE $<BUILD_INTERFACE:${MATSUITE_GENERATED_INCLUDE}>)

# matsuite_api_library(TARGET MACRO) : a library of the C API: its SONAME and
# file version, MACRO (MATSUITE_BUILDING_MX, ...) for its own sources, its
# headers' include folders for consumers, and its installation as part of the
# CMake package.
function(matsuite_api_library target macro)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
  target_compile_definitions(${target} PRIVATE ${macro})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${MATSUITE_GENERATED_INCLUDE}>
                             $<INSTALL_INTERFACE:include>)
  install(TARGETS ${target} EXPORT matsuite-targets
          LIBRARY DESTINATION lib RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
endfunction()

# The CMake package, the pkg-config modules and CPack's settings; called once
# every target is defined.
function(matsuite_package)
  set(cmake_dir lib/cmake/matsuite)
  install(EXPORT matsuite-targets NAMESPACE matsuite:: DESTINATION ${cmake_dir}
          FILE matsuite-targets.cmake)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/matsuite-config-version.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/matsuite-config.cmake
                ${CMAKE_BINARY_DIR}/package/matsuite-config-version.cmake
          DESTINATION ${cmake_dir})
  foreach(module matsuite matsuite-mex)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/package/${module}.pc.in
                   ${CMAKE_BINARY_DIR}/package/${module}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/package/${module}.pc DESTINATION lib/pkgconfig)
  endforeach()
  matsuite_cpack()
endfunction()

# The packages of the install tree (cpack in the build folder):
# - Windows: cpack makes matsuite-VERSION-win32.zip, the install tree in one
#   top folder. The programs, the layer's DLLs and the runtime DLLs share
#   bin/, where Windows looks first for what a program needs, and a gateway
#   that mexrun loads from mex/ finds them there too (the folder of the
#   program that loads it); mex/ also holds the runtime DLLs, for other hosts.
# - Linux: cpack (or cpack -G DEB) makes matsuite_VERSION_ARCH.deb, the
#   install tree under /usr (/usr/bin, /usr/lib, /usr/include, the gateways in
#   /usr/mex and /usr/octave, as mexrun finds them beside its bin folder),
#   its Depends worked out by dpkg-shlibdeps (dpkg-dev) from what the ELF files
#   link, its shared libraries registered with ldconfig's trigger.
function(matsuite_cpack)
  set(CPACK_PACKAGE_NAME matsuite)
  set(CPACK_PACKAGE_VENDOR matsuite)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools and C libraries for MATLAB MAT files")
  set(CPACK_PACKAGE_DESCRIPTION
      "framemat (frame data files to MAT files), matprobe, skelmor, the host mexrun and its\n"
      "gateways, and the C libraries libmat (MAT files: Level 4, Level 5, v7.3) and libmx\n"
      "(MATLAB arrays) with their headers, CMake package and pkg-config modules.")
  string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_PACKAGE_CONTACT "matsuite developers <matsuite@example.org>")
  set(CPACK_STRIP_FILES OFF)
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION science)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  endif()
  include(CPack)
endfunction()
