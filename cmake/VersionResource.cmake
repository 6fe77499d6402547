# Windows version resources: the file and product version, description,
# product name, company and copyright that Windows shows in a file's
# properties, from the project's version and LICENSE. The description ends
# with the width, so the 32-bit and 64-bit files tell themselves apart.
#
#   dorvelnix_version_resource(<target> <description>)
function(dorvelnix_version_resource target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(DORVELNIX_RC_FILE_TYPE VFT_APP)
        set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    else()
        set(DORVELNIX_RC_FILE_TYPE VFT_DLL)
        set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    endif()
    get_target_property(DORVELNIX_RC_NAME ${target} OUTPUT_NAME)
    if(NOT DORVELNIX_RC_NAME)
        set(DORVELNIX_RC_NAME ${target})
    endif()
    set(DORVELNIX_RC_FILE_NAME ${DORVELNIX_RC_NAME}${suffix})
    math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
    set(DORVELNIX_RC_DESCRIPTION "${description} (${bits}-bit)")
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
endfunction()
