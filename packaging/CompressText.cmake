# cmake -DINPUT=... -DOUTPUT=....gz [-DFOOTER=... -DDATE=...] -P CompressText.cmake
# gzip -9n: no file name and no time in the header, so the bytes depend on the text alone.
# With FOOTER and DATE, fills the empty date and the footer of a manual page's .TH line.
file(READ "${INPUT}" text)
if(DEFINED FOOTER)
  string(REGEX MATCH "\n\\.TH [^\n]*" line "${text}")
  string(REGEX REPLACE "^(\n\\.TH [^ ]+ [0-9]) \"\" \"[^\"]*\"" "\\1 \"${DATE}\" \"${FOOTER}\"" filled "${line}")
  if(filled STREQUAL line)
    message(FATAL_ERROR "${INPUT}: no .TH line with an empty date")
  endif()
  string(REPLACE "${line}" "${filled}" text "${text}")
endif()
file(WRITE "${OUTPUT}.text" "${text}")
execute_process(COMMAND gzip -9n -c INPUT_FILE "${OUTPUT}.text" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE result)
file(REMOVE "${OUTPUT}.text")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip failed: ${result}")
endif()
