# Cross-builds the Windows module and the Windows scene checker as a separate
# build (mingw-w64 toolchain, this build's type, no sanitizers, no tests)
# inside this one, so the tests here can inspect the .aex and run it under
# wine. The inner build runs on every build of this one; it is incremental.
include(ExternalProject)

find_program(OSTREL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT OSTREL_MINGW_CXX)
  message(FATAL_ERROR "OSTREL_BUILD_WINDOWS needs x86_64-w64-mingw32-g++-posix (package g++-mingw-w64-x86-64)")
endif()

set(OSTREL_WINDOWS_BINARY_DIR ${PROJECT_BINARY_DIR}/windows)
set(OSTREL_WINDOWS_MODULE ${OSTREL_WINDOWS_BINARY_DIR}/module/Ostrel_Mosaic.aex)
set(OSTREL_WINDOWS_SCENES ${OSTREL_WINDOWS_BINARY_DIR}/wincheck/ostrel_scenes.exe)
set(OSTREL_WINDOWS_ABI_HOST ${OSTREL_WINDOWS_BINARY_DIR}/abicheck/ostrel_abi_host.exe)

ExternalProject_Add(ostrel_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${OSTREL_WINDOWS_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DOSTREL_SANITIZE=OFF
    -DOSTREL_BUILD_TESTS=OFF
    -DOSTREL_BUILD_TOOLS=OFF
    -DOSTREL_BUILD_WINDOWS=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${OSTREL_WINDOWS_MODULE} ${OSTREL_WINDOWS_SCENES} ${OSTREL_WINDOWS_ABI_HOST})
