cmake_minimum_required(VERSION 3.25)
# Checks that a Windows .exe is a console program of the expected format,
# and that it imports only DLLs that every Windows has, so it runs alone.
#   cmake -DOBJDUMP=... -DEXE=... -DFORMAT=pei-i386 -DMAGIC=010b -P check_exe.cmake
set(windows_own kernel32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()
if(NOT dump MATCHES "file format ${FORMAT}\n")
  message(FATAL_ERROR "${EXE} is not of format ${FORMAT}")
endif()
if(NOT dump MATCHES "\nMagic[\t ]+${MAGIC}[\t ]")
  message(FATAL_ERROR "${EXE} has not the optional header magic ${MAGIC}")
endif()
if(NOT dump MATCHES "\nSubsystem[\t ]+00000003[\t ]")
  message(FATAL_ERROR "${EXE} is not a console program")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST windows_own)
    message(FATAL_ERROR "${EXE} imports ${dll}, which Windows does not have")
  endif()
endforeach()
message(STATUS "${EXE}: ${FORMAT}, console, imports ${imports}")
