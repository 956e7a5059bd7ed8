# Libraries from Debian's packages, gathered in one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)

add_library(varnisk_deps INTERFACE)
target_include_directories(varnisk_deps INTERFACE ${DATE_INCLUDE_DIR})
target_compile_definitions(varnisk_deps INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB)
target_link_libraries(varnisk_deps INTERFACE
  Boost::headers Boost::url CURL::libcurl OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json
  PkgConfig::SODIUM PkgConfig::UTF8PROC PkgConfig::IDN2 PkgConfig::PNG PkgConfig::BROTLI PkgConfig::ZLIB Threads::Threads)
