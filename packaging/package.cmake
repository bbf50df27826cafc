# The Debian package, made by CPack's DEB generator from the install rules
# (scripts/package runs it on a build configured for /usr). CPack rather than
# debhelper: the install rules are already the package's file list, and the
# Depends line comes from dpkg-shlibdeps on what the binaries link, so
# nothing is listed twice. The maintainer scripts make the user and the data
# directory; the unit is installed, not enabled.
# The package is for /usr, whatever prefix the build was configured with.
set(KORVANE_PACKAGE_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin-board host with the KORVANE notices module")
set(CPACK_PACKAGE_DESCRIPTION "korvane-host runs a bulletin board over telnet, SSH and the browser, with its
accounts, mail and the notices of the KORVANE module kept in SQLite or PostgreSQL.
The package installs a systemd unit, not enabled; the board listens on loopback
until its settings say otherwise.")
set(CPACK_PACKAGE_CONTACT "KORVANE developers <korvane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The debugging symbols stay in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${KORVANE_PACKAGE_SCRIPTS}/postinst ${KORVANE_PACKAGE_SCRIPTS}/prerm ${KORVANE_PACKAGE_SCRIPTS}/postrm
  ${KORVANE_PACKAGE_SCRIPTS}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
