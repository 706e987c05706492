# libsodium, for the seal's one-time authenticator, as the target kelvaris_sodium.
# Linux: Debian's libsodium-dev, linked as a shared library (the .deb depends on libsodium23).
# Windows: built once from Debian's source package with the mingw-w64 compilers into the
# build folder and linked statically, so the programs still need no DLL of their own.
if(WIN32)
  set(KELVARIS_SODIUM_PREFIX ${CMAKE_BINARY_DIR}/libsodium)
  if(NOT EXISTS ${KELVARIS_SODIUM_PREFIX}/lib/libsodium.a)
    message(STATUS "Building libsodium for Windows from Debian's source package (once)")
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/build-windows-libsodium.sh ${KELVARIS_SODIUM_PREFIX}
                            ${CMAKE_C_COMPILER}
                    RESULT_VARIABLE sodiumResult)
    if(NOT sodiumResult EQUAL 0)
      message(FATAL_ERROR "libsodium for Windows could not be built (tools/build-windows-libsodium.sh)")
    endif()
  endif()
  add_library(kelvaris_sodium STATIC IMPORTED)
  set_target_properties(kelvaris_sodium PROPERTIES
    IMPORTED_LOCATION ${KELVARIS_SODIUM_PREFIX}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${KELVARIS_SODIUM_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    # Its random generator, which sodium_init prepares, calls RtlGenRandom.
    INTERFACE_LINK_LIBRARIES advapi32)
else()
  find_path(KELVARIS_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(KELVARIS_SODIUM_LIBRARY sodium REQUIRED)
  add_library(kelvaris_sodium UNKNOWN IMPORTED)
  set_target_properties(kelvaris_sodium PROPERTIES
    IMPORTED_LOCATION ${KELVARIS_SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KELVARIS_SODIUM_INCLUDE_DIR})
endif()
