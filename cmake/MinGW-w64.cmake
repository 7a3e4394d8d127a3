# Cross-builds the suite for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake \
#         -DTAVOLIN_WINDOWS_DEPS=<prefix> -DCMAKE_BUILD_TYPE=Release
#
# TAVOLIN_WINDOWS_DEPS is the folder with the static libpng and libjpeg that
# scripts/build_windows_deps.sh builds (it prints it), with this same file. The
# programs are linked statically: they need no DLL beyond Windows' own. These
# are the only MinGW-w64 settings of the suite.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set (CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set (CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Compile checks run again with this file; they need the same folders.
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVOLIN_WINDOWS_DEPS)

set (CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TAVOLIN_WINDOWS_DEPS})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Otherwise find_package (ZLIB) takes the DLL's import library.
set (ZLIB_USE_STATIC_LIBS ON)

set (CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (tests/windows/run_under_wine.sh sets up its prefix).
set (CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/run_under_wine.sh")
