# What the Windows build needs beyond the toolchain file: the libraries that Windows lacks,
# each built once from Debian's source package and cached outside the checkout by a script of
# its own, as imported targets: libsodium as freshen_sodium (scripts/build-libsodium-mingw),
# libzstd as freshen_zstd (scripts/build-zstd-mingw).
function(freshen_library_from_debian_source target root_variable script archive header)
  set(${root_variable} "" CACHE PATH "Where ${script} installed ${archive} (empty: run it)")
  if(${root_variable} STREQUAL "")
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/${script}
                    OUTPUT_VARIABLE _root OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "scripts/${script} failed; run it alone to see why")
    endif()
    set(${root_variable} "${_root}" CACHE PATH "Where ${script} installed ${archive}" FORCE)
  endif()
  set(_root "${${root_variable}}")
  if(NOT EXISTS "${_root}/lib/${archive}" OR NOT EXISTS "${_root}/include/${header}")
    message(FATAL_ERROR "No lib/${archive} and include/${header} in ${root_variable}=${_root}")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_root}/lib/${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${_root}/include")
endfunction()

freshen_library_from_debian_source(freshen_sodium FRESHEN_SODIUM_ROOT build-libsodium-mingw
                                   libsodium.a sodium.h)
set_target_properties(freshen_sodium PROPERTIES INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
freshen_library_from_debian_source(freshen_zstd FRESHEN_ZSTD_ROOT build-zstd-mingw
                                   libzstd.a zstd.h)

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
