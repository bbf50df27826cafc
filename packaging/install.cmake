# What `cmake --install` puts where, and so what the package holds: the host
# in bin; the host library and the modules in lib/korvane (found by the host
# through its run path, and by the host library beside itself); the shipped
# defaults of a new board and the browser page under share/korvane; the
# default settings under /etc/korvane. The host finds each of these relative
# to where the host library is (server/config/paths.cc), so the tree may be
# installed under any prefix.
install(TARGETS korvane-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS korvane_host LIBRARY DESTINATION ${KORVANE_INSTALL_LIBDIR})
install(TARGETS korvane LIBRARY DESTINATION ${KORVANE_INSTALL_LIBDIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/messages/ DESTINATION ${KORVANE_INSTALL_SHAREDIR}/defaults)
install(FILES ${CMAKE_SOURCE_DIR}/web/index.html ${CMAKE_SOURCE_DIR}/web/board.js ${CMAKE_SOURCE_DIR}/web/board.css
  DESTINATION ${KORVANE_INSTALL_SHAREDIR}/web)
# The terminal of the page, as npm installed it for the build (scripts/setup).
set(KORVANE_XTERM ${CMAKE_SOURCE_DIR}/web/node_modules/@xterm)
set(KORVANE_WEB_XTERM ${KORVANE_INSTALL_SHAREDIR}/web/node_modules/@xterm)
install(FILES ${KORVANE_XTERM}/xterm/lib/xterm.js DESTINATION ${KORVANE_WEB_XTERM}/xterm/lib)
install(FILES ${KORVANE_XTERM}/xterm/css/xterm.css DESTINATION ${KORVANE_WEB_XTERM}/xterm/css)
install(FILES ${KORVANE_XTERM}/xterm/LICENSE DESTINATION ${KORVANE_WEB_XTERM}/xterm)
install(FILES ${KORVANE_XTERM}/addon-fit/lib/addon-fit.js DESTINATION ${KORVANE_WEB_XTERM}/addon-fit/lib)
install(FILES ${KORVANE_XTERM}/addon-fit/LICENSE DESTINATION ${KORVANE_WEB_XTERM}/addon-fit)

# The settings of the system's board: the commented defaults, as the host
# itself writes them for a new data directory.
set(KORVANE_DEFAULT_SETTINGS ${CMAKE_BINARY_DIR}/packaging/korvane.toml)
add_custom_command(OUTPUT ${KORVANE_DEFAULT_SETTINGS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND korvane-host default-settings > ${KORVANE_DEFAULT_SETTINGS}
  DEPENDS korvane-host VERBATIM)
add_custom_target(korvane_default_settings ALL DEPENDS ${KORVANE_DEFAULT_SETTINGS})
install(FILES ${KORVANE_DEFAULT_SETTINGS} DESTINATION ${KORVANE_SYSTEM_CONFIG_DIR})
