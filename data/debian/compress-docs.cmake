# Run by CPack on the packages' staging tree before they are packed (one folder per component
# under it). Debian keeps manual pages compressed, and the documents of /usr/share/doc/PACKAGE
# that are larger than 4 KiB, but never the copyright file. gzip -9n: no name, no time stamp, so
# the packages build the same each time. Links are left alone: what they lead to is compressed
# where it lies, or is read by a program and must stay as it is.
set(NODULEX_DOC_COMPRESS_FROM 4096) # bytes
cmake_policy(SET CMP0009 NEW) # the listing does not follow links to folders
file(GLOB_RECURSE files "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR file MATCHES "\\.gz$")
    continue()
  endif()
  set(compress FALSE)
  if(file MATCHES "/usr/share/man/[^/]+/[^/]+$")
    set(compress TRUE)
  elseif(file MATCHES "/usr/share/doc/[^/]+/" AND NOT file MATCHES "/usr/share/doc/[^/]+/copyright$")
    file(SIZE "${file}" size)
    if(size GREATER NODULEX_DOC_COMPRESS_FROM)
      set(compress TRUE)
    endif()
  endif()
  if(compress)
    execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
