# add_searched_loop(NAME SOURCE FOLDER), for the lab (natively) and the
# tests (on every platform). A loop of its own, built into FOLDER as the lab's are: the library NAME of
# its worker objects, an explainer whose replay runs it, and, in a build with
# tests, the search over every schedule of it (NAME_search).
#
# The other loops (the lab's, the mutants, the correct and the wrong ones)
# are searched where their verdicts can differ: with g++ and clang natively
# (Windows searches only the program's loop and the spinning one). Under a
# sanitizer the point is the program, the unit tests and the search of the
# program's own loop, instrumented: there the others are not built, and
# their tests are disabled (tests/CMakeLists.txt, docs/checks.md). They were
# two thirds of a sanitizer build's time, and a third of its tests'.
option(SHARED_TEXT_DEMO_OTHER_LOOPS
       "Build and search the lab's, the mutants, the correct and the wrong loops" ON)
# The mutants, which break a premise of the search, each caught by the
# search's own checks: built and searched with g++ alone (the clang preset
# leaves them out), their checks the same code whatever compiled the loop.
option(SHARED_TEXT_DEMO_MUTANTS "Build and search the mutants, with the other loops"
       ${SHARED_TEXT_DEMO_OTHER_LOOPS})
# The loops built in every flavour: the program's own (as shipped, and
# unoptimised), and the one that spins, which the Windows build searches too.
set(SHARED_TEXT_DEMO_EVERY_FLAVOUR shipped_workers workers_unoptimised wrong_spins_unlocked)
function(add_searched_loop name source folder)
  add_library(${name} STATIC ${source})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC platform)
  loop_debug_info(${name})
  add_explainer(${name}_explain ${name} ${folder} ${source})
  if(BUILD_TESTING)
    add_executable(${name}_search ${PROJECT_SOURCE_DIR}/tests/schedule_test.cpp)
    target_link_libraries(${name}_search PRIVATE search_run_${name} GTest::gtest_main)
    set_target_properties(${name}_search PROPERTIES OUTPUT_NAME schedule_test
                          RUNTIME_OUTPUT_DIRECTORY ${folder})
    if(MINGW)
      # As every test program there: no runtime DLL beside it under Wine.
      target_link_options(${name}_search PRIVATE -static)
    endif()
  endif()
  if((NOT SHARED_TEXT_DEMO_OTHER_LOOPS AND NOT name IN_LIST SHARED_TEXT_DEMO_EVERY_FLAVOUR)
     OR (NOT SHARED_TEXT_DEMO_MUTANTS AND name MATCHES "^mutant_"))
    # Built only where a unit test links its run (some wrong loops').
    set(unbuilt ${name} search_run_${name} ${name}_explain)
    if(BUILD_TESTING)
      list(APPEND unbuilt ${name}_search)
    endif()
    set_target_properties(${unbuilt} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
