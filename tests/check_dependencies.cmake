# The plug-in brings no runtime into the host's process but the C library's.
#   -DFORMAT=ELF -DREADELF=<readelf>: NEEDED holds the C library alone
#   -DFORMAT=PE  -DOBJDUMP=<objdump>: every imported DLL is a system DLL (no
#                                     libstdc++, libgcc or winpthread DLL)
#   -DLIBRARY=<path of the library>
if(FORMAT STREQUAL "ELF")
    execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    set(pattern "\\(NEEDED\\)[^[]*\\[([^]]+)\\]")
    set(allowed "^libc\\.so\\.[0-9]+$")
elseif(FORMAT STREQUAL "PE")
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
    set(pattern "DLL Name: ([^\n]+)")
    # Windows itself and its C runtime.
    set(allowed "^([Kk][Ee][Rr][Nn][Ee][Ll]32|[Mm][Ss][Vv][Cc][Rr][Tt]|[Uu][Cc][Rr][Tt][Bb][Aa][Ss][Ee]|api-ms-win-[a-z0-9-]+)\\.[Dd][Ll][Ll]$")
else()
    message(FATAL_ERROR "FORMAT must be ELF or PE")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the dependencies of ${LIBRARY}")
endif()

string(REGEX MATCHALL "${pattern}" matches "${dynamic}")
set(needed "")
set(foreign "")
foreach(match IN LISTS matches)
    string(REGEX REPLACE "${pattern}" "\\1" name "${match}")
    string(STRIP "${name}" name)
    list(APPEND needed "${name}")
    if(NOT name MATCHES "${allowed}")
        list(APPEND foreign "${name}")
    endif()
endforeach()
# Nothing at all found means the output was not understood.
if(needed STREQUAL "" OR foreign)
    message(FATAL_ERROR "${LIBRARY} needs '${needed}'; not allowed: '${foreign}'")
endif()
message(STATUS "${LIBRARY} needs: ${needed}")
