# Instrumentation for every target of the build, plug-in included: the
# sanitizers the test suites run under, and the coverage libFuzzer steers by.
# Off by default; the presets in cmake/presets/sanitizers.json turn it on.
#
# Each executable carries the sanitizer runtime (statically, as clang links
# it by default) and exports it; the instrumented plug-in takes the runtime's
# symbols from the host process that loads it, so one runtime serves both.
set(DORVELNIX_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as a list (address;undefined or thread); empty for none")
option(DORVELNIX_FUZZ_COVERAGE "Instrument every target for coverage-guided fuzzing" OFF)

if(NOT DORVELNIX_SANITIZE AND NOT DORVELNIX_FUZZ_COVERAGE)
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Sanitizer and fuzzing builds need clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
endif()

set(dorvelnix_instrument ${DORVELNIX_SANITIZE})
if(DORVELNIX_FUZZ_COVERAGE)
    list(APPEND dorvelnix_instrument fuzzer-no-link)
endif()
list(JOIN dorvelnix_instrument "," dorvelnix_instrument)

add_compile_options(-fsanitize=${dorvelnix_instrument} -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=${dorvelnix_instrument})

# The plug-in and the layer link with --no-undefined; in an instrumented build the
# runtime's symbols are left for the host to supply. Added once every target
# is defined, so that it comes after the plug-in's own link options.
function(dorvelnix_take_runtime_from_host)
    foreach(library IN ITEMS dorvelnix dorvelnix-layer)
        if(TARGET ${library})
            target_link_options(${library} PRIVATE -Wl,-z,undefs)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dorvelnix_take_runtime_from_host)
