# The search preset's verdict, printed after CTest has run a build's tests:
# search_verdicts(VERDICTS SHOW) writes the build's CTestCustom.cmake, which
# clears VERDICTS, the folder each check leaves its line in, before, and
# runs SHOW (show_verdicts.cmake) on it after, from the top of the tree.
# The project's tests and the check that the verdict is the workflow's
# last word (verdict_last_test.py) write it alike.
function(search_verdicts verdicts show)
  file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake
    "set(CTEST_CUSTOM_PRE_TEST \"${CMAKE_COMMAND} -E rm -rf ${verdicts}\" "
    "\"${CMAKE_COMMAND} -E make_directory ${verdicts}\")\n"
    "set(CTEST_CUSTOM_POST_TEST \"${CMAKE_COMMAND} -DVERDICTS=${verdicts} "
    "-DTOP=${PROJECT_SOURCE_DIR} -DLOG=${PROJECT_BINARY_DIR}/Testing/Temporary/LastTest.log "
    "-P ${show}\")\n")
endfunction()
