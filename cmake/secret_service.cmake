# The desktop keyring through libsecret: its own library so that the core stays free
# of GLib; the application links it and chooses it at set-up.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
file(GLOB_RECURSE VARNISK_SECRET_SERVICE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/secret_service/*.cpp)
add_library(varnisk_secret_service STATIC ${VARNISK_SECRET_SERVICE_SOURCES})
target_compile_options(varnisk_secret_service PRIVATE ${VARNISK_WARNINGS})
target_link_libraries(varnisk_secret_service PUBLIC varnisk_core PRIVATE PkgConfig::LIBSECRET)
