# HDF5's C library for the v7.3 MAT form: Debian's (libhdf5-dev, 1.10 on
# Debian 12), or an HDF5 chosen by MATSUITE_HDF5_PREFIX (an install prefix) or
# MATSUITE_HDF5_BUILD (one of scripts/hdf5.sh's builds of HDF5 1.14.5, by its
# flavour: mingw-i686 for the win32 preset, native for the hdf5-1.14 preset,
# fuzz for the fuzz targets). When HDF5 is found, libmat reads (and writes)
# v7.3 files through it; without it libmat is built with the v73/ folder's
# stand-in opener, which refuses such files. The Windows build has HDF5 only
# through MATSUITE_HDF5_PREFIX or MATSUITE_HDF5_BUILD. A shared HDF5 of a
# prefix is found there at run time (its library folder is in the run path).
#
#   MATSUITE_HDF5_FOUND          ON when v7.3 is built
#   MATSUITE_HDF5_VERSION        the version of the HDF5 used
#   matsuite_hdf5                an INTERFACE target with HDF5's include
#                                folders and libraries (empty without HDF5)
#   MATSUITE_HDF5_INCLUDE_DIRS   the same as plain lists
#   MATSUITE_HDF5_LINK
#   MATSUITE_HDF5_RPATH          the folder of a shared HDF5 of a prefix (empty for the
#                                system's), for the run path of a target that sets its own
#   MATSUITE_HDF5_DLLS           the Windows build's libhdf5.dll, copied beside the
#                                outputs (bin/ and mex/) and installed with them
#                                (the DLLs it needs are the runtime DLLs that
#                                cmake/Windows.cmake ships)
#   matsuite_mat_sources(VAR)    libmat's sources: the v73/ files that fit
option(MATSUITE_V73 "Read and write v7.3 (HDF5) MAT files when HDF5 is present" ON)
set(MATSUITE_HDF5_BUILD "" CACHE STRING
    "A build of scripts/hdf5.sh to use for HDF5 (mingw-i686, native or fuzz); empty: none")
set(MATSUITE_HDF5_PREFIX "" CACHE PATH "HDF5 install prefix to use (empty: the system's HDF5)")
set(MATSUITE_HDF5_FOUND OFF)
set(MATSUITE_HDF5_VERSION "")
set(MATSUITE_HDF5_INCLUDE_DIRS "")
set(MATSUITE_HDF5_LINK "")
set(MATSUITE_HDF5_DLLS "")
set(MATSUITE_HDF5_RPATH "")
add_library(matsuite_hdf5 INTERFACE)

# The prefix of the chosen build, as scripts/hdf5.sh names it.
set(_hdf5_root "${MATSUITE_HDF5_PREFIX}")
if(MATSUITE_V73 AND NOT _hdf5_root AND MATSUITE_HDF5_BUILD)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/hdf5.sh --where ${MATSUITE_HDF5_BUILD}
                  OUTPUT_VARIABLE _hdf5_root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _hdf5_where)
  if(NOT _hdf5_where EQUAL 0 OR NOT EXISTS "${_hdf5_root}/include/hdf5.h")
    message(FATAL_ERROR "HDF5 (${MATSUITE_HDF5_BUILD}) is not built yet: "
                        "scripts/hdf5.sh ${MATSUITE_HDF5_BUILD} builds it (a few minutes, once)")
  endif()
endif()

if(MATSUITE_V73 AND _hdf5_root)
  # the shared library where there is one (an import library on Windows)
  set(_hdf5_library "")
  foreach(name libhdf5.so libhdf5.dll.a libhdf5.a)
    if(NOT _hdf5_library AND EXISTS ${_hdf5_root}/lib/${name})
      set(_hdf5_library ${_hdf5_root}/lib/${name})
    endif()
  endforeach()
  if(NOT EXISTS "${_hdf5_root}/include/hdf5.h" OR NOT _hdf5_library)
    message(FATAL_ERROR "No HDF5 in ${_hdf5_root} (include/hdf5.h and lib/libhdf5.* expected)")
  endif()
  set(MATSUITE_HDF5_FOUND ON)
  set(MATSUITE_HDF5_INCLUDE_DIRS ${_hdf5_root}/include)
  set(MATSUITE_HDF5_LINK ${_hdf5_library})
  if(_hdf5_library MATCHES "/libhdf5\\.a$")
    # a static HDF5 brings what it was linked with
    list(APPEND MATSUITE_HDF5_LINK -lz -ldl -lm)
  endif()
  if(WIN32)
    file(GLOB MATSUITE_HDF5_DLLS ${_hdf5_root}/bin/libhdf5*.dll)
  elseif(_hdf5_library MATCHES "\\.so$")
    # found where it was built, from the build tree and from an install
    set(MATSUITE_HDF5_RPATH ${_hdf5_root}/lib)
    list(APPEND CMAKE_INSTALL_RPATH ${MATSUITE_HDF5_RPATH})
  endif()
elseif(MATSUITE_V73 AND NOT WIN32)
  # pkg-config gives the library alone; FindHDF5 (the fallback) also names
  # everything HDF5 itself was linked with.
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(MATSUITE_PC_HDF5 QUIET hdf5)
  endif()
  if(MATSUITE_PC_HDF5_FOUND)
    set(MATSUITE_HDF5_FOUND ON)
    set(MATSUITE_HDF5_INCLUDE_DIRS ${MATSUITE_PC_HDF5_INCLUDE_DIRS})
    find_library(MATSUITE_HDF5_LIBRARY NAMES ${MATSUITE_PC_HDF5_LIBRARIES}
                 HINTS ${MATSUITE_PC_HDF5_LIBRARY_DIRS} NO_DEFAULT_PATH)
    if(NOT MATSUITE_HDF5_LIBRARY)
      find_library(MATSUITE_HDF5_LIBRARY NAMES ${MATSUITE_PC_HDF5_LIBRARIES})
    endif()
    if(MATSUITE_HDF5_LIBRARY)
      set(MATSUITE_HDF5_LINK ${MATSUITE_HDF5_LIBRARY})
    else()
      set(MATSUITE_HDF5_FOUND OFF)
    endif()
  else()
    find_package(HDF5 QUIET COMPONENTS C)
    if(HDF5_FOUND)
      set(MATSUITE_HDF5_FOUND ON)
      set(MATSUITE_HDF5_INCLUDE_DIRS ${HDF5_C_INCLUDE_DIRS})
      set(MATSUITE_HDF5_LINK ${HDF5_C_LIBRARIES})
    endif()
  endif()
endif()
if(MATSUITE_HDF5_FOUND)
  # the version of the headers the build compiles with
  foreach(dir ${MATSUITE_HDF5_INCLUDE_DIRS})
    if(NOT MATSUITE_HDF5_VERSION AND EXISTS ${dir}/H5public.h)
      # (1.10 has no H5_VERS_STR; every version has the three numbers)
      set(_hdf5_parts "")
      foreach(part MAJOR MINOR RELEASE)
        file(STRINGS ${dir}/H5public.h _hdf5_line REGEX "^#define H5_VERS_${part}[ \t]")
        string(REGEX REPLACE "^#define H5_VERS_${part}[ \t]+([0-9]+).*" "\\1" _hdf5_number "${_hdf5_line}")
        list(APPEND _hdf5_parts ${_hdf5_number})
      endforeach()
      list(JOIN _hdf5_parts "." MATSUITE_HDF5_VERSION)
    endif()
  endforeach()
  if(MATSUITE_HDF5_DLLS)
    file(COPY ${MATSUITE_HDF5_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/bin)
    file(COPY ${MATSUITE_HDF5_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/mex)
    install(FILES ${MATSUITE_HDF5_DLLS} DESTINATION bin)
    install(FILES ${MATSUITE_HDF5_DLLS} DESTINATION mex)
  endif()
  target_include_directories(matsuite_hdf5 SYSTEM INTERFACE ${MATSUITE_HDF5_INCLUDE_DIRS})
  target_link_libraries(matsuite_hdf5 INTERFACE ${MATSUITE_HDF5_LINK})
  message(STATUS "v7.3 MAT files (HDF5): on, HDF5 ${MATSUITE_HDF5_VERSION} (${MATSUITE_HDF5_LINK})")
else()
  message(STATUS "v7.3 MAT files (HDF5): off, HDF5 not found or MATSUITE_V73 off; such files are refused")
endif()

# v73/without_hdf5.cpp is the stand-in for every other v73/ file.
function(matsuite_mat_sources out)
  set(dir ${CMAKE_SOURCE_DIR}/matlab/mat)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER all EXCLUDE REGEX "/tests/")
  # NAME_posix.cpp / NAME_win32.cpp: the one of the target system
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  if(MATSUITE_HDF5_FOUND)
    list(FILTER all EXCLUDE REGEX "/v73/without_hdf5\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "/v73/")
    list(APPEND all ${dir}/v73/without_hdf5.cpp)
  endif()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
