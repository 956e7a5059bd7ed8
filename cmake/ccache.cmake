# ccache as the compiler launcher when it is installed and no launcher was chosen.
# Its cache stays where ccache keeps it (outside the checkout, ~/.cache/ccache by
# default). The precompiled headers are cached only with this sloppiness.
if(DEFINED CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "^(.*/)?ccache$")
  return()
endif()
find_program(VARNISK_CCACHE ccache)
if(NOT VARNISK_CCACHE)
  return()
endif()
set(VARNISK_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${VARNISK_CCACHE})
set(CMAKE_C_COMPILER_LAUNCHER ${VARNISK_CCACHE_LAUNCHER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${VARNISK_CCACHE_LAUNCHER})
