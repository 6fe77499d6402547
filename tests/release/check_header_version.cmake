# dorvelnix.h names the project's version: DORVELNIX_VERSION_MAJOR, _MINOR and
# _PATCH are its three numbers.
#   -DHEADER=<dorvelnix.h> -DVERSION=<the project's version>
file(READ ${HEADER} header)
set(read "")
foreach(part IN ITEMS MAJOR MINOR PATCH)
    if(NOT header MATCHES "\n#define DORVELNIX_VERSION_${part} ([0-9]+)\n")
        message(FATAL_ERROR "${HEADER} defines no DORVELNIX_VERSION_${part} as a number")
    endif()
    list(APPEND read ${CMAKE_MATCH_1})
endforeach()
list(JOIN read "." read)
if(NOT read STREQUAL VERSION)
    message(FATAL_ERROR "${HEADER} says version ${read}, the project is ${VERSION}")
endif()
