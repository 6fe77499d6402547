# Writes the dynamic list that exports every function the wrappers' archive
# defines from the program that links it: -DNM=nm -DARCHIVE=... -DOUTPUT=...
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${ARCHIVE}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${ARCHIVE}")
endif()
set(list "{\n")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    # "name type value size": the functions it defines (its template
    # instantiations, weak, stay its own).
    if(line MATCHES "^([^ ]+) T ")
        string(APPEND list "    ${CMAKE_MATCH_1};\n")
    endif()
endforeach()
string(APPEND list "};\n")
file(WRITE ${OUTPUT}.new "${list}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
