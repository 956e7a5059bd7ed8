# The desktop backend's tray (libayatana-appindicator: a StatusNotifierItem with
# an XEmbed fallback) and the X screen-saver extension behind the idle time.
if(NOT TARGET varnisk_platform_gtk)
  return()
endif()
pkg_check_modules(VARNISK_TRAY REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1 x11 xscrnsaver)
target_link_libraries(varnisk_platform_gtk PUBLIC PkgConfig::VARNISK_TRAY)
