# Run by the build (cmake -P): the loop's source file, byte for byte, as an
# array of the explainer's, so that its page shows the code the explainer
# runs. At build time, not at configure, so that an edit of the loop needs
# no configure; a trailing zero keeps the array whole for an empty file.
# -DSOURCE=the loop's file -DNAME=its path as the line table names it
# -DOUTPUT=the C++ file to write.
file(READ ${SOURCE} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REPLACE "\\" "\\\\" name "${NAME}")
string(REPLACE "\"" "\\\"" name "${name}")
set(content "// Made by the build from ${NAME}.\n#include <cstddef>\nnamespace explain {\nextern const unsigned char LoopSource[];\nextern const std::size_t LoopSourceSize;\nextern const char *const LoopFile;\nconst unsigned char LoopSource[] = {${bytes}0x00};\nconst std::size_t LoopSourceSize = sizeof LoopSource - 1;\nconst char *const LoopFile = \"${name}\";\n}\n")
# Written only when it changes: the explainer is linked again only then.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
