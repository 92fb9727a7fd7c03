# Cross-build for the 32-bit ARM board (armhf) with Debian's cross compilers
# and multiarch libraries:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
# Needs crossbuild-essential-armhf, qemu-user-static and the :armhf -dev
# packages (scripts/build-armhf.sh installs them).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# Multiarch: armhf libraries live in /usr/lib/arm-linux-gnueabihf beside the
# host's, and headers in /usr/include/arm-linux-gnueabihf and /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})

# Libraries, headers and CMake packages must be the target's; programs
# (python3, the emulator, pkg-config) must stay the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Reports the .pc files of /usr/lib/arm-linux-gnueabihf/pkgconfig.
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for armhf")

# ctest, gtest_discover_tests and try_run start the ARM binaries through
# user-mode emulation. "-L /" makes it use the multiarch loader and libc;
# the cross toolchain's own prefix holds a loader that does not match them.
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm-static;-L;/")

# GCC's notes about the parameter-passing change of GCC 7 are not faults here:
# every part is built with the same compiler.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
