# What the worker-objects check could not vouch for, after ctest's summary:
# CTest shows no output of a skipped test. Run by CTEST_CUSTOM_POST_TEST.
file(GLOB verdicts ${VERDICTS}/*.txt)
foreach(verdict IN LISTS verdicts)
  cmake_path(GET verdict STEM LAST_ONLY test)
  file(READ ${verdict} words)
  string(STRIP "${words}" words)
  message(NOTICE "\n${test} (Skipped):\n${words}")
endforeach()
