# Cross build for arm64 Linux with Debian's aarch64-linux-gnu toolchain against
# an extracted arm64 root (scripts/arm64-root.sh prints its path). Programs the
# build or the tests run go through qemu-user with that root's loader and
# libraries; the root's own loader must be used, since the cross toolchain's
# loader with the root's libc hangs on the first thread OpenCV starts.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DORVO_ARM64_ROOT=$(scripts/arm64-root.sh)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT ORVO_ARM64_ROOT AND DEFINED ENV{ORVO_ARM64_ROOT})
  set(ORVO_ARM64_ROOT "$ENV{ORVO_ARM64_ROOT}")
endif()
if(NOT ORVO_ARM64_ROOT OR NOT EXISTS "${ORVO_ARM64_ROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "ORVO_ARM64_ROOT must name an arm64 root (scripts/arm64-root.sh makes one), "
                      "got '${ORVO_ARM64_ROOT}'")
endif()
set(ORVO_ARM64_ROOT "${ORVO_ARM64_ROOT}" CACHE PATH "The extracted arm64 root to build against")
# try_compile projects see the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_ARM64_ROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${ORVO_ARM64_ROOT}")

find_program(ORVO_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVO_QEMU_AARCH64};-L;${ORVO_ARM64_ROOT}")

# Libraries, headers and CMake packages come from the root only; build tools
# (the host's pkg-config, cmake, shell) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
