# Cross build of both programs for 64-bit Windows (x86-64, Windows 10 and later) with Debian's
# mingw-w64 in its POSIX thread model (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows --toolchain cmake/toolchain-mingw64.cmake
# scripts/build-windows does this and builds the libraries the programs link first. The
# programs link every library statically (libgcc, libstdc++, winpthread, zlib, libpng, SDL2), so
# that they need only the DLLs that come with Windows. The unit tests run under wine64: CTest
# puts CMAKE_CROSSCOMPILING_EMULATOR before every test program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TALVORIX_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TALVORIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVORIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVORIX_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TALVORIX_MINGW_TRIPLE}-objdump)

# Libraries and headers of the target come only from the mingw sysroot and from the prefixes of
# the libraries built for it (TALVORIX_MINGW_PREFIXES, a list that scripts/build-windows passes),
# never from the build machine's /usr; programs that run during the build are the build
# machine's own.
set(TALVORIX_MINGW_PREFIXES "" CACHE STRING "Install prefixes of the libraries built for mingw")
set(CMAKE_FIND_ROOT_PATH /usr/${TALVORIX_MINGW_TRIPLE} ${TALVORIX_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Everything static: -static takes libwinpthread's archive too, which -static-libgcc and
# -static-libstdc++ alone would leave as a DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The host's C++ compiler, for the font generator that runs during the build.
set(TALVORIX_HOST_CXX c++ CACHE STRING "C++ compiler of the build machine")

# The test programs run under wine64 in a prefix of their own (a scratch directory in the build
# tree, made by scripts/build-windows), without wine's debug chatter, through cmake/wine-test,
# which takes away address-space randomisation and tries again a start that wine itself failed.
find_program(TALVORIX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TALVORIX_WINE64 NAMES wine64)
if(TALVORIX_WINE64)
  set(TALVORIX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TALVORIX_WINEPREFIX} WINEDEBUG=-all
      ${CMAKE_CURRENT_LIST_DIR}/wine-test ${TALVORIX_WINE64})
endif()
