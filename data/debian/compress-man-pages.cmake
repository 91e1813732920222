# Run by CPack on the packages' staging tree before they are packed (one folder per component
# under it): Debian keeps manual pages compressed with gzip -9n (no name, no time stamp, so the
# packages build the same each time).
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(page IN LISTS files)
  if(page MATCHES "/usr/share/man/[^/]+/[^/]+$" AND NOT page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
