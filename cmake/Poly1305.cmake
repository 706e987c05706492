# OpenSSL's Poly1305, for the seal, as the target kelvaris_poly1305: its vector code (AVX2,
# AVX-512) is three to four times as fast as libsodium's.
# Linux: Debian's libssl-dev (the .deb depends on libssl3).
# Windows: Debian has no OpenSSL for mingw-w64, so the Poly1305 files of Debian's source package
# are compiled as part of the build (cmake/openssl) and linked statically.
if(WIN32)
  set(KELVARIS_OPENSSL_SOURCE ${CMAKE_BINARY_DIR}/openssl-source)
  if(NOT EXISTS ${KELVARIS_OPENSSL_SOURCE}/debian/control)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/fetch-debian-source.sh openssl ${KELVARIS_OPENSSL_SOURCE}
                    RESULT_VARIABLE opensslResult)
    if(NOT opensslResult EQUAL 0)
      message(FATAL_ERROR "Debian's OpenSSL source could not be had (tools/fetch-debian-source.sh)")
    endif()
  endif()
  add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/openssl ${CMAKE_BINARY_DIR}/openssl-build)
else()
  find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
  add_library(kelvaris_poly1305 INTERFACE)
  target_link_libraries(kelvaris_poly1305 INTERFACE OpenSSL::Crypto)
endif()
