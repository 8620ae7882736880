# matsuite's CMake package, installed in PREFIX/lib/cmake/matsuite:
#
#     find_package(matsuite 1.0 REQUIRED)
#     target_link_libraries(app PRIVATE matsuite::mat)
#
# Imported targets: matsuite::mx (MATLAB arrays, matrix.h), matsuite::mat (MAT
# files, mat.h; carries matsuite::mx) and matsuite::mex (gateway services,
# mex.h; carries matsuite::mx). Each brings the include folder of the headers
# and of matsuite_version.h. A version asked for is accepted by any release of
# the same major number from it on.
include("${CMAKE_CURRENT_LIST_DIR}/matsuite-targets.cmake")
