# The library exports exactly one name, addDevice, undecorated.
#   -DFORMAT=ELF -DNM=<nm>:          the dynamic symbol table defines only addDevice
#   -DFORMAT=PE  -DOBJDUMP=<objdump>: the export table holds one entry, named addDevice
#   -DLIBRARY=<path of the library>
set(want "addDevice")

if(FORMAT STREQUAL "ELF")
    execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "nm failed on ${LIBRARY}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
    set(names "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^.* " "" name "${line}")
        list(APPEND names "${name}")
    endforeach()
    if(NOT names STREQUAL want)
        message(FATAL_ERROR "defined dynamic symbols: '${names}', want only '${want}'")
    endif()
elseif(FORMAT STREQUAL "PE")
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
        OUTPUT_VARIABLE headers RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "objdump failed on ${LIBRARY}")
    endif()
    # Every exported address, named or by ordinal only...
    string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" addresses "${headers}")
    list(LENGTH addresses addressCount)
    # ...and the names, from the table that follows "[Ordinal/Name Pointer] Table".
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" nameTable "${headers}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${nameTable}")
    set(names "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
        list(APPEND names "${name}")
    endforeach()
    if(NOT addressCount EQUAL 1 OR NOT names STREQUAL want)
        message(FATAL_ERROR
            "export table: ${addressCount} entries named '${names}', want one entry named '${want}'")
    endif()
else()
    message(FATAL_ERROR "FORMAT must be ELF or PE")
endif()
