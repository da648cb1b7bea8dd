# Cross build of the Windows programs with MinGW-w64 (Debian g++-mingw-w64-x86-64-posix,
# the variant with POSIX threads, which std::thread needs):
#   cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake
# The programs are linked statically (C and C++ runtimes and winpthread included), so
# they run on a plain Windows with the system DLLs alone. Tests and other programs of
# the build run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DRX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DRX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${DRX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs of the build (the tests, the scene generators) run under Wine, through a
# wrapper that keeps Wine quiet and gives it a prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
