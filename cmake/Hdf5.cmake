# HDF5 (Debian's C library, libhdf5-dev) for the v7.3 MAT form. When it is
# found, libmat reads (and writes) v7.3 files through it; without it (the
# Windows cross build) libmat is built with the v73/ folder's stand-in opener,
# which refuses such files.
#
#   MATSUITE_HDF5_FOUND          ON when v7.3 is built
#   matsuite_hdf5                an INTERFACE target with HDF5's include
#                                folders and libraries (empty without HDF5)
#   MATSUITE_HDF5_INCLUDE_DIRS   the same as plain lists
#   MATSUITE_HDF5_LINK
#   matsuite_mat_sources(VAR)    libmat's sources: the v73/ files that fit
option(MATSUITE_V73 "Read and write v7.3 (HDF5) MAT files when HDF5 is present" ON)
# An HDF5 installed under a prefix of its own (an instrumented build for the
# fuzz preset, say) is looked for there first; its library folder goes into
# the run path, so that the build tree finds a shared HDF5 there at run time.
set(MATSUITE_HDF5_PREFIX "" CACHE PATH "HDF5 install prefix to use (empty: the system's HDF5)")
if(MATSUITE_HDF5_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH ${MATSUITE_HDF5_PREFIX})
  set(HDF5_ROOT ${MATSUITE_HDF5_PREFIX})
  list(APPEND CMAKE_INSTALL_RPATH ${MATSUITE_HDF5_PREFIX}/lib)
endif()
set(MATSUITE_HDF5_FOUND OFF)
set(MATSUITE_HDF5_INCLUDE_DIRS "")
set(MATSUITE_HDF5_LINK "")
add_library(matsuite_hdf5 INTERFACE)
if(MATSUITE_V73 AND NOT WIN32)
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
  target_include_directories(matsuite_hdf5 SYSTEM INTERFACE ${MATSUITE_HDF5_INCLUDE_DIRS})
  target_link_libraries(matsuite_hdf5 INTERFACE ${MATSUITE_HDF5_LINK})
  message(STATUS "v7.3 MAT files (HDF5): on (${MATSUITE_HDF5_LINK})")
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
