# The packages cpack writes into the build tree, from the install components
# (runtime, development, tools):
#   Linux:   Debian packages, one per component: dorvelnix-plugin (the
#            plug-in, a loadable module), libdorvelnix-dev (header, CMake
#            package, pkg-config file) and dorvelnix-host (the tool, its
#            manual page and bash completion), each with its copyright file
#            (the licence) and changelog in /usr/share/doc/<package>.
#   Windows: one zip holding everything, with a README.md written for
#            Windows, the examples, CHANGELOG.md and LICENSE.
# Debian paths (the multiarch library directory) need CMAKE_INSTALL_PREFIX=/usr
# at configure time, as the package presets have it.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${DORVELNIX_VENDOR}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET dorvelnix-host)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

if(WIN32)
    # The zip's README is written for Windows, with CR LF line ends; the DLLs
    # it names are those the programs import (the zip's test reads them).
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(DORVELNIX_ZIP_BITS 64)
    else()
        set(DORVELNIX_ZIP_BITS 32)
    endif()
    set(DORVELNIX_ZIP_HOST_DLLS "`KERNEL32.dll`, `ADVAPI32.dll`, `bcrypt.dll`, `msvcrt.dll`, `SETUPAPI.dll`")
    set(DORVELNIX_ZIP_PLUGIN_DLLS "`KERNEL32.dll`, `msvcrt.dll`")
    set(DORVELNIX_ZIP_LAYER_DLLS "`KERNEL32.dll`, `ADVAPI32.dll`, `msvcrt.dll`")
    configure_file(doc/windows-zip/README.md.in ${PROJECT_BINARY_DIR}/windows-zip/README.md @ONLY
        NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/windows-zip/README.md CHANGELOG.md LICENSE DESTINATION .
        COMPONENT runtime)
    install(FILES examples/c/pin_host.c DESTINATION examples/c COMPONENT development)
    install(FILES examples/python/pin_host.py DESTINATION examples/python COMPONENT development)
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
    # Set it to the address of whoever builds and ships the packages; the
    # default is a placeholder in a domain reserved for examples.
    set(DORVELNIX_PACKAGE_MAINTAINER "${DORVELNIX_VENDOR} <dorvelnix@example.org>" CACHE STRING
        "Maintainer field of the Debian packages and their changelog: Name <address>")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DORVELNIX_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    # The files are installed under DESTDIR with the real prefix, so that what
    # is written while installing (the pkg-config file) names /usr.
    set(CPACK_SET_DESTDIR ON)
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
    # Named for what it holds: a plug-in, which nothing links.
    set(runtimePackage ${PROJECT_NAME}-plugin)

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtimePackage})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "PIN pad device plug-in
A small loadable module that a host application loads at run time to read
PINs typed on a PIN pad, through port operations the host lends it. Its one
export is addDevice. Hosts load it by its path:
${CMAKE_INSTALL_PREFIX}/${DORVELNIX_PLUGIN_INSTALL_PATH}")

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
against the conformance scenarios. dorvelnix-layer, beside the plug-in,
takes the plug-in's place in a host to trace its calls and judge its side
of the contract.")

    # Every package's copyright file (the licence, in Debian's machine-readable
    # format) and changelog, in /usr/share/doc/<package>. The licence text is
    # what follows LICENSE's copyright line; in the copyright file every line
    # of it is indented and an empty line is a dot.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    string(FIND "${licence}" "${DORVELNIX_COPYRIGHT}\n" textStart)
    string(LENGTH "${DORVELNIX_COPYRIGHT}\n" skipped)
    math(EXPR textStart "${textStart} + ${skipped}")
    string(SUBSTRING "${licence}" ${textStart} -1 licence)
    string(STRIP "${licence}" licence)
    string(REPLACE "\n\n" "\n.\n" licence "${licence}")
    string(REPLACE "\n" "\n " licence "${licence}")
    set(DORVELNIX_DEBIAN_LICENSE " ${licence}")
    string(REGEX REPLACE "^Copyright \\(c\\) " "" DORVELNIX_DEBIAN_COPYRIGHT "${DORVELNIX_COPYRIGHT}")
    set(debianDocs ${PROJECT_BINARY_DIR}/debian)
    configure_file(cmake/debian/copyright.in ${debianDocs}/copyright @ONLY)
    configure_file(cmake/debian/changelog.in ${debianDocs}/changelog.Debian @ONLY)
    # Compressed as Debian wants it: at most, with no name or time inside.
    find_program(DORVELNIX_GZIP NAMES gzip REQUIRED)
    add_custom_command(OUTPUT ${debianDocs}/changelog.Debian.gz
        COMMAND ${DORVELNIX_GZIP} -9n < ${debianDocs}/changelog.Debian > ${debianDocs}/changelog.Debian.gz
        DEPENDS ${debianDocs}/changelog.Debian
        COMMENT "Compressing the Debian changelog")
    add_custom_target(dorvelnix_debian_changelog ALL DEPENDS ${debianDocs}/changelog.Debian.gz)
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
        string(TOUPPER ${component} upper)
        set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
        install(FILES ${debianDocs}/copyright ${debianDocs}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
        # What lintian reports that does not apply to these packages, each
        # with its reason in the file.
        install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
    endforeach()
endif()

include(CPack)
