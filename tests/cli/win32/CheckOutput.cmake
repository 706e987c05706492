# Runs a program and compares its exit status, standard output and standard error.
# cmake -DEMULATOR=wine -DPROGRAM=... "-DARGUMENTS=a;b" -DSTATUS=n "-DOUT_LINES=l1;l2" "-DERR_LINES=l1;l2"
#       -P CheckOutput.cmake
# The expected outputs are given as lists of lines; an empty list is no output at all.
# With -DOUT_FIRST_LINE=... only the first line of standard output is compared.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENTS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
foreach(stream out err)
  string(REPLACE "\r\n" "\n" ${stream} "${${stream}}")
endforeach()
if(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
foreach(stream OUT ERR)
  string(TOLOWER ${stream} got)
  set(expected "")
  foreach(line IN LISTS ${stream}_LINES)
    string(APPEND expected "${line}\n")
  endforeach()
  if(stream STREQUAL OUT AND DEFINED OUT_FIRST_LINE)
    string(FIND "${out}" "\n" end)
    string(SUBSTRING "${out}" 0 ${end} out)
    set(expected "${OUT_FIRST_LINE}")
  endif()
  if(NOT "${${got}}" STREQUAL "${expected}")
    message(SEND_ERROR "standard ${got}:\n${${got}}--- expected:\n${expected}---")
  endif()
endforeach()
