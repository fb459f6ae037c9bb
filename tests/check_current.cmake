# cmake -DBUILT=FILES -DSOURCES=FOLDER -P check_current.cmake: fails if a
# source in FOLDER is newer than any of FILES, built from them. A change
# that was never built would otherwise be tested on the binaries built
# before it.
# The C++ sources only: the folder's .clang-tidy is no input of the build.
file(GLOB sources ${SOURCES}/*.cpp ${SOURCES}/*.h)
foreach(built IN LISTS BUILT)
  foreach(source IN LISTS sources)
    if(NOT "${built}" IS_NEWER_THAN "${source}")
      message(FATAL_ERROR "${source} has changed since ${built} was built: "
                          "build again (cmake --build --preset native) before testing")
    endif()
  endforeach()
endforeach()
message("the build is newer than every source in ${SOURCES}")
