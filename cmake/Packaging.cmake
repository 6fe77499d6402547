# The packages cpack writes into the build tree, from the install components
# (runtime, development, tools):
#   Linux:   Debian packages, one per component: libdorvelnix<major> (the
#            plug-in), libdorvelnix-dev (header, CMake package, pkg-config
#            file) and dorvelnix-host (the tool and its manual page).
#   Windows: one zip holding everything, with README.md and CHANGELOG.md.
# Debian paths (the multiarch library directory) need CMAKE_INSTALL_PREFIX=/usr
# at configure time, as the package preset has it.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The dorvelnix developers")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET dorvelnix-host)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

if(WIN32)
    install(FILES README.md CHANGELOG.md LICENSE DESTINATION . COMPONENT runtime)
    set(CPACK_GENERATOR ZIP)
    # One archive with every component.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
    set(CPACK_MONOLITHIC_INSTALL OFF)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_SYSTEM_NAME windows-x86_64)
    else()
        set(CPACK_SYSTEM_NAME windows-i686)
    endif()
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(DORVELNIX_PACKAGE_MAINTAINER "The dorvelnix developers <dorvelnix@localhost>" CACHE STRING
        "Maintainer field of the Debian packages")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DORVELNIX_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    # Each package's description below starts with a synopsis of its own.
    # cpack would put the project's summary in front of it, unless the summary
    # is cpack's default.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # Depends on the C library (and the tool's C++ runtime) as dpkg-shlibdeps
    # finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "i386-linux-gnu")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
    elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "x86_64-linux-gnu")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    endif()
    set(exactVersion "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
    set(runtimePackage lib${PROJECT_NAME}${PROJECT_VERSION_MAJOR})

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtimePackage})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "PIN pad device plug-in
A small shared library that a host application loads at run time to read
PINs typed on a PIN pad, through port operations the host lends it. Its one
export is addDevice.")

    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME lib${PROJECT_NAME}-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtimePackage} (= ${exactVersion})")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "PIN pad device plug-in (development files)
The C header dorvelnix.h that hosts compile against, a pkg-config file and a
CMake package that give the header and the installed plug-in's path.")

    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${PROJECT_NAME}-host)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtimePackage} (= ${exactVersion})")
    set(CPACK_DEBIAN_TOOLS_DESCRIPTION "PIN pad plug-in reference host, keypad simulator and check
dorvelnix-host reads PINs through the installed plug-in from a built-in
keypad simulator or a serial PIN pad, and checks any plug-in of this ABI
against the conformance scenarios.")
endif()

include(CPack)
