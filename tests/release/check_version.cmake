# dorvelnix-host --version prints exactly "dorvelnix-host <version>" on one
# line and succeeds.
#   -DHOST=<dorvelnix-host> -DEMULATOR=<command, | between words; may be empty>
#   -DVERSION=<the project's version>
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${HOST} --version OUTPUT_VARIABLE output RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" output "${output}")
if(NOT status EQUAL 0 OR NOT output STREQUAL "dorvelnix-host ${VERSION}\n")
    message(FATAL_ERROR "dorvelnix-host --version gave ${status}: '${output}', not 'dorvelnix-host ${VERSION}'")
endif()
