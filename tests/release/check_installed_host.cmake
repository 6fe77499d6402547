# Installs the build into a fresh prefix and runs the installed dorvelnix-host
# with no --plugin: it must find the installed plug-in from its own place and
# read a scripted entry, masked.
# Given a library of the other width, it names no build command.
#   -DBUILD_DIR -DWORK_DIR -DBINDIR -DPLUGIN_PATH (relative to the prefix)
#   -DPOINTER_SIZE (4 or 8)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} OUTPUT_QUIET
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${prefix}/${PLUGIN_PATH})
    message(FATAL_ERROR "install into ${prefix} failed (${status}) or put no plug-in at ${PLUGIN_PATH}")
endif()
execute_process(COMMAND ${prefix}/${BINDIR}/dorvelnix-host read-pin --mode 1 --keys "12<clear>1234<enter>"
    INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "readPin \\(mode 1\\): 4, the entry ended normally\n"
   OR NOT output MATCHES "\nentry: \\*\\*\\*\\*\n" OR output MATCHES "1234")
    message(FATAL_ERROR "the installed dorvelnix-host gave ${status}:\n${output}${errors}")
endif()
message(STATUS "${output}")

# Installed, it says what to use for a library of the other width, and
# names no build command: there is no build tree beside it. The start of
# the library (an ELF shared object of the other class and machine) is all
# it reads.
if(POINTER_SIZE EQUAL 8)
    set(class "\\001")
    set(machine "\\003")
    set(says "is a 32-bit library")
else()
    set(class "\\002")
    set(machine "\\076")
    set(says "is a 64-bit library")
endif()
string(REPEAT "\\000" 9 pad9)
string(REPEAT "\\000" 45 pad45)
execute_process(COMMAND printf "\\177ELF${class}\\001\\001${pad9}\\003\\000${machine}${pad45}"
    OUTPUT_FILE ${WORK_DIR}/other_width.so)
execute_process(COMMAND ${prefix}/${BINDIR}/dorvelnix-host read-pin --plugin ${WORK_DIR}/other_width.so --keys 1
    INPUT_FILE /dev/null OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 4 OR NOT errors MATCHES "${says}" OR errors MATCHES "cmake --workflow")
    message(FATAL_ERROR "the installed dorvelnix-host, given a library of the other width, gave ${status}:\n${errors}")
endif()
message(STATUS "${errors}")
