# dorvelnix_add_check(<target> [NAME <test>] [ARGS <argument>...])
#
# Adds a CTest test that runs the installed `dorvelnix-host check` on the
# plug-in library <target> builds: it passes when every row passes (or
# fails as an --expect-fail file given in ARGS says it does). NAME is the
# test's name (default <target>_check); ARGS go to check before the plug-in,
# e.g. ARGS --expect-fail ${CMAKE_CURRENT_SOURCE_DIR}/known_failures.txt.
# Cross-built plug-ins run through CMAKE_CROSSCOMPILING_EMULATOR, as the
# tool is then built for the same target.
#
# Needs dorvelnix::host: dorvelnix-host installed under the same prefix as
# this package (on Debian, the dorvelnix-host package).
function(dorvelnix_add_check target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME" "ARGS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "dorvelnix_add_check: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET ${target})
        message(FATAL_ERROR "dorvelnix_add_check: ${target} is no target of this project")
    endif()
    if(NOT TARGET dorvelnix::host)
        message(FATAL_ERROR "dorvelnix_add_check: dorvelnix-host is not installed beside the dorvelnix "
            "package (${dorvelnix_HOST}); on Debian, install the dorvelnix-host package")
    endif()
    if(NOT ARG_NAME)
        set(ARG_NAME ${target}_check)
    endif()
    set(launcher)
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        set(launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    add_test(NAME ${ARG_NAME}
        COMMAND ${launcher} $<TARGET_FILE:dorvelnix::host> check ${ARG_ARGS} -- $<TARGET_FILE:${target}>)
endfunction()
