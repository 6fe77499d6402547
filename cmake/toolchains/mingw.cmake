# Windows cross-build with mingw-w64 for DORVELNIX_MINGW_TRIPLE, set by the
# including file.
#
# The compilers default to the triple's gcc of the posix thread model (the
# conformance library uses std::thread). A caller may choose clang instead
# (-DCMAKE_C_COMPILER=clang-14): it then targets the triple and links against
# the same mingw-w64 runtime.
#
# Executables are linked statically so that they run under wine without
# extra DLLs; the emulator runs them under wine with a prefix of the build's
# own (DORVELNIX_WINEPREFIX) and wine's debug output off.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${DORVELNIX_MINGW_TRIPLE}")

if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER ${DORVELNIX_MINGW_TRIPLE}-gcc-posix)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${DORVELNIX_MINGW_TRIPLE}-g++-posix)
endif()
set(CMAKE_RC_COMPILER ${DORVELNIX_MINGW_TRIPLE}-windres)
set(CMAKE_C_COMPILER_TARGET ${DORVELNIX_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${DORVELNIX_MINGW_TRIPLE})

# clang finds the mingw-w64 headers and linker by the triple, but not gcc's
# own support libraries: point it at those of the posix gcc.
if(CMAKE_C_COMPILER MATCHES "clang")
    execute_process(COMMAND ${DORVELNIX_MINGW_TRIPLE}-gcc-posix -print-libgcc-file-name
        OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(libgcc_dir "${libgcc}" DIRECTORY)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${libgcc_dir}")
    set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${libgcc_dir}")
    set(CMAKE_MODULE_LINKER_FLAGS_INIT "-L${libgcc_dir}")
endif()
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")

set(CMAKE_FIND_ROOT_PATH /usr/${DORVELNIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# DORVELNIX_WINE runs a program as wine does, with the prefix's server kept
# alive between programs (wine-run says why); the tests' emulator also starts
# again a test program that wine failed to start (wine-test says when).
find_program(DORVELNIX_WINE_PROGRAM NAMES wine)
find_program(DORVELNIX_WINESERVER NAMES wineserver)
set(DORVELNIX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix the tests run in")
if(DORVELNIX_WINE_PROGRAM AND DORVELNIX_WINESERVER)
    set(DORVELNIX_WINE ${CMAKE_CURRENT_LIST_DIR}/wine-run)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEPREFIX=${DORVELNIX_WINEPREFIX} WINEDEBUG=-all
        ${CMAKE_CURRENT_LIST_DIR}/wine-test)
endif()
