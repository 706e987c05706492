# Installs the build into a fresh folder and checks that the Linux program comes with its
# desktop entry and its icons at their sizes.
# cmake -DBUILD=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

if(NOT EXISTS ${PREFIX}/bin/kelvaris)
  message(FATAL_ERROR "no bin/kelvaris")
endif()

file(STRINGS ${PREFIX}/share/applications/kelvaris.desktop entry ENCODING UTF-8)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Kelvaris" "Exec=kelvaris %F" "Icon=kelvaris"
             "MimeType=application/x-kelvaris;" "Actions=schluessel;" "[Desktop Action schluessel]"
             "Name=Schlüssel für eine Datei erzeugen" "Exec=kelvaris --schluessel %F")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "kelvaris.desktop lacks '${line}'")
  endif()
endforeach()

foreach(size 48 64 128)
  set(icon ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/kelvaris.png)
  if(NOT EXISTS ${icon})
    message(FATAL_ERROR "no icon ${icon}")
  endif()
  # PNG signature, then the IHDR chunk with width and height as 32-bit big-endian numbers.
  file(READ ${icon} header LIMIT 24 HEX)
  string(SUBSTRING ${header} 0 16 signature)
  string(SUBSTRING ${header} 32 16 dimensions)
  math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" expected ${expected})
  string(LENGTH ${expected} length)
  math(EXPR padding "8 - ${length}")
  string(REPEAT "0" ${padding} zeros)
  set(expected "${zeros}${expected}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT dimensions STREQUAL "${expected}${expected}")
    message(FATAL_ERROR "${icon} is not a ${size} x ${size} PNG: ${header}")
  endif()
endforeach()
message(STATUS "installed: kelvaris, its desktop entry and three icons")
