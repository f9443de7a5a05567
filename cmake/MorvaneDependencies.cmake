# Every dependency comes from a Debian package (scripts/install-deps.sh installs them).
find_package(ZLIB REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Boost 1.74 REQUIRED)
find_package(GSL REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(OpenMP REQUIRED)
find_package(Threads REQUIRED)
if(MORVANE_BUILD_MPI)
  find_package(MPI REQUIRED COMPONENTS CXX)
endif()

# NCL ships a static and a shared library and headers under include/ncl, without a CMake
# package. The programs link the static one; a target with the property MORVANE_SHARED_NCL
# (the shared library of the tests and its users) links the shared one, because Debian's
# static library is not built to go into a shared object.
find_path(NCL_INCLUDE_DIR ncl/ncl.h REQUIRED)
find_library(NCL_LIBRARY NAMES libncl.a ncl REQUIRED)
find_library(NCL_SHARED_LIBRARY NAMES libncl.so ncl REQUIRED)

# GLPK solves the diversity analyses' integer programmes in process. Debian ships no
# pkg-config file for it: the header and the library are looked up directly.
find_path(GLPK_INCLUDE_DIR glpk.h REQUIRED)
find_library(GLPK_LIBRARY NAMES glpk REQUIRED)
# COIN-OR CBC solves the large area and food-web programmes many times faster than GLPK, but
# its licence (Eclipse Public License 1.0) is incompatible with the GPL: a binary that links it
# is for one's own use and may not be distributed, so it is linked only on request. Debian's
# coinor-libcbc-dev: the C interface lives in libCbcSolver, its branch and cut in libCbc.
option(MORVANE_WITH_CBC "Link COIN-OR CBC for the large integer programmes (binary not distributable)" OFF)
set(CBC_INCLUDE_DIRS "")
set(CBC_LIBRARIES "")
if(MORVANE_WITH_CBC)
  find_path(CBC_INCLUDE_DIR coin/Cbc_C_Interface.h REQUIRED)
  find_library(CBC_SOLVER_LIBRARY NAMES CbcSolver REQUIRED)
  find_library(CBC_LIBRARY NAMES Cbc REQUIRED)
  set(CBC_INCLUDE_DIRS ${CBC_INCLUDE_DIR})
  set(CBC_LIBRARIES ${CBC_SOLVER_LIBRARY} ${CBC_LIBRARY})
endif()

add_library(morvane_deps INTERFACE)
# Debian builds NCL with its const member functions; every user must see the same declarations.
target_compile_definitions(morvane_deps INTERFACE NCL_CONST_FUNCS=1)
if(MORVANE_WITH_CBC)
  target_compile_definitions(morvane_deps INTERFACE MORVANE_HAVE_CBC=1)
endif()
target_include_directories(morvane_deps SYSTEM INTERFACE ${NCL_INCLUDE_DIR} ${NCL_INCLUDE_DIR}/ncl ${GLPK_INCLUDE_DIR}
  ${CBC_INCLUDE_DIRS})
target_link_libraries(morvane_deps INTERFACE
  ZLIB::ZLIB Eigen3::Eigen Boost::headers GSL::gsl yaml-cpp
  "$<IF:$<BOOL:$<TARGET_PROPERTY:MORVANE_SHARED_NCL>>,${NCL_SHARED_LIBRARY},${NCL_LIBRARY}>" ${GLPK_LIBRARY}
  ${CBC_LIBRARIES} OpenMP::OpenMP_CXX Threads::Threads ${CMAKE_DL_LIBS})
