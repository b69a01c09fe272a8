# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# The "-posix" flavour of the compilers is used: its C++ library has
# std::mutex and std::thread (the "-win32" flavour has neither). Everything is
# linked statically (libgcc, libstdc++, winpthread), so the plugin DLL and the
# test programs import only DLLs that ship with Windows.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZYN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZYN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZYN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZYN_MINGW_PREFIX}-windres)

# Look for libraries and headers only in the MinGW sysroot, programs on the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZYN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs of the compiler beside the binaries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built here run under wine when wine is installed (ctest, test
# discovery).
find_program(ZYN_WINE_PROGRAM NAMES wine wine64)
if(ZYN_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZYN_WINE_PROGRAM}")
endif()
