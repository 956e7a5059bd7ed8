# Installation like any Linux desktop program: the program, its desktop entry
# (which registers the program's link scheme and mail links), its icons in the
# hicolor theme and its AppStream metadata; and a Debian package of the same.
include(GNUInstallDirs)

set(VARNISK_APP_ID com.varnisk.hub)
string(TIMESTAMP VARNISK_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/${VARNISK_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${VARNISK_APP_ID}.metainfo.xml @ONLY)

install(TARGETS varnisk-hub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The entry's Exec names the installed program by its path, which only the install knows.
install(CODE "
  set(VARNISK_ENTRY_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/${VARNISK_APP_ID}.desktop.in\")
  set(VARNISK_ENTRY_NAME \"${VARNISK_APP_ID}.desktop\")
  set(VARNISK_WORK_DIR \"${CMAKE_BINARY_DIR}/packaging\")
  set(VARNISK_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VARNISK_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/desktop_entry.cmake\")
")
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VARNISK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VARNISK_APP_ID}.png)
endforeach()

# `cpack` in the build folder makes the .deb. The desktop database and the icon
# cache follow through the triggers of desktop-file-utils and the icon theme.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnisk-hub)
set(CPACK_PACKAGE_VENDOR Varnisk)
set(CPACK_PACKAGE_CONTACT "Varnisk <support@varnisk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chat, mail, calendar and files of your organisation")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring | kwalletmanager")
include(CPack)
