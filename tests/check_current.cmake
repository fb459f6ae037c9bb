# cmake -DSTAMP=FILE -DSOURCES=FILES -P check_current.cmake: fails if any of
# FILES is newer than FILE, which the build touches once it has built all
# it builds. A change that was never built would otherwise be tested on the
# binaries built before it.
if(NOT EXISTS "${STAMP}")
  message(FATAL_ERROR "nothing is built here yet: build (cmake --build --preset native) "
                      "before testing")
endif()
foreach(source IN LISTS SOURCES)
  if(NOT "${STAMP}" IS_NEWER_THAN "${source}")
    message(FATAL_ERROR "${source} has changed since the last whole build: "
                        "build again (cmake --build --preset native) before testing")
  endif()
endforeach()
list(LENGTH SOURCES count)
message("the last whole build is newer than each of the ${count} sources and build files")
