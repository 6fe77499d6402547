# Writes the Debian packages with cpack and checks each one: its file name,
# control fields (name, version, Depends) and exactly the files it holds; its
# copyright file carries the licence in Debian's machine-readable format, and
# its changelog's latest entry is the package's version.
#   -DBUILD_DIR -DWORK_DIR -DCPACK -DDPKG_DEB -DVERSION -DCOPYRIGHT
#   -DLIBDIR (e.g. lib/x86_64-linux-gnu) -DMANDIR -DDATADIR -DWITH_HOST (1 or 0)
function(run output)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${status}): ${command}\n${out}${err}")
    endif()
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(ignored ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR})
set(release "${VERSION}-1")
set(plugin "dorvelnix-plugin")

# package | Depends must match | the files, one regex each, besides the
# copyright file, changelog and lintian overrides every package has
set(packages runtime development)
set(runtime_name ${plugin})
set(runtime_depends "^libc6 \\(>= [0-9.]+\\)$")
set(runtime_files "usr/${LIBDIR}/dorvelnix/libdorvelnix\\.so")
set(development_name libdorvelnix-dev)
set(development_depends "^${plugin} \\(= ${release}\\)$")
set(development_files
    "usr/include/dorvelnix\\.h"
    "usr/${LIBDIR}/pkgconfig/dorvelnix\\.pc"
    "usr/${LIBDIR}/cmake/dorvelnix/dorvelnixCheck\\.cmake"
    "usr/${LIBDIR}/cmake/dorvelnix/dorvelnixLayer\\.cmake"
    "usr/${LIBDIR}/cmake/dorvelnix/dorvelnixConfig\\.cmake"
    "usr/${LIBDIR}/cmake/dorvelnix/dorvelnixConfigVersion\\.cmake"
    "usr/${LIBDIR}/cmake/dorvelnix/dorvelnixTargets\\.cmake")
if(WITH_HOST)
    list(APPEND packages tools)
    set(tools_name dorvelnix-host)
    # The plug-in at exactly this version, and the C library.
    set(tools_depends "^${plugin} \\(= ${release}\\), .*libc6 \\(>= [0-9.]+\\)")
    set(tools_files "usr/bin/dorvelnix-host" "usr/${MANDIR}/man1/dorvelnix-host\\.1\\.gz"
        "usr/${DATADIR}/bash-completion/completions/dorvelnix-host"
        "usr/${LIBDIR}/dorvelnix/libdorvelnix-layer\\.so")
endif()

find_program(GZIP NAMES gzip REQUIRED)
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyrightHolders "${COPYRIGHT}")

file(GLOB written RELATIVE ${WORK_DIR} ${WORK_DIR}/*.deb)
list(LENGTH packages expectedCount)
list(LENGTH written writtenCount)
if(NOT writtenCount EQUAL expectedCount)
    message(FATAL_ERROR "expected ${expectedCount} packages (${packages}), cpack wrote: ${written}")
endif()

foreach(package IN LISTS packages)
    set(name ${${package}_name})
    file(GLOB deb ${WORK_DIR}/${name}_${release}_*.deb)
    if(NOT deb)
        message(FATAL_ERROR "no package ${name}_${release}_<arch>.deb among: ${written}")
    endif()
    foreach(field IN ITEMS Package Version Depends Architecture)
        run(value ${DPKG_DEB} --field ${deb} ${field})
        string(STRIP "${value}" ${field})
    endforeach()
    if(NOT Package STREQUAL name OR NOT Version STREQUAL release OR NOT Depends MATCHES "${${package}_depends}")
        message(FATAL_ERROR "${deb}: Package '${Package}', Version '${Version}', Depends '${Depends}'")
    endif()
    if(NOT deb MATCHES "_${Architecture}\\.deb$")
        message(FATAL_ERROR "${deb}: Architecture '${Architecture}' is not in the file name")
    endif()

    # Exactly the expected files, owned by root, nothing else.
    run(listing ${DPKG_DEB} --contents ${deb})
    string(REGEX MATCHALL "[^\n]+" lines "${listing}")
    set(files "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES " root/root ")
            message(FATAL_ERROR "${deb}: not owned by root: ${line}")
        endif()
        if(line MATCHES "^-" AND line MATCHES " \\./([^ ]+)$")
            list(APPEND files "${CMAKE_MATCH_1}")
        elseif(NOT line MATCHES "^d")
            message(FATAL_ERROR "${deb}: neither file nor directory: ${line}")
        endif()
    endforeach()
    set(unexpected ${files})
    set(docs usr/share/doc/${name})
    foreach(pattern IN LISTS ${package}_files ITEMS "${docs}/copyright" "${docs}/changelog\\.Debian\\.gz"
                    "usr/share/lintian/overrides/${name}")
        list(FILTER unexpected EXCLUDE REGEX "^${pattern}$")
        set(matched ${files})
        list(FILTER matched INCLUDE REGEX "^${pattern}$")
        if(NOT matched)
            message(FATAL_ERROR "${deb}: missing ${pattern}; holds ${files}")
        endif()
    endforeach()
    if(unexpected)
        message(FATAL_ERROR "${deb}: holds files of no purpose here: ${unexpected}")
    endif()

    # The licence, machine-readable; the changelog, at this version.
    set(unpacked ${WORK_DIR}/${name})
    run(ignored ${DPKG_DEB} --extract ${deb} ${unpacked})
    file(READ ${unpacked}/${docs}/copyright copyright)
    if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
       OR NOT copyright MATCHES "\nFiles: \\*\nCopyright: ${copyrightHolders}\nLicense: Expat\n"
       OR NOT copyright MATCHES "\nLicense: Expat\n Permission is hereby granted")
        message(FATAL_ERROR "${deb}: ${docs}/copyright is not the licence in Debian's format:\n${copyright}")
    endif()
    run(changelog ${GZIP} -dc ${unpacked}/${docs}/changelog.Debian.gz)
    if(NOT changelog MATCHES "^dorvelnix \\(${release}\\) ")
        message(FATAL_ERROR "${deb}: the changelog's latest entry is not ${release}:\n${changelog}")
    endif()
    message(STATUS "${name} ${Version} (${Architecture}): Depends: ${Depends}; ${files}")
endforeach()
