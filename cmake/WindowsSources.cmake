# For the Windows build: drops from a list of sources the files written for POSIX alone,
# those that include a POSIX-only header (sockets, unistd, poll, termios...) and never
# mention _WIN32. A file with a Windows branch of its own stays in. Each file dropped is
# named in the configure output, so that a missing feature on Windows is visible there.
#   vuvuve_drop_posix_only(<list variable>)
function(vuvuve_drop_posix_only list_var)
  set(kept)
  foreach(file IN LISTS ${list_var})
    file(STRINGS ${file} posix REGEX
      "^[ \t]*#[ \t]*include[ \t]*<(unistd|poll|fcntl|termios|pwd|dlfcn|pthread|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|netdb)\\.h>")
    file(STRINGS ${file} windows REGEX "_WIN32")
    if(posix AND NOT windows)
      file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${file})
      message(STATUS "Windows build: ${name} left out (POSIX only)")
    else()
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()
