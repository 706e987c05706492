# libsodium, for the seal's one-time authenticator, as the target kelvaris_sodium.
# Linux: Debian's libsodium-dev, linked as a shared library (the .deb depends on libsodium23).
# Windows: compiled from Debian's source package with the mingw-w64 compilers as part of the
# build (cmake/libsodium) and linked statically, so the programs still need no DLL of their own.
if(WIN32)
  set(KELVARIS_SODIUM_SOURCE ${CMAKE_BINARY_DIR}/libsodium-source)
  if(NOT EXISTS ${KELVARIS_SODIUM_SOURCE}/configure.ac)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/fetch-debian-source.sh libsodium ${KELVARIS_SODIUM_SOURCE}
                    RESULT_VARIABLE sodiumResult)
    if(NOT sodiumResult EQUAL 0)
      message(FATAL_ERROR "Debian's libsodium source could not be had (tools/fetch-debian-source.sh)")
    endif()
  endif()
  add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/libsodium ${CMAKE_BINARY_DIR}/libsodium-build)
else()
  find_path(KELVARIS_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(KELVARIS_SODIUM_LIBRARY sodium REQUIRED)
  add_library(kelvaris_sodium UNKNOWN IMPORTED)
  set_target_properties(kelvaris_sodium PROPERTIES
    IMPORTED_LOCATION ${KELVARIS_SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KELVARIS_SODIUM_INCLUDE_DIR})
endif()
