# Installs the files that name installed paths or belong in /etc: the service unit, the
# lighttpd snippets, the daemon's options file and the rotation of its common log.
# This runs at install time, because only then is the prefix known: the Debian package
# installs under /usr whatever prefix the build was configured with. Configuration files go to
# /etc for the prefix /usr and under the prefix otherwise, as GNUInstallDirs places them.
#
# Set by the caller: NODULEX_DATA_DIR (data/ of the sources), NODULEX_GENERATED_DIR (a build
# folder), NODULEX_INSTALL_SBINDIR and NODULEX_INSTALL_DATADIR (relative to the prefix).

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()

set(NODULEX_SBINDIR "${prefix}/${NODULEX_INSTALL_SBINDIR}")
set(NODULEX_DEFAULTS_FILE "${sysconfdir}/default/nodulexd")
set(NODULEX_WWW_DIR "${prefix}/${NODULEX_INSTALL_DATADIR}/www")
set(NODULEX_SHARE_DIR "${prefix}/${NODULEX_INSTALL_DATADIR}")
# The gateway's and the inventory page's working directories; tools/install-service.sh and the
# package's postinst make them.
set(NODULEX_GATEWAY_DIR "/var/lib/nodulex-gateway")
set(NODULEX_INVENTORY_DIR "/var/lib/nodulex-inventory")

# One folder per prefix, so that installs under different prefixes never share a file.
set(generated "${NODULEX_GENERATED_DIR}/install${prefix}")
configure_file("${NODULEX_DATA_DIR}/systemd/nodulexd.service.in"
               "${generated}/nodulexd.service" @ONLY)
configure_file("${NODULEX_DATA_DIR}/lighttpd/50-nodulex-gateway.conf.in"
               "${generated}/50-nodulex-gateway.conf" @ONLY)
configure_file("${NODULEX_DATA_DIR}/lighttpd/50-nodulex-inventory.conf.in"
               "${generated}/50-nodulex-inventory.conf" @ONLY)

file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     FILES "${generated}/nodulexd.service")
file(INSTALL DESTINATION "${sysconfdir}/lighttpd/conf-available" TYPE FILE
     FILES "${generated}/50-nodulex-gateway.conf" "${generated}/50-nodulex-inventory.conf")
# The daemon's options and the log rotation are the operator's: an install over an existing
# file keeps it. (The Debian package ships them as conffiles, and dpkg asks before replacing a
# changed one.)
function(nodulex_install_operator_file source directory)
  get_filename_component(name "${source}" NAME)
  if(EXISTS "$ENV{DESTDIR}${directory}/${name}")
    message(STATUS "Keeping: $ENV{DESTDIR}${directory}/${name}")
  else()
    file(INSTALL DESTINATION "${directory}" TYPE FILE FILES "${source}")
  endif()
endfunction()
nodulex_install_operator_file("${NODULEX_DATA_DIR}/default/nodulexd" "${sysconfdir}/default")
nodulex_install_operator_file("${NODULEX_DATA_DIR}/logrotate/nodulex" "${sysconfdir}/logrotate.d")
nodulex_install_operator_file("${NODULEX_DATA_DIR}/nodulexd.conf" "${sysconfdir}/nodulex")
