# Installation and packages. Linux: `ztrx` in bin/, the installer stub in
# share/ztrx/, the man page; CPack makes the Debian package. Windows (the
# win64-tools preset): ztrx.exe, installer.exe beside it, README.md and doc/ in
# one folder; CPack makes the zip. The stub is built by the win32 preset:
# ZTRX_INSTALLER_STUB names it (scripts/package.sh sets it).
set(ZTRX_INSTALLER_STUB "" CACHE FILEPATH "installer.exe to install with ztrx")

set(CPACK_PACKAGE_NAME ztrx)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "release tool for a self-contained Windows update installer")
set(CPACK_PACKAGE_CONTACT "ztrx maintainers <ztrx@localhost>")

if(WIN32)
  # ztrx.exe finds the stub beside itself.
  install(TARGETS ztrx RUNTIME DESTINATION .)
  if(ZTRX_INSTALLER_STUB)
    install(FILES "${ZTRX_INSTALLER_STUB}" DESTINATION . RENAME installer.exe)
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/doc" DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  include(CPack)
  return()
endif()

# The installed program is stripped; the stub is installed byte for byte (its
# section table gives the package offset), so CPACK_STRIP_FILES, which would
# strip it too, stays off.
install(CODE "set(CMAKE_INSTALL_DO_STRIP 1)")
install(TARGETS ztrx RUNTIME DESTINATION bin)
if(ZTRX_INSTALLER_STUB)
  install(FILES "${ZTRX_INSTALLER_STUB}" DESTINATION share/ztrx RENAME installer.exe)
endif()
set(ZTRX_MAN_PAGE "${CMAKE_BINARY_DIR}/ztrx.1.gz")
add_custom_command(OUTPUT "${ZTRX_MAN_PAGE}"
  COMMAND gzip -9 -n -c "${PROJECT_SOURCE_DIR}/doc/ztrx.1" > "${ZTRX_MAN_PAGE}"
  DEPENDS "${PROJECT_SOURCE_DIR}/doc/ztrx.1")
add_custom_target(ztrx_man_page ALL DEPENDS "${ZTRX_MAN_PAGE}")
install(FILES "${ZTRX_MAN_PAGE}" DESTINATION share/man/man1)
# doc/ beside the README, so that the README's links to it resolve.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/ztrx)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/doc" DESTINATION share/doc/ztrx)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
