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

# Each program carries a manifest and a version resource (resources/windows/), compiled by
# windres. The templates are filled in per program, so the updater and the publisher name
# themselves and share every other line.
enable_language(RC)
set(FRESHEN_WINDOWS_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../resources/windows)
function(freshen_windows_resources target description)
  set(FRESHEN_RESOURCE_NAME ${target})
  set(FRESHEN_RESOURCE_DESCRIPTION "${description}")
  set(FRESHEN_RESOURCE_IDENTITY "Freshen.${target}")
  # Both formats want four numbers; the project's version has three.
  set(_numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} 0)
  string(JOIN "." FRESHEN_RESOURCE_VERSION_DOTS ${_numbers})
  string(JOIN "," FRESHEN_RESOURCE_VERSION_COMMAS ${_numbers})
  set(_folder ${CMAKE_BINARY_DIR}/generated/windows)
  set(FRESHEN_RESOURCE_MANIFEST ${_folder}/${target}.manifest)
  configure_file(${FRESHEN_WINDOWS_RESOURCES}/program.manifest.in ${FRESHEN_RESOURCE_MANIFEST} @ONLY)
  configure_file(${FRESHEN_WINDOWS_RESOURCES}/program.rc.in ${_folder}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${_folder}/${target}.rc)
  # The .rc names the manifest in a way no dependency scanner follows.
  set_source_files_properties(${_folder}/${target}.rc TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS ${FRESHEN_RESOURCE_MANIFEST})
endfunction()
