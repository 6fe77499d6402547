# Installs the build into a fresh prefix and runs the installed dorvelnix-host
# with no --plugin: it must find the installed plug-in from its own place and
# read a scripted entry, masked.
#   -DBUILD_DIR -DWORK_DIR -DBINDIR -DPLUGIN_PATH (relative to the prefix)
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
