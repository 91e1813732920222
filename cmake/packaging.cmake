# The Debian package. `cpack -G DEB` in the build tree makes nodulex_<version>_<arch>.deb from
# what `cmake --install` installs, under /usr, with the maintainer scripts of data/debian/.

set(NODULEX_PACKAGE_MAINTAINER "Nodulex maintainers <root@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodulex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NODULEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LAN host inventory by ARP, ICMP echo and NetBIOS")
set(CPACK_PACKAGE_DESCRIPTION
    "Nodulex keeps an inventory of the hosts on the local network: for every host
on the chosen subnets and address ranges the IPv4 address, the MAC address,
the maker of the network adapter, the NetBIOS name and the reverse-DNS name,
again on a timer or on request.

This package holds the scanning daemon nodulexd with its systemd unit, the Qt
configuration console cfgnodx, the Qt result viewer viewnx, and the web
gateway NX_View.cgi with a lighttpd snippet.")

# Installed as dpkg will install it, with DESTDIR under the prefix /usr, so that the files
# that belong in /etc land there.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/data/debian/compress-man-pages.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The libraries come from dpkg-shlibdeps; the maintainer scripts need useradd and a services
# database to add to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "netbase, passwd")
# nodulex-refresh-oui reads the registry; the gateway wants a web server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ieee-data")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lighttpd")

# The maintainer scripts carry the set-up steps that tools/install-service.sh shares with them,
# and the service entries of data/services, so that a purge still knows them once the
# package's files are gone.
set(NODULEX_PACKAGE_DATADIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/nodulex)
set(NODULEX_PACKAGE_CGI_PROGRAM
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/nodulex/NX_View.cgi)
file(READ ${PROJECT_SOURCE_DIR}/data/debian/nodulex-setup.sh NODULEX_SETUP_FUNCTIONS)
file(READ ${PROJECT_SOURCE_DIR}/data/services NODULEX_SERVICE_ENTRIES)
string(STRIP "${NODULEX_SERVICE_ENTRIES}" NODULEX_SERVICE_ENTRIES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/data/debian/nodulex-setup.sh ${PROJECT_SOURCE_DIR}/data/services)
set(NODULEX_PACKAGE_CONTROL ${PROJECT_BINARY_DIR}/debian)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/${script}.in ${NODULEX_PACKAGE_CONTROL}/${script}
                 @ONLY)
endforeach()
file(WRITE ${NODULEX_PACKAGE_CONTROL}/conffiles
     "/etc/default/nodulexd\n/etc/lighttpd/conf-available/50-nodulex-gateway.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${NODULEX_PACKAGE_CONTROL}/postinst ${NODULEX_PACKAGE_CONTROL}/prerm
    ${NODULEX_PACKAGE_CONTROL}/postrm ${NODULEX_PACKAGE_CONTROL}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
