# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
# The posix thread model's compilers are named explicitly: the unsuffixed names follow
# the alternatives system, which defaults to the win32 model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VELTRANE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANE_MINGW_TRIPLET}-windres)

# Results are compared bit for bit with the 64-bit Linux build: doubles go through SSE2
# registers, as there. x87 arithmetic would round through 80 bits and change them.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -ffp-contract=off")

# Libraries and headers come from the cross environment only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests of the Windows programs run under Wine, when it is installed.
find_program(VELTRANE_WINE wine)
if(VELTRANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VELTRANE_WINE}")
endif()
