# The search's verdict, the last lines after ctest's summary: each failed
# check's one line, the most telling first, and where the whole report is;
# what the worker-objects check could not vouch for, since CTest shows no
# output of a skipped test; else the search's pass with its figures. The
# checks leave their lines in VERDICTS. Run by CTEST_CUSTOM_POST_TEST, with
# LOG, CTest's log, named from the top of the tree TOP where inside it.
set(failures "")
# The search names the schedule and the step; memcheck and the compiler a
# line of the loop. The schedules by hand are schedules the search visits:
# told only where it passed, when they say what it did not.
set(by_hand "")
if(NOT EXISTS ${VERDICTS}/Explorer.txt)
  file(GLOB by_hand ${VERDICTS}/ByHand.*.txt)
endif()
foreach(verdict IN ITEMS ${VERDICTS}/Explorer.txt ${VERDICTS}/worker-objects.failed.txt
                        ${VERDICTS}/explorer.unwritten-reads.txt
                        ${VERDICTS}/explorer.warnings.txt LISTS by_hand)
  if(EXISTS ${verdict})
    file(READ ${verdict} words)
    string(STRIP "${words}" words)
    string(APPEND failures "\n${words}")
  endif()
endforeach()
# Any other check's file but the pass is a check that could not vouch.
set(skipped "")
file(GLOB verdicts ${VERDICTS}/*.txt)
list(FILTER verdicts EXCLUDE REGEX "/(Explorer|passed|worker-objects\\.failed|explorer\\.warnings|explorer\\.unwritten-reads|ByHand\\..*)\\.txt$")
foreach(verdict IN LISTS verdicts)
  cmake_path(GET verdict STEM LAST_ONLY test)
  file(READ ${verdict} words)
  string(STRIP "${words}" words)
  string(APPEND skipped "\n${test} (Skipped):\n${words}")
endforeach()
if(DEFINED TOP AND DEFINED LOG)
  cmake_path(IS_PREFIX TOP "${LOG}" NORMALIZE inside)
  if(inside)
    file(RELATIVE_PATH LOG ${TOP} ${LOG})
  endif()
endif()
if(failures)
  message(NOTICE "\nThe search's verdict: wrong${failures}${skipped}\n"
                 "the whole report: ${LOG}")
elseif(skipped)
  message(NOTICE "\nThe search's verdict: neither passed nor failed${skipped}")
elseif(EXISTS ${VERDICTS}/passed.txt)
  file(READ ${VERDICTS}/passed.txt words)
  string(STRIP "${words}" words)
  message(NOTICE "\nThe search's verdict: right\n${words}")
endif()
