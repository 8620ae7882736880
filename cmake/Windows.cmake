# The 32-bit Windows build (MinGW-w64, see toolchain-mingw-i686.cmake): what it
# adds to the common build.
#
# - The GCC runtime DLLs and zlib's DLL are copied beside the programs
#   (build/bin) and the gateways (build/mex) and installed with them: a
#   program started on Windows finds the DLLs of its own folder first.
# - GoogleTest is built from the sources of Debian's googletest package with
#   the cross compiler.
# - Tests run under Wine through build/wine/run (the emulator of every target):
#   a prefix of the build tree's own in build/wine/prefix, made on first use,
#   whose serial ports COM1..COM3 are mapped to build/wine/ports/com1..com3 and
#   COM4..COM9 and LPT1 to a folder (so they never reach a device of the
#   machine).
# - v7.3 (HDF5) MAT files through HDF5 1.14.5 cross-built by scripts/hdf5.sh
#   (Debian has no HDF5 for MinGW), chosen by MATSUITE_HDF5_BUILD (the win32
#   preset's mingw-i686) or MATSUITE_HDF5_PREFIX (cmake/Hdf5.cmake).
set(MATSUITE_WINDOWS ON)
add_compile_definitions(_FILE_OFFSET_BITS=64 __USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0601 _USE_MATH_DEFINES)
# pkg-config knows the build machine's libraries only (matio and HDF5 are Linux's).
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)

# Runtime DLLs the outputs need: the C++ runtime, its unwinder, the thread
# library and zlib.
set(MATSUITE_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_dll}" OR NOT EXISTS "${_dll}")
    message(FATAL_ERROR "${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(_dll "${_dll}" REALPATH)
  list(APPEND MATSUITE_RUNTIME_DLLS "${_dll}")
endforeach()
file(COPY ${MATSUITE_RUNTIME_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/bin)
file(COPY ${MATSUITE_RUNTIME_DLLS} DESTINATION ${CMAKE_BINARY_DIR}/mex)
install(FILES ${MATSUITE_RUNTIME_DLLS} DESTINATION bin)
install(FILES ${MATSUITE_RUNTIME_DLLS} DESTINATION mex)

# GoogleTest, cross-built.
if(MATSUITE_TESTS)
  set(MATSUITE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
  if(NOT EXISTS ${MATSUITE_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${MATSUITE_GTEST_SOURCE} (apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MATSUITE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# Wine: the runner of every cross-built program the tests start.
find_program(WINE_PROGRAM wine)
find_program(WINESERVER_PROGRAM wineserver)
set(MATSUITE_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
string(REPLACE "/" "\\" MATSUITE_WINE_BIN "Z:${CMAKE_BINARY_DIR}/bin")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${MATSUITE_WINE_DIR}/run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MATSUITE_WINE_DIR}/run)
if(NOT WINE_PROGRAM)
  message(WARNING "wine not found: the Windows tests cannot run here")
endif()
