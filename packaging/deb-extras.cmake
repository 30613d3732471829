# Run by cpack as it stages the Debian package, and by no other install: lintian's overrides
# belong to the package alone, not to an install into a prefix. file(INSTALL) adds DESTDIR.
file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
     DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
     RENAME dropline)
