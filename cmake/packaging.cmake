# Installation (binaries and manual pages) and the Debian package built by CPack.

include(GNUInstallDirs)

# The manual pages carry the version and the date of the build; Debian wants them compressed.
string(TIMESTAMP ZARVIC_DATE "%Y-%m-%d" UTC)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(ZARVIC_MAN_PAGES)
foreach(page zarvic zarvic-encode)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_BINARY_DIR}/man/${page}.1 >
            ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1
    VERBATIM)
  list(APPEND ZARVIC_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ZARVIC_MAN_PAGES})

# The changelog a Debian package must carry, from the version of this build.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog >
          ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS zarvic zarvic-encode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZARVIC_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvic)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zarvic developers <zarvic@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended maintenance of Firebird databases for installers")
set(CPACK_PACKAGE_DESCRIPTION
    "Zarvic is started by installers and deployment scripts with every\n"
    "instruction on its command line. It updates a database schema from\n"
    "numbered SQL scripts (or runs one script), writes an information report,\n"
    "backs up and restores the database through the server's service manager,\n"
    "and maintains server logins, telling its caller the outcome by exit code,\n"
    "a report file and an error log.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/zarvic")
# libcrypto and libc are found from the binaries; the Firebird client library is loaded at run
# time, so no tool can see it and it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfbclient2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
