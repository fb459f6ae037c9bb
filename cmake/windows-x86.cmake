# 32-bit Windows, the program's first target.
set(MINGW_TRIPLE i686-w64-mingw32)
set(WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
