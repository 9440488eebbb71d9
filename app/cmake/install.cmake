# Where `cmake --install` (and so the Debian package) puts the program: the executable in bin/,
# the web view module in a private library folder, the desktop entry and the hicolor icons in
# share/. The program finds its module relative to its own executable, so the module's folder is
# handed to the window code as a path relative to bin/.
include(GNUInstallDirs)
set(VEZ_INSTALL_MODULE_DIR lib/ve-zirezuzira)
file(RELATIVE_PATH VEZ_MODULE_DIR_FROM_BIN "/${CMAKE_INSTALL_BINDIR}" "/${VEZ_INSTALL_MODULE_DIR}")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/web_view_module.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS VEZ_WEB_VIEW_MODULE_DIR_FROM_BIN="${VEZ_MODULE_DIR_FROM_BIN}")

install(TARGETS ve-zirezuzira RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# dlopen needs no execute bit, and a library file carries none in a Debian package.
install(TARGETS ve-zirezuzira-webview LIBRARY DESTINATION ${VEZ_INSTALL_MODULE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/shell/ve-zirezuzira.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/shell/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        FILES_MATCHING PATTERN "*.png")
