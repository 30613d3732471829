# Run by cpack as it stages the Debian package, and by no other install or generator: lintian's
# overrides belong to that package alone. file(INSTALL) adds DESTDIR, the staging tree.
file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
     DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME dropline)
