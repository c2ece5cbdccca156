# Installing VUVuve: bin/vuvuve and bin/vuvuve-debugview; share/vuvuve/ with the bundled
# diskette DOS.bin and BIOSData/, where the program looks when the current directory has
# none; the manual page, the desktop entry and its icon. `cpack -G DEB` in the build folder
# makes a Debian package of the same files. The version is project(VERSION) alone.
#
# The program finds its data as ../share/vuvuve from its own folder, so the layout below is
# fixed (bin/ and share/) rather than taken from GNUInstallDirs settings.
if(WIN32)
  return()
endif()

set(VUVUVE_DATA_DEST share/vuvuve)

foreach(program vuvuve vuvuve-debugview)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()

install(FILES ${CMAKE_BINARY_DIR}/run/DOS.bin DESTINATION ${VUVUVE_DATA_DEST})
install(FILES ${CMAKE_BINARY_DIR}/run/BIOSData/VirtualBIOS_INT.bin
              ${CMAKE_BINARY_DIR}/run/BIOSData/VirtualBios_0xf0000.bin
        DESTINATION ${VUVUVE_DATA_DEST}/BIOSData)

# The manual page carries the version; Debian keeps manual pages compressed.
set(VUVUVE_MAN_PAGE ${CMAKE_BINARY_DIR}/doc/vuvuve.1)
configure_file(${CMAKE_SOURCE_DIR}/doc/vuvuve.1.in ${VUVUVE_MAN_PAGE} @ONLY)
find_program(VUVUVE_GZIP gzip)
if(VUVUVE_GZIP)
  add_custom_command(OUTPUT ${VUVUVE_MAN_PAGE}.gz
    COMMAND ${VUVUVE_GZIP} -9 -n -c ${VUVUVE_MAN_PAGE} > ${VUVUVE_MAN_PAGE}.gz
    DEPENDS ${VUVUVE_MAN_PAGE}
    COMMENT "Compressing the manual page vuvuve.1")
  add_custom_target(vuvuve_man_page ALL DEPENDS ${VUVUVE_MAN_PAGE}.gz)
  install(FILES ${VUVUVE_MAN_PAGE}.gz DESTINATION share/man/man1)
else()
  install(FILES ${VUVUVE_MAN_PAGE} DESTINATION share/man/man1)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/data/vuvuve.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/vuvuve.svg DESTINATION share/icons/hicolor/scalable/apps)

# ---- Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vuvuve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small IBM-PC-class emulator")
set(CPACK_PACKAGE_CONTACT "VUVuve developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "An 8086 in real mode with 1 MB of memory, a text-mode video card, a keyboard,\none diskette drive backed by an image file and a clock. It boots a diskette\nimage given by name (vuvuve disk.img), or its bundled disk with a small\nmachine monitor, in a window, in a text terminal or headless for scripts.\nWith --write the guest's changes are saved to the image.")
# The libraries the programs link, found by dpkg-shlibdeps where it is installed (dpkg-dev);
# without it, the same list by name.
find_program(VUVUVE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VUVUVE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libgcc-s1, libstdc++6, libsdl2-2.0-0, libncursesw6, libtinfo6, zlib1g")
endif()
include(CPack)
