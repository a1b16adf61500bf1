# Debian packages, built with "cpack" from a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/build-packages.sh): yelk-sarnet holds the console, the lock components, the admin
# tool, the desktop entry and the documentation; yelk-lockserver holds the server and its unit.
# Install rules name their package by install component: console (the default) or lockserver.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yelk-sarnet)
set(CPACK_PACKAGE_VENDOR "Yelk Sarnet")
if(NOT CPACK_PACKAGE_CONTACT)
    set(CPACK_PACKAGE_CONTACT "Yelk Sarnet maintainers <maintainers@yelk-sarnet.example>")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own summary line; a project-wide one would be put
# in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# The packages install where the build was configured to: the paths compiled into the programs
# and written into the unit are then the ones the package holds.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console lockserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the shared libraries the programs and plug-ins actually link
# (dpkg-shlibdeps); only what no binary links is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME yelk-sarnet)
# Qt loads its display plug-ins at run time; the window's face, made for the design's control
# sizes, comes from Wine's fonts.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wine")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS yelk-lockserver)
# Extended descriptions are wrapped to fit Debian's 80 columns with the leading space.
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION "console for Yelk and Ombrix software-protection locks
The Yelk Sarnet console opens Yelk (classic) and Ombrix (second-model)
locks with their keys, shows their status codes and reads or writes
their cells: serial number, special ID, data partition, counter, timer
and network users. Locks are attached to this computer or served over
the network by yelk-lockserver.
.
This package holds the console, the two lock components it loads, the
lock admin tool yelk-lockadmin and the lock store that emulates the
attached lock hardware.")

set(CPACK_DEBIAN_LOCKSERVER_PACKAGE_NAME yelk-lockserver)
set(CPACK_DEBIAN_LOCKSERVER_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_LOCKSERVER_PACKAGE_SUGGESTS yelk-sarnet)
set(CPACK_DEBIAN_LOCKSERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_LOCKSERVER_DESCRIPTION "lock server for Yelk Sarnet consoles
yelk-lockserver serves the attached locks of a Yelk Sarnet lock store to
consoles on other computers, each session taking one of a lock's network
seats. Keys never cross the network.
.
The systemd unit yelk-lockserver.service runs it as the system user
_yelk-lockserver on the store /var/lib/yelk-lockserver/locks.db,
listening on 127.0.0.1. It is installed disabled.")

# Each package's /usr/share/doc/<package> holds its copyright, the project's LICENSE in Debian's
# machine-readable form, and changelog.Debian.gz naming this version; its lintian overrides say
# why each is there.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the license text")
endif()
set(YELK_COPYRIGHT ${CMAKE_MATCH_1})
# The text below the copyright line as a continued field: each line indented, blank ones as " .".
string(STRIP "${CMAKE_MATCH_2}" licenseText)
string(REPLACE "\n\n" "\n.\n" licenseText "${licenseText}")
string(REPLACE "\n" "\n " licenseText "${licenseText}")
set(YELK_LICENSE_TEXT " ${licenseText}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in debian/copyright @ONLY)

find_program(GZIP gzip REQUIRED)
set(YELK_PACKAGE_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
string(TIMESTAMP YELK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upperComponent)
    set(YELK_PACKAGE ${CPACK_DEBIAN_${upperComponent}_PACKAGE_NAME})
    set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/${YELK_PACKAGE}/changelog.Debian)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${changelog} @ONLY)
    add_custom_command(OUTPUT ${changelog}.gz
        COMMAND ${GZIP} -9nc ${changelog} > ${changelog}.gz
        DEPENDS ${changelog}
        COMMENT "Making the Debian changelog of ${YELK_PACKAGE}")
    list(APPEND changelogs ${changelog}.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${YELK_PACKAGE} COMPONENT ${component})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${YELK_PACKAGE} COMPONENT ${component})
endforeach()
add_custom_target(yelk_debian_changelogs ALL DEPENDS ${changelogs})

include(CPack)
