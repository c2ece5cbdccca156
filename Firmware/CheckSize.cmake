# Fails the build when an image does not have the exact size the machine loads, and
# removes it so the next build makes it again: cmake -DFILE=<path> -DSIZE=<bytes> -P ...
file(SIZE "${FILE}" actual)
if(NOT actual EQUAL SIZE)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "${FILE}: ${actual} bytes, expected ${SIZE}")
endif()
