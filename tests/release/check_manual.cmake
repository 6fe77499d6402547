# The manual page names every option that --help names.
#   -DHOST=<dorvelnix-host> -DEMULATOR=<command, | between words; may be empty>
#   -DMANUAL=<the configured dorvelnix-host.1>
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${HOST} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "dorvelnix-host --help failed (${status})")
endif()
# Square brackets would keep list items together: they are no part of a name.
string(REGEX REPLACE "[][]" " " help "${help}")
string(REGEX MATCHALL "(^|[^-A-Za-z0-9])-(-[a-z][-a-z0-9]*|[A-Za-z])" matches "${help}")
set(options "")
foreach(match IN LISTS matches)
    string(REGEX REPLACE "^[^-]" "" option "${match}")
    list(APPEND options "${option}")
endforeach()
list(REMOVE_DUPLICATES options)
if(NOT options)
    message(FATAL_ERROR "--help names no options:\n${help}")
endif()

# The page as a reader sees its words: roff's \- is a dash, \fB and the like
# change the font.
file(READ ${MANUAL} page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")
set(missing "")
foreach(option IN LISTS options)
    # Options are letters, digits and dashes: nothing to escape.
    if(NOT page MATCHES "(^|[^-A-Za-z0-9])${option}($|[^-A-Za-z0-9])")
        list(APPEND missing "${option}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "--help names options the manual page does not: ${missing}")
endif()
message(STATUS "the manual page names all of: ${options}")
