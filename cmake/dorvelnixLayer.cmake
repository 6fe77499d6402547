# dorvelnix_add_layer_test(NAME <test> COMMAND <program> [<argument>...]
#                          [PLUGIN <path>] [TRACE <file>])
#
# Adds a CTest test that runs a host's own test program with dorvelnix-layer
# in place of the plug-in: give the program the layer's path where it takes
# the plug-in's, $<TARGET_FILE:dorvelnix::layer> (or ${dorvelnix_LAYER}).
# The layer loads PLUGIN (default: the installed plug-in), writes its trace
# to TRACE (default: <test>.layer.jsonl in the current binary directory) and
# ends the program with status 86 at the first finding, which fails the
# test. Warnings (a read that took much longer than its time-out, or none
# of it) are in the trace and fail nothing. Cross-built programs run
# through CMAKE_CROSSCOMPILING_EMULATOR.
#
# Needs dorvelnix::layer: dorvelnix-layer installed under the same prefix as
# this package (on Debian, the dorvelnix-host package).
function(dorvelnix_add_layer_test)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;PLUGIN;TRACE" "COMMAND")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "dorvelnix_add_layer_test: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "dorvelnix_add_layer_test: NAME and COMMAND are needed")
    endif()
    if(NOT TARGET dorvelnix::layer)
        message(FATAL_ERROR "dorvelnix_add_layer_test: dorvelnix-layer is not installed beside the dorvelnix "
            "package (${dorvelnix_LAYER}); on Debian, install the dorvelnix-host package")
    endif()
    if(NOT ARG_PLUGIN)
        set(ARG_PLUGIN $<TARGET_FILE:dorvelnix::plugin>)
    endif()
    if(NOT ARG_TRACE)
        set(ARG_TRACE ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.layer.jsonl)
    endif()
    set(launcher)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${launcher} ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT
        "DORVELNIX_LAYER_PLUGIN=${ARG_PLUGIN};DORVELNIX_LAYER_TRACE=${ARG_TRACE};DORVELNIX_LAYER_ABORT=1")
endfunction()
