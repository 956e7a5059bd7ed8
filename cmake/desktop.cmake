# The GTK 3 + WebKitGTK 4.1 desktop backend, built only when its libraries are
# installed; without them the program runs on the headless backend alone.
if(NOT VARNISK_DESKTOP)
  return()
endif()
pkg_check_modules(VARNISK_GTK QUIET IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 gtk+-unix-print-3.0 gio-2.0 keybinder-3.0 x11 xi xtst)
if(NOT VARNISK_GTK_FOUND)
  message(STATUS "GTK/WebKitGTK not found: building the headless backend only")
  return()
endif()

# GTK windows (src/platform/gtk/) and GNOME's settings through GIO (src/platform/gnome/).
file(GLOB_RECURSE VARNISK_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp
     ${CMAKE_SOURCE_DIR}/src/platform/gnome/*.cpp)
add_library(varnisk_platform_gtk STATIC ${VARNISK_GTK_SOURCES})
target_compile_options(varnisk_platform_gtk PRIVATE ${VARNISK_WARNINGS})
target_link_libraries(varnisk_platform_gtk PUBLIC varnisk_core PkgConfig::VARNISK_GTK)
target_compile_definitions(varnisk_platform_gtk PUBLIC VARNISK_HAVE_DESKTOP=1)
