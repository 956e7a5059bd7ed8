# Runs at install time (from install.cmake): writes the desktop entry with the
# program's installed path in Exec, so links reach the program also where the
# install's bin folder is not on PATH. The prefix is this install's own
# (`cmake --install --prefix`, cpack's /usr), DESTDIR left out. Given:
# VARNISK_ENTRY_TEMPLATE, VARNISK_ENTRY_NAME, VARNISK_WORK_DIR (a folder of the
# build tree), VARNISK_BINDIR and VARNISK_APPLICATIONS_DIR (both relative to the
# prefix unless absolute).
foreach(dir VARNISK_BINDIR VARNISK_APPLICATIONS_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
  get_filename_component(${dir} "${${dir}}" ABSOLUTE)
endforeach()

# The Exec argument rule of the desktop entry format (the same rule as
# desktop_exec_argument in src/platform/autostart.cpp): "%" doubled; a path with a
# reserved character in double quotes with ", `, $ and \ escaped; then every
# backslash written twice for the value's own escapes.
set(exec "${VARNISK_BINDIR}/varnisk-hub")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" VARNISK_DESKTOP_EXEC "${exec}")

# A folder of this install's own: installs into several prefixes may run at once.
string(RANDOM LENGTH 12 tag)
set(work "${VARNISK_WORK_DIR}/entry-${tag}")
configure_file("${VARNISK_ENTRY_TEMPLATE}" "${work}/${VARNISK_ENTRY_NAME}" @ONLY)
file(INSTALL "${work}/${VARNISK_ENTRY_NAME}" DESTINATION "${VARNISK_APPLICATIONS_DIR}")
file(REMOVE_RECURSE "${work}")
