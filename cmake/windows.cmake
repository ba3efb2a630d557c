# What the Windows build needs beyond the toolchain file: libsodium, built once from Debian's
# source package and cached outside the checkout (scripts/build-libsodium-mingw), as the
# imported target freshen_sodium.
set(FRESHEN_SODIUM_ROOT "" CACHE PATH
    "libsodium built for mingw-w64 (empty: scripts/build-libsodium-mingw builds or finds it)")
if(FRESHEN_SODIUM_ROOT STREQUAL "")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-libsodium-mingw
                  OUTPUT_VARIABLE _sodium_root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _sodium_status)
  if(NOT _sodium_status EQUAL 0)
    message(FATAL_ERROR "scripts/build-libsodium-mingw failed; run it alone to see why")
  endif()
  set(FRESHEN_SODIUM_ROOT "${_sodium_root}" CACHE PATH "libsodium built for mingw-w64" FORCE)
endif()
if(NOT EXISTS "${FRESHEN_SODIUM_ROOT}/lib/libsodium.a")
  message(FATAL_ERROR "No libsodium.a in FRESHEN_SODIUM_ROOT=${FRESHEN_SODIUM_ROOT}")
endif()
add_library(freshen_sodium STATIC IMPORTED GLOBAL)
set_target_properties(freshen_sodium PROPERTIES
  IMPORTED_LOCATION "${FRESHEN_SODIUM_ROOT}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${FRESHEN_SODIUM_ROOT}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
