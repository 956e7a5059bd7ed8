# "bundle": the self-contained install (a folder and its tar.gz) that updates itself.
file(READ ${CMAKE_SOURCE_DIR}/config/app.json VARNISK_APP_JSON)
string(JSON VARNISK_APP_VERSION GET "${VARNISK_APP_JSON}" version)
add_custom_target(bundle
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/bundle.sh $<TARGET_FILE:varnisk-hub> ${VARNISK_APP_VERSION}
          ${CMAKE_BINARY_DIR}/bundle
  DEPENDS varnisk-hub
  COMMENT "Bundling varnisk-hub ${VARNISK_APP_VERSION}"
  VERBATIM)
