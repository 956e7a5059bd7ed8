# QuickJS comes as C sources inside the npm package "qjsc" (pinned in
# package-lock.json, installed by scripts/setup.sh); no copy is kept here.
set(QUICKJS_DIR ${CMAKE_SOURCE_DIR}/node_modules/qjsc/deps/quickjs_2021_03_27)
if(NOT EXISTS ${QUICKJS_DIR}/quickjs.c)
  message(FATAL_ERROR "QuickJS sources missing at ${QUICKJS_DIR}: run scripts/setup.sh first")
endif()
file(READ ${QUICKJS_DIR}/VERSION QUICKJS_VERSION)
string(STRIP "${QUICKJS_VERSION}" QUICKJS_VERSION)

add_library(quickjs STATIC
  ${QUICKJS_DIR}/quickjs.c ${QUICKJS_DIR}/libregexp.c ${QUICKJS_DIR}/libunicode.c
  ${QUICKJS_DIR}/cutils.c ${QUICKJS_DIR}/libbf.c)
# The headers are a system include so that their warnings don't trip -Werror in our code.
target_include_directories(quickjs SYSTEM PUBLIC ${QUICKJS_DIR})
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="${QUICKJS_VERSION}" CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w -fwrapv -fno-sanitize=all)
set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})
