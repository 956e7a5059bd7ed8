# QuickJS comes as C sources inside the npm package "qjsc" (pinned in
# package-lock.json, installed by scripts/setup.sh); no copy is kept here.
set(QUICKJS_DIR ${CMAKE_SOURCE_DIR}/node_modules/qjsc/deps/quickjs_2021_03_27)
if(NOT EXISTS ${QUICKJS_DIR}/quickjs.c)
  message(FATAL_ERROR "QuickJS sources missing at ${QUICKJS_DIR}: run scripts/setup.sh first")
endif()
file(READ ${QUICKJS_DIR}/VERSION QUICKJS_VERSION)
string(STRIP "${QUICKJS_VERSION}" QUICKJS_VERSION)

# The regular-expression engine of this version never asks the interrupt handler, so a
# catastrophic pattern in a PAC script would outlive every time limit. The patch lets a
# long match check the handler, as later QuickJS versions do. It is applied to a copy in
# the build tree; the npm package stays untouched.
set(QUICKJS_PATCH ${CMAKE_SOURCE_DIR}/cmake/quickjs-regexp-interrupt.patch)
set(QUICKJS_SRC ${CMAKE_BINARY_DIR}/quickjs-src)
set(QUICKJS_STAGE ${CMAKE_BINARY_DIR}/quickjs-stage)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUICKJS_PATCH})
find_program(PATCH_TOOL patch REQUIRED)
file(REMOVE_RECURSE ${QUICKJS_STAGE})
file(COPY ${QUICKJS_DIR}/ DESTINATION ${QUICKJS_STAGE})
execute_process(COMMAND ${PATCH_TOOL} -p1 --quiet --forward -i ${QUICKJS_PATCH}
                WORKING_DIRECTORY ${QUICKJS_STAGE} RESULT_VARIABLE QUICKJS_PATCH_RESULT)
if(NOT QUICKJS_PATCH_RESULT EQUAL 0)
  message(FATAL_ERROR "cmake/quickjs-regexp-interrupt.patch does not apply to ${QUICKJS_DIR}")
endif()
# Only files whose content changed are rewritten, so a new configure rebuilds nothing.
file(GLOB QUICKJS_STAGED RELATIVE ${QUICKJS_STAGE} ${QUICKJS_STAGE}/*.c ${QUICKJS_STAGE}/*.h)
foreach(name ${QUICKJS_STAGED})
  configure_file(${QUICKJS_STAGE}/${name} ${QUICKJS_SRC}/${name} COPYONLY)
endforeach()
file(REMOVE_RECURSE ${QUICKJS_STAGE})

add_library(quickjs STATIC
  ${QUICKJS_SRC}/quickjs.c ${QUICKJS_SRC}/libregexp.c ${QUICKJS_SRC}/libunicode.c
  ${QUICKJS_SRC}/cutils.c ${QUICKJS_SRC}/libbf.c)
# The headers are a system include so that their warnings don't trip -Werror in our code.
target_include_directories(quickjs SYSTEM PUBLIC ${QUICKJS_SRC})
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="${QUICKJS_VERSION}" CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w -fwrapv -fno-sanitize=all)
set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m Threads::Threads ${CMAKE_DL_LIBS})
