# Installation of the suite's shared files and the Debian package.
#
# The programs read fixed paths under /etc, so configuration and logrotate go
# there whatever the prefix; units, tmpfiles.d and D-Bus policy follow the prefix
# (install with --prefix /usr for a system installation).
set(VARDEX_SYSCONF_DIR /etc/vardex)

install(FILES ${PROJECT_SOURCE_DIR}/config/intervention.conf
        DESTINATION ${VARDEX_SYSCONF_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(DIRECTORY DESTINATION ${VARDEX_SYSCONF_DIR}/interventions
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/config/interventions/block_ip
        DESTINATION ${VARDEX_SYSCONF_DIR}/interventions
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
install(FILES ${PROJECT_SOURCE_DIR}/config/interventions/.block_time
        DESTINATION ${VARDEX_SYSCONF_DIR}/interventions
        PERMISSIONS OWNER_READ OWNER_WRITE)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.d/vardex.conf ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.d/vardex-export.conf
  DESTINATION lib/tmpfiles.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate.d/vardex DESTINATION /etc/logrotate.d)
install(FILES ${PROJECT_SOURCE_DIR}/dist/systemd/vardex-intervention.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/dist/systemd/vardex-ebpf.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/dist/systemd/vardex-export.service DESTINATION lib/systemd/system)

# One suite package: the programs share the vardex group, /etc/vardex, the log
# directory and its rotation, the desktop service starts and configures the other
# two, and the library's only in-tree user is vardex-sub, which ships beside it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardex)
set(CPACK_PACKAGE_VENDOR "Talvo")
set(CPACK_PACKAGE_CONTACT "Vardex maintainers <vardex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host-security suite: eBPF event agent, response actions, desktop service")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Tools the programs and units run: getfacl, the system bus, systemctl and
# systemd-tmpfiles, and kill (the agent unit's first stop signal).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "acl, dbus, systemd, passwd, procps")
# The example action blocks addresses with nft.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nftables, logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
include(CPack)

if(VARDEX_BUILD_TESTS)
  add_test(NAME packaging.deb_install
           COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check_deb_install.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packaging.deb_install PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
  # Sanitized programs need the compiler's runtime libraries, which no Debian
  # root has. The first run makes the cached root with debootstrap.
  if(NOT VARDEX_SANITIZE)
    add_test(NAME packaging.chroot_install
             COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check_chroot_install.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(packaging.chroot_install PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)
  endif()
endif()

# The programs under their units' capability bounds, accounts and no_new_privs (setpriv).
if(VARDEX_BUILD_TESTS AND TARGET vardex-ebpf)
  add_test(NAME installed.unit_limits
           COMMAND ${PROJECT_SOURCE_DIR}/tests/installed/unit_limits_check.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_SOURCE_DIR}/dist/systemd)
  set_tests_properties(installed.unit_limits PROPERTIES TIMEOUT 600)
endif()
