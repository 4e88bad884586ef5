# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler and the
# arm64 libraries installed beside the build machine's (multiarch):
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The framework's code generator (juceaide) must run on the build machine, so it
# stays the one from Debian's juce-tools; JUCE_DIR points at the build machine's
# package config. Programs the build itself runs (the LV2 turtle dump, the test
# discovery) and the tests run under qemu, named here explicitly: nothing relies
# on binfmt being set up.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VORLEN_CROSS_TRIPLE aarch64-linux-gnu)
find_program(VORLEN_CROSS_CXX ${VORLEN_CROSS_TRIPLE}-g++)
if(NOT VORLEN_CROSS_CXX)
    message(FATAL_ERROR "Vorlen: ${VORLEN_CROSS_TRIPLE}-g++ is missing (package g++-aarch64-linux-gnu; scripts/setup-arm64.sh installs it)")
endif()
set(CMAKE_C_COMPILER   ${VORLEN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VORLEN_CROSS_TRIPLE}-g++)
set(CMAKE_AR           ${VORLEN_CROSS_TRIPLE}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${VORLEN_CROSS_TRIPLE}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP        ${VORLEN_CROSS_TRIPLE}-strip CACHE FILEPATH "")
# GCC fuses a multiply and an add wherever the processor has the instruction,
# which every aarch64 core has: the results would then round differently from
# the x86-64 build's. Fused steps stay where the code asks for them.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

# Debian's multiarch folders: /usr/lib/aarch64-linux-gnu and its cmake/ and pkgconfig/.
set(CMAKE_LIBRARY_ARCHITECTURE ${VORLEN_CROSS_TRIPLE})

# Libraries and headers of the target only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
# The framework's own config lives under the build machine's folder, and is
# kept usable despite the ignored path above.
set(JUCE_DIR "/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5" CACHE PATH "Debian's JUCE package config")

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VORLEN_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# qemu runs the aarch64 programs with the target's own loader and libc, the
# arm64 glibc from the multiarch folders (libc6:arm64), as an arm64 Debian
# system would. The cross compiler's copy in /usr/aarch64-linux-gnu is a
# different build of glibc: its loader with the multiarch libc.so.6 disagrees on
# glibc's private data and the first new thread spins forever.
find_program(VORLEN_QEMU_AARCH64 qemu-aarch64)
if(NOT VORLEN_QEMU_AARCH64)
    message(FATAL_ERROR "Vorlen: qemu-aarch64 is missing (package qemu-user; scripts/setup-arm64.sh installs it)")
endif()
if(NOT EXISTS /lib/ld-linux-aarch64.so.1)
    message(FATAL_ERROR "Vorlen: /lib/ld-linux-aarch64.so.1 is missing (package libc6:arm64; scripts/setup-arm64.sh installs it)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${VORLEN_QEMU_AARCH64};-L;/")
