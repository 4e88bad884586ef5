# Cross-compiles the Windows x64 modules with Debian's mingw-w64 (posix threads,
# so std::thread and std::mutex work without extra runtime DLLs).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The framework's code generator (juceaide) must run on the build machine, so it
# stays the Linux one from Debian's JUCE package; JUCE_DIR points there because
# the find root below would otherwise hide /usr/lib from find_package.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VORLEN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${VORLEN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLEN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${VORLEN_MINGW_TRIPLE}-windres)
set(CMAKE_AR           ${VORLEN_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${VORLEN_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Where the static libpng and libjpeg from scripts/setup-windows.sh live.
set(VORLEN_MINGW_PREFIX "/opt/vorlen-mingw" CACHE PATH "Prefix of the static mingw-w64 image libraries")

set(CMAKE_FIND_ROOT_PATH "/usr/${VORLEN_MINGW_TRIPLE}" "${VORLEN_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Package configs: the target's first, but the framework's own config lives on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(JUCE_DIR "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Debian's JUCE package config")

# No libgcc, libstdc++ or winpthread DLLs beside the module: hosts load it from
# their own folders, where those would not be found.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the cross-built test programs (Debian's 'wine' starts its wine64).
find_program(VORLEN_WINE NAMES wine wine64)
if(VORLEN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VORLEN_WINE}")
endif()
