# The man page, installed compressed as Debian does, and the .deb package.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(parcelo_man_gz ${PROJECT_BINARY_DIR}/parcelo.1.gz)
add_custom_command(
  OUTPUT ${parcelo_man_gz}
  COMMAND ${GZIP_EXECUTABLE} -9n -c ${PROJECT_SOURCE_DIR}/docs/parcelo.1 > ${parcelo_man_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/parcelo.1
  VERBATIM)
add_custom_target(parcelo_man ALL DEPENDS ${parcelo_man_gz})
install(FILES ${parcelo_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The units: one folder (parcelo.service), or one instance per folder
# (parcelo@NAME.service), each with its timer; the system user they run as.
install(FILES contrib/parcelo.service contrib/parcelo.timer
              contrib/parcelo@.service contrib/parcelo@.timer
        DESTINATION lib/systemd/system)
install(FILES contrib/parcelo.sysusers DESTINATION lib/sysusers.d
        RENAME parcelo.conf)
install(FILES contrib/instance.json DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME parcelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "parcelo developers <parcelo@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "mail the files of a folder, then delete, rename or move them")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "parcelo lists a folder, mails the matching files as attachments of one\n"
    "e-mail through an SMTP server, and only after the server accepted the mail\n"
    "deletes, renames or moves them. Meant for cron and systemd timers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time for OAuth only, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/contrib/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
