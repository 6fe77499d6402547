# Installs the build into a fresh prefix, checks the layout and the
# pkg-config file, then builds the C test host as a project of its own
# against the installed CMake package, with HOST_C_COMPILER, and runs it on
# the installed plug-in.
#   -DBUILD_DIR -DWORK_DIR -DHOST_SOURCE_DIR -DGENERATOR -DBUILD_TYPE
#   -DHOST_C_COMPILER -DTOOLCHAIN_FILE (may be empty) -DWINEPREFIX (may be empty)
#   -DPLUGIN_PATH (relative to the prefix) -DPKG_CONFIG (may be empty)
#   -DWINDOWS (1 for a Windows build)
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

set(hostArgs -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${HOST_C_COMPILER})
if(TOOLCHAIN_FILE)
    list(APPEND hostArgs -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(WINEPREFIX)
    list(APPEND hostArgs -DDORVELNIX_WINEPREFIX=${WINEPREFIX})
endif()
run(${CMAKE_COMMAND} ${hostArgs})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/host --output-on-failure)
