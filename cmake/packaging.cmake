# The Debian packages. `cpack -G DEB` in the build tree makes one package per install component
# from what `cmake --install` installs, under /usr:
#   nodulex         the daemon, nodulexctl, the web gateway, the inventory page, the system
#                   files and the service set-up (the maintainer scripts of data/debian/); no Qt
#   nodulex-common  what the daemon and the Qt programs both read: the manufacturer lists and
#                   the help book (the operator's guide with the documents it links to)
#   nodulex-gui     the Qt console cfgnodx and the Qt viewer viewnx, their menu entries and icons
# Every install() rule names one of the three components.

# Build trees configured earlier hold the former default, an address on localhost, which
# lintian refuses; they get the present one.
if(NODULEX_PACKAGE_MAINTAINER STREQUAL "Nodulex maintainers <root@localhost>")
  unset(NODULEX_PACKAGE_MAINTAINER CACHE)
endif()
set(NODULEX_PACKAGE_MAINTAINER "Nodulex Maintainers <maintainers@nodulex.invalid>"
    CACHE STRING "Maintainer of the Debian packages (Maintainer field and changelog)")
# The Debian revision is the top entry's of the Debian changelog, so the two never disagree.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/debian/changelog.in NODULEX_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT NODULEX_CHANGELOG_TOP MATCHES "^nodulex \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "data/debian/changelog.in does not start with an entry for ${PROJECT_VERSION}: "
                      "${NODULEX_CHANGELOG_TOP}")
endif()
set(NODULEX_PACKAGE_REVISION ${CMAKE_MATCH_1})
set(NODULEX_SERVER_COMPONENT nodulex)
set(NODULEX_COMMON_COMPONENT nodulex-common)
set(NODULEX_GUI_COMPONENT nodulex-gui)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodulex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NODULEX_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)  # one package per component
set(CPACK_COMPONENTS_ALL ${NODULEX_SERVER_COMPONENT} ${NODULEX_COMMON_COMPONENT}
                         ${NODULEX_GUI_COMPONENT})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${NODULEX_PACKAGE_REVISION})

# Installed as dpkg will install it, with DESTDIR under the prefix /usr, so that the files
# that belong in /etc land there.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/data/debian/compress-docs.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# --- nodulex: the libraries come from dpkg-shlibdeps (no Qt: nothing of it links Qt); the
# maintainer scripts need useradd; the lists are nodulex-common's. nodulex-refresh-oui reads
# the registry; the gateway wants a web server.
set(CPACK_DEBIAN_NODULEX_PACKAGE_NAME nodulex)
set(CPACK_DEBIAN_NODULEX_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_NODULEX_PACKAGE_DEPENDS "passwd")
set(CPACK_COMPONENT_NODULEX_DEPENDS ${NODULEX_COMMON_COMPONENT})
set(CPACK_DEBIAN_NODULEX_PACKAGE_RECOMMENDS "ieee-data")
set(CPACK_DEBIAN_NODULEX_PACKAGE_SUGGESTS "lighttpd, logrotate, nodulex-gui")
set(CPACK_DEBIAN_NODULEX_DESCRIPTION
    "LAN host inventory daemon (ARP, ICMP echo, NetBIOS)
Nodulex keeps an inventory of the hosts on the local network: for every host
on the chosen subnets and address ranges the IPv4 address, the MAC address,
the maker of the network adapter, the NetBIOS name and the reverse-DNS name,
again on a timer or on request.

This package holds the scanning daemon nodulexd with its systemd unit, the
web gateway NX_View.cgi and the inventory page NX_Inventory.cgi with their
lighttpd snippets and the command-line client nodulexctl. The Qt console and
viewer are in nodulex-gui.")

# --- nodulex-common: data only, the same on every architecture.
set(CPACK_DEBIAN_NODULEX-COMMON_PACKAGE_NAME nodulex-common)
set(CPACK_DEBIAN_NODULEX-COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_NODULEX-COMMON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_NODULEX-COMMON_DESCRIPTION
    "shared files of the Nodulex LAN host inventory
Nodulex keeps an inventory of the hosts on the local network, taken by its
daemon nodulexd.

This package holds what the daemon and the Qt programs both read: the
manufacturer lists made from the IEEE registries, and the operator's guide
with the documents it links to, which the viewer shows as its help.")

# --- nodulex-gui: Qt comes from dpkg-shlibdeps. A desktop that only views a remote daemon
# needs the lists and the help book, not the daemon.
set(CPACK_DEBIAN_NODULEX-GUI_PACKAGE_NAME nodulex-gui)
set(CPACK_DEBIAN_NODULEX-GUI_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_NODULEX-GUI_DEPENDS ${NODULEX_COMMON_COMPONENT})
set(CPACK_DEBIAN_NODULEX-GUI_DESCRIPTION
    "Qt console and result viewer of the Nodulex LAN host inventory
Nodulex keeps an inventory of the hosts on the local network, taken by its
daemon nodulexd.

This package holds the configuration console cfgnodx, which fetches, edits
and sends back the daemon's settings, and the result viewer viewnx, which
shows the newest scan as a table, starts scans and saves results.")

# The maintainer scripts carry the set-up steps that tools/install-service.sh shares with them,
# so that a purge still knows them once the package's files are gone. They are nodulex's alone.
set(NODULEX_PACKAGE_DATADIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/nodulex)
set(NODULEX_PACKAGE_CGI_PROGRAM
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/nodulex/NX_View.cgi)
file(READ ${PROJECT_SOURCE_DIR}/data/debian/nodulex-setup.sh NODULEX_SETUP_FUNCTIONS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/data/debian/nodulex-setup.sh)
set(NODULEX_PACKAGE_CONTROL ${PROJECT_BINARY_DIR}/debian)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/${script}.in ${NODULEX_PACKAGE_CONTROL}/${script}
                 @ONLY)
endforeach()
# What install_system_files.cmake puts in /etc, one conffile a line.
set(NODULEX_SERVER_CONFFILES
    /etc/default/nodulexd
    /etc/lighttpd/conf-available/50-nodulex-gateway.conf
    /etc/lighttpd/conf-available/50-nodulex-inventory.conf
    /etc/logrotate.d/nodulex
    /etc/nodulex/nodulexd.conf)
list(JOIN NODULEX_SERVER_CONFFILES "\n" NODULEX_CONFFILES_TEXT)
file(WRITE ${NODULEX_PACKAGE_CONTROL}/conffiles "${NODULEX_CONFFILES_TEXT}\n")
set(CPACK_DEBIAN_NODULEX_PACKAGE_CONTROL_EXTRA
    ${NODULEX_PACKAGE_CONTROL}/postinst ${NODULEX_PACKAGE_CONTROL}/prerm
    ${NODULEX_PACKAGE_CONTROL}/postrm ${NODULEX_PACKAGE_CONTROL}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Each package's /usr/share/doc/PACKAGE holds the copyright file and the Debian changelog,
# compressed as Debian keeps it (gzip -9n: no name, no time stamp, the same bytes each build).
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${NODULEX_PACKAGE_CONTROL}/changelog
               @ONLY)
set(NODULEX_PACKAGE_CHANGELOG ${NODULEX_PACKAGE_CONTROL}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${NODULEX_PACKAGE_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E copy ${NODULEX_PACKAGE_CONTROL}/changelog
          ${NODULEX_PACKAGE_CONTROL}/changelog.Debian
  COMMAND gzip -9nf ${NODULEX_PACKAGE_CONTROL}/changelog.Debian
  DEPENDS ${NODULEX_PACKAGE_CONTROL}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${NODULEX_PACKAGE_CHANGELOG})
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${NODULEX_PACKAGE_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
endforeach()

include(CPack)
