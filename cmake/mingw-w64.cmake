# Cross build for Windows with Debian's mingw-w64, run under Wine.
# Included by the per-architecture files, which set MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${MINGW_TRIPLE}")

# The posix thread model, whose C++ library has std::mutex, which GoogleTest
# needs; the program itself calls Windows' own threads, and links statically.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump)
set(CMAKE_OBJCOPY ${MINGW_TRIPLE}-objcopy)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the .exe files under Wine, in a prefix of the build's own, with
# no display and no debug chatter. Each architecture has its own loader
# (WINE_LOADER): handed a 64-bit .exe, the 32-bit one starts it through a
# second Windows process, start.exe, whose status and messages then stand
# between the tests and the program, and which doubles the cost of a run.
find_program(WINE_PROGRAM ${WINE_LOADER} HINTS /usr/lib/wine REQUIRED)
set(WINE_ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
    DISPLAY= WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${WINE_ENVIRONMENT} ${WINE_PROGRAM})
