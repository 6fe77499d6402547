# 32-bit Windows (4-byte pointers), cross-built with mingw-w64 and run under wine.
set(DORVELNIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
