# cmake -DOUTPUT=file.cpp -DSYMBOL=name -DINPUTS="a;b" -P EmbedFiles.cmake
# Writes one byte array holding the input files one right after the other,
# with the offset and size of each.
set(bytes "")
set(parts "")
set(offset 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND bytes "${hex}\n")
  list(APPEND parts "${offset}, ${size}")
  math(EXPR offset "${offset} + ${size}")
endforeach()
list(JOIN parts "},\n    {" partList)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUTS}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\n"
  "namespace kelvaris {\n\nextern const std::uint8_t ${SYMBOL}[${offset}] = {\n${bytes}};\n"
  "extern const std::size_t ${SYMBOL}Parts[][2] = {\n    {${partList}}};\n\n}  // namespace kelvaris\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
