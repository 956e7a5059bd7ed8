# Sources compiled in batches (a unity build): the library and test sources share most
# of their headers and inline code (JSON, Asio, GoogleTest), which each file would
# otherwise parse and optimise again. On two cores this is the larger part of the
# build's time. File-local names (anonymous namespaces) must therefore be unique
# within a folder: the build says so when two files of one batch clash.
option(VARNISK_UNITY "Compile sources in batches (unity build)" ON)
function(varnisk_unity target)
  if(VARNISK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # In a batch every file but the first counts as a header to GCC, which then flags a
    # file-local base or member type as if a header declared it.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
