# What `cmake --install` puts where, and so what the package holds: the host
# in bin; the host library and the modules in lib/korvane (found by the host
# through its run path, and by the host library beside itself); the shipped
# defaults of a new board, the browser page and the manual under share; the
# default settings and the logrotate snippet under etc, and the systemd unit.
# The host finds each part relative to where its library is
# (server/config/paths.cc), so the tree may be installed under any prefix.
# The files of etc, the unit, and the paths written into them follow the
# prefix given at install time: /etc, /var/lib/korvane and /lib/systemd for
# /usr (as CPack installs the package), PREFIX/etc and so on otherwise.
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

# Made by the build: the commented default settings, as the host itself
# writes them for a new data directory, and the manual page from the host's
# own help (when help2man is there; scripts/setup installs it).
set(KORVANE_MADE ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${KORVANE_MADE}/korvane.toml
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_MADE}
  COMMAND korvane-host default-settings > ${KORVANE_MADE}/korvane.toml
  DEPENDS korvane-host VERBATIM)
set(KORVANE_MADE_FILES ${KORVANE_MADE}/korvane.toml)
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(HELP2MAN AND GZIP)
  add_custom_command(OUTPUT ${KORVANE_MADE}/korvane-host.1.gz
    COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:korvane-host> -DHELP2MAN=${HELP2MAN}
      -DOUTPUT=${KORVANE_MADE}/korvane-host.1 -DBOARD=/var/lib/korvane -DSETTINGS=/etc/korvane/korvane.toml
      -P ${CMAKE_CURRENT_LIST_DIR}/manual.cmake
    COMMAND ${GZIP} -9nf ${KORVANE_MADE}/korvane-host.1
    DEPENDS korvane-host korvane ${CMAKE_CURRENT_LIST_DIR}/manual.cmake VERBATIM)
  list(APPEND KORVANE_MADE_FILES ${KORVANE_MADE}/korvane-host.1.gz)
  install(FILES ${KORVANE_MADE}/korvane-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip missing: no manual page (scripts/setup installs help2man)")
endif()
add_custom_target(korvane_installed_files ALL DEPENDS ${KORVANE_MADE_FILES})

# The files whose folders follow the prefix of the installation.
install(CODE "
  set(korvane_source ${CMAKE_CURRENT_LIST_DIR})
  set(korvane_made ${KORVANE_MADE})
  set(korvane_bindir ${CMAKE_INSTALL_BINDIR})
" ALL_COMPONENTS)
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(etc /etc)
    set(var /var)
    set(units /lib/systemd/system)
  else()
    set(etc ${CMAKE_INSTALL_PREFIX}/etc)
    set(var ${CMAKE_INSTALL_PREFIX}/var)
    set(units ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  endif()
  foreach(template korvane.service korvane.logrotate)
    file(READ ${korvane_source}/${template}.in text)
    string(REPLACE "@BIN_DIR@" "${CMAKE_INSTALL_PREFIX}/${korvane_bindir}" text "${text}")
    string(REPLACE "@DATA_DIR@" "${var}/lib/korvane" text "${text}")
    string(REPLACE "@CONFIG_DIR@" "${etc}/korvane" text "${text}")
    file(WRITE ${korvane_made}/prefixed/${template} "${text}")
  endforeach()
  file(INSTALL ${korvane_made}/korvane.toml DESTINATION ${etc}/korvane)
  file(INSTALL ${korvane_made}/prefixed/korvane.service DESTINATION ${units})
  file(INSTALL DESTINATION ${etc}/logrotate.d TYPE FILE RENAME korvane FILES ${korvane_made}/prefixed/korvane.logrotate)
]] ALL_COMPONENTS)
