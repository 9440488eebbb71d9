# The Debian package of the program (scripts/package): CPack's DEB generator over the install
# rules, with the documents every Debian package carries. Installing into share/applications and
# share/icons/hicolor fires the desktop database's and the icon cache's own triggers, so the
# package brings no maintainer scripts for them (the ones CPack writes only call ldconfig, as it
# does for any package with a shared object under /usr/lib).

# Without the window there is no program to package.
if(NOT TARGET ve-zirezuzira)
  return()
endif()
include(GNUInstallDirs)
set(VEZ_PACKAGE_NAME ve-zirezuzira)
set(VEZ_PACKAGE_MAINTAINER "VE Zirezuzira maintainers <maintainers@ve-zirezuzira.example>")

# Debian wants the changelog and the manual page compressed to the maximum, without a time stamp
# in the gzip header, so the package builds alike every time.
find_program(VEZ_GZIP gzip REQUIRED)
function(vez_gzip_for_package source destination)
  get_filename_component(name ${source} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND ${VEZ_GZIP} -9nc ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing ${name} for the package")
  add_custom_target(vez_package_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

vez_gzip_for_package(${CMAKE_CURRENT_LIST_DIR}/changelog
                     ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEZ_PACKAGE_NAME})
vez_gzip_for_package(${CMAKE_CURRENT_LIST_DIR}/ve-zirezuzira.1 ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEZ_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEZ_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VEZ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Discover, control and monitor VELTANO devices on your network")
# Lines of at most 80 columns, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
    "VE Zirezuzira finds VELTANO audio devices on the local network by mDNS,
above all the 8-channel A/D converter DU-VU8+, shows their channels, gains
and meters live in its own window and sends the user's edits back to them.
It also serves the same control surface, with a REST and WebSocket API, to
browsers and phones on the network.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
