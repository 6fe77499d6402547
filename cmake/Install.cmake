# cmake --install: the header, the plug-in library, a CMake package and a
# pkg-config file, in three components that the packages follow: runtime (the
# plug-in), development (header, CMake package, pkg-config file) and tools
# (dorvelnix-host, its manual page and bash completion, installed from
# tools/host). Hosts load the plug-in at run time, so the package offers
# the header as dorvelnix::headers and the plug-in only as a file to load,
# dorvelnix::plugin, never as something to link.
include(CMakePackageConfigHelpers)

set(DORVELNIX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dorvelnix)
set(DORVELNIX_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Where the plug-in lands, relative to the prefix: DLLs beside programs, as
# Windows has it; elsewhere a loadable module in a directory of its own under
# the libraries (lib/<multiarch>/dorvelnix/ on Debian), out of the linker's
# and ldconfig's way, since nothing links it and it has no SONAME.
if(WIN32)
    set(DORVELNIX_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_BINDIR})
    set(DORVELNIX_PLUGIN_FILE dorvelnix${CMAKE_SHARED_LIBRARY_SUFFIX})
else()
    set(DORVELNIX_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})
    set(DORVELNIX_PLUGIN_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}dorvelnix${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
set(DORVELNIX_PLUGIN_INSTALL_PATH ${DORVELNIX_PLUGIN_INSTALL_DIR}/${DORVELNIX_PLUGIN_FILE})
# dorvelnix-layer lies beside it.
set(DORVELNIX_LAYER_INSTALL_PATH
    ${DORVELNIX_PLUGIN_INSTALL_DIR}/${CMAKE_SHARED_LIBRARY_PREFIX}dorvelnix-layer${CMAKE_SHARED_LIBRARY_SUFFIX})
if(WIN32)
    set(DORVELNIX_LAYER_INSTALL_PATH ${DORVELNIX_PLUGIN_INSTALL_DIR}/dorvelnix-layer${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()

# No import library: nothing links the plug-in.
install(TARGETS dorvelnix
    RUNTIME DESTINATION ${DORVELNIX_PLUGIN_INSTALL_DIR} COMPONENT runtime
    LIBRARY DESTINATION ${DORVELNIX_PLUGIN_INSTALL_DIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development EXCLUDE_FROM_ALL)
install(FILES include/dorvelnix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(TARGETS dorvelnix_headers EXPORT dorvelnixTargets COMPONENT development)
install(EXPORT dorvelnixTargets NAMESPACE dorvelnix:: DESTINATION ${DORVELNIX_CMAKE_INSTALL_DIR}
    COMPONENT development)
# Where dorvelnix-host lands, for the package's check function.
set(DORVELNIX_HOST_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/dorvelnix-host${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(cmake/dorvelnixConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/dorvelnixConfig.cmake
    INSTALL_DESTINATION ${DORVELNIX_CMAKE_INSTALL_DIR}
    PATH_VARS DORVELNIX_PLUGIN_INSTALL_PATH DORVELNIX_HOST_INSTALL_PATH DORVELNIX_LAYER_INSTALL_PATH)
# The version check also compares pointer widths: a plug-in built for 4-byte
# pointers is no match for a host with 8-byte ones.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dorvelnixConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/dorvelnixConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/dorvelnixConfigVersion.cmake
    cmake/dorvelnixCheck.cmake
    cmake/dorvelnixLayer.cmake
    DESTINATION ${DORVELNIX_CMAKE_INSTALL_DIR} COMPONENT development)

# The .pc file's prefix. A Windows zip unpacks anywhere, so there it is found
# from the file's own place (pkg-config on Windows redefines it so by
# default, printing clean paths). Elsewhere it is the prefix the files are
# installed under (cmake --install --prefix included), written when
# installing, so that pkg-config prints plain absolute paths; a tree moved
# as a whole is followed by pkg-config --define-prefix.
if(WIN32)
    file(RELATIVE_PATH pcToPrefix /prefix/${DORVELNIX_PKGCONFIG_INSTALL_DIR} /prefix)
    string(REGEX REPLACE "/$" "" pcToPrefix "${pcToPrefix}")
    set(DORVELNIX_PKGCONFIG_PREFIX "\${pcfiledir}/${pcToPrefix}")
    configure_file(cmake/dorvelnix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dorvelnix.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dorvelnix.pc DESTINATION ${DORVELNIX_PKGCONFIG_INSTALL_DIR}
        COMPONENT development)
else()
    # Everything but the prefix now; the prefix when installing.
    set(DORVELNIX_PKGCONFIG_PREFIX "@DORVELNIX_PKGCONFIG_PREFIX@")
    configure_file(cmake/dorvelnix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dorvelnix.pc.in @ONLY)
    install(CODE "set(dorvelnixPcTemplate \"${CMAKE_CURRENT_BINARY_DIR}/dorvelnix.pc.in\")
        set(dorvelnixPcDir \"${DORVELNIX_PKGCONFIG_INSTALL_DIR}\")" COMPONENT development)
    install(CODE [[
        set(DORVELNIX_PKGCONFIG_PREFIX "${CMAKE_INSTALL_PREFIX}")
        set(pcFile "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dorvelnixPcDir}/dorvelnix.pc")
        message(STATUS "Installing: ${pcFile}")
        configure_file("${dorvelnixPcTemplate}" "${pcFile}" @ONLY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pcFile}")
    ]] COMPONENT development)
endif()

# dorvelnix-host finds the installed plug-in by this path, relative to its own
# directory (beside it on Windows).
file(RELATIVE_PATH DORVELNIX_PLUGIN_FROM_PROGRAM
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${DORVELNIX_PLUGIN_INSTALL_PATH})
