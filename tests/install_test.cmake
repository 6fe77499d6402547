# Installs the build into a fresh prefix, checks the layout and the
# pkg-config file, then builds the C test host as a project of its own
# against the installed CMake package, with HOST_C_COMPILER, and runs it on
# the installed plug-in. Where the tools are installed too, a plug-in
# author's project (PLUGIN_PROJECT_DIR) is built the same way and its ctest
# runs the installed dorvelnix-host check on its plug-in.
#   -DBUILD_DIR -DWORK_DIR -DHOST_SOURCE_DIR -DGENERATOR -DBUILD_TYPE
#   -DHOST_C_COMPILER -DTOOLCHAIN_FILE (may be empty) -DWINEPREFIX (may be empty)
#   -DPLUGIN_PATH (relative to the prefix) -DPKG_CONFIG (may be empty)
#   -DWINDOWS (1 for a Windows build) -DPLUGIN_PROJECT_DIR (may be empty)
#   -DHOST_PROJECT_DIR (a host's project that runs its test under the
#   layer; may be empty)
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${status}): ${command}")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --strip)

foreach(file IN ITEMS include/dorvelnix.h ${PLUGIN_PATH})
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
file(GLOB_RECURSE importLibraries ${prefix}/*.a ${prefix}/*.lib)
if(importLibraries)
    message(FATAL_ERROR "installed something to link: ${importLibraries}")
endif()

if(PKG_CONFIG)
    # The include path as a clean absolute path. pkg-config on Windows finds
    # the prefix from the file's place by itself, as --define-prefix does.
    function(pkg_config output pcDir)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcDir} ${PKG_CONFIG} ${ARGN} dorvelnix
            OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "pkg-config ${ARGN} dorvelnix failed (${status})")
        endif()
        set(${output} "${out}" PARENT_SCOPE)
    endfunction()
    function(check_pkg_config root pcDir)
        pkg_config(plugin ${pcDir} ${ARGN} --variable=plugin)
        pkg_config(cflags ${pcDir} ${ARGN} --cflags)
        if(NOT EXISTS "${plugin}" OR NOT cflags STREQUAL "-I${root}/include")
            message(FATAL_ERROR "pkg-config in ${root} gives plugin '${plugin}', cflags '${cflags}'")
        endif()
        message(STATUS "pkg-config ${ARGN}: ${cflags}, plug-in ${plugin}")
    endfunction()
    set(defineArgs "")
    if(WINDOWS)
        set(defineArgs --define-prefix)
    endif()
    file(GLOB_RECURSE pcFile ${prefix}/dorvelnix.pc)
    get_filename_component(pcDir "${pcFile}" DIRECTORY)
    check_pkg_config(${prefix} ${pcDir} ${defineArgs})
    # Moved as a whole, a tree with its .pc in lib/pkgconfig is followed by
    # --define-prefix.
    if(pcDir STREQUAL "${prefix}/lib/pkgconfig")
        set(moved ${WORK_DIR}/moved)
        file(RENAME ${prefix} ${moved})
        check_pkg_config(${moved} ${moved}/lib/pkgconfig --define-prefix)
        file(RENAME ${moved} ${prefix})
    endif()
endif()

# A project of its own against the installed package: configured, built and
# its tests run.
function(build_and_test source binary)
    set(args -S ${source} -B ${binary} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${HOST_C_COMPILER})
    if(TOOLCHAIN_FILE)
        list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
    endif()
    if(WINEPREFIX)
        list(APPEND args -DDORVELNIX_WINEPREFIX=${WINEPREFIX})
    endif()
    run(${CMAKE_COMMAND} ${args})
    run(${CMAKE_COMMAND} --build ${binary})
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${binary} --output-on-failure
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
    message(STATUS "${out}")
    if(NOT status EQUAL 0 OR out MATCHES "No tests were found")
        message(FATAL_ERROR "the tests of ${source} failed (${status})")
    endif()
    set(tested "${out}" PARENT_SCOPE)
endfunction()

build_and_test(${HOST_SOURCE_DIR} ${WORK_DIR}/host)
if(PLUGIN_PROJECT_DIR)
    build_and_test(${PLUGIN_PROJECT_DIR} ${WORK_DIR}/plugin)
    if(NOT tested MATCHES "pin_plugin_check [.]+ *Passed")
        message(FATAL_ERROR "dorvelnix_add_check added no passing check of the plug-in")
    endif()
endif()
if(HOST_PROJECT_DIR)
    build_and_test(${HOST_PROJECT_DIR} ${WORK_DIR}/host_project)
    if(NOT tested MATCHES "pin_host_under_layer [.]+ *Passed")
        message(FATAL_ERROR "dorvelnix_add_layer_test added no passing test of the host under the layer")
    endif()
endif()
