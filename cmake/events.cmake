# Time-zone rules for quiet hours: Howard Hinnant's date library over the system's tz database.
find_package(date CONFIG REQUIRED)
target_link_libraries(varnisk_deps INTERFACE date::date-tz)
