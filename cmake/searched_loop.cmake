# add_searched_loop(NAME SOURCE FOLDER), for the lab (natively) and the
# tests (on every platform). A loop of its own, built into FOLDER as the lab's are: the library NAME of
# its worker objects, an explainer whose replay runs it, and, in a build with
# tests, the search over every schedule of it (NAME_search).
function(add_searched_loop name source folder)
  add_library(${name} STATIC ${source})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC platform)
  add_explainer(${name}_explain ${name} ${folder} ${source})
  if(BUILD_TESTING)
    add_executable(${name}_search ${PROJECT_SOURCE_DIR}/tests/schedule_test.cpp)
    target_link_libraries(${name}_search PRIVATE controlled_run_${name} GTest::gtest_main)
    set_target_properties(${name}_search PROPERTIES OUTPUT_NAME schedule_test
                          RUNTIME_OUTPUT_DIRECTORY ${folder})
    if(MINGW)
      # As every test program there: no runtime DLL beside it under Wine.
      target_link_options(${name}_search PRIVATE -static)
    endif()
  endif()
endfunction()
