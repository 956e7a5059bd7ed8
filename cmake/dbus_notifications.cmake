# Desktop notifications over the session bus (GDBus from gio-2.0): its own library,
# kept out of the core so only the application links GLib's D-Bus code.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
file(GLOB VARNISK_DBUS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/dbus/*.cpp)
get_target_property(varnisk_core_sources varnisk_core SOURCES)
list(REMOVE_ITEM varnisk_core_sources ${VARNISK_DBUS_SOURCES})
set_property(TARGET varnisk_core PROPERTY SOURCES ${varnisk_core_sources})
add_library(varnisk_platform_dbus STATIC ${VARNISK_DBUS_SOURCES})
target_compile_options(varnisk_platform_dbus PRIVATE ${VARNISK_WARNINGS})
target_link_libraries(varnisk_platform_dbus PUBLIC varnisk_core PkgConfig::GIO)
target_link_libraries(varnisk_app PUBLIC varnisk_platform_dbus)
