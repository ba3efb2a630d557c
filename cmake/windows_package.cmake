# The zip a publisher downloads: `cmake --build build-windows --target package` makes
# freshen-VERSION-windows-x64.zip with freshen.exe, freshen-publish.exe and the README in one
# folder of the same name, so that unpacking it never scatters files among others. The
# programs carry the UPDATE_BASE_URL and keys this build was configured with.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

# With the publisher's certificate both programs are signed, so that Windows names the
# publisher where it asks before running them. The password is read from its file only while
# the package is made: it never enters the cache, the CPack configuration or a command line.
set(CODE_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PKCS#12 file (.pfx) with the publisher's code-signing certificate and key; empty: the package is not signed")
set(CODE_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
    "File that holds the PKCS#12 password alone, read when the package is made; empty: the PKCS#12 has none")
set(CODE_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server that countersigns each signature; empty: no time stamp")
find_program(OSSLSIGNCODE osslsigncode)
# Each setting must stay one argument of osslsigncode, and CMake splits lists at semicolons.
foreach(_setting CODE_SIGNING_CERTIFICATE CODE_SIGNING_PASSWORD_FILE CODE_SIGNING_TIMESTAMP_URL)
  if(${_setting} MATCHES ";")
    message(FATAL_ERROR "${_setting} must not contain a semicolon")
  endif()
endforeach()
if(NOT CODE_SIGNING_CERTIFICATE STREQUAL "")
  if(NOT EXISTS "${CODE_SIGNING_CERTIFICATE}")
    message(FATAL_ERROR "CODE_SIGNING_CERTIFICATE='${CODE_SIGNING_CERTIFICATE}' does not exist")
  endif()
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "Signing the package needs osslsigncode (scripts/setup installs it)")
  endif()
endif()
if(NOT CODE_SIGNING_TIMESTAMP_URL STREQUAL "" AND
   NOT CODE_SIGNING_TIMESTAMP_URL MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[^ \t\r\n\"\\\\]+$")
  message(FATAL_ERROR
    "CODE_SIGNING_TIMESTAMP_URL='${CODE_SIGNING_TIMESTAMP_URL}' is not an http or https URL. "
    "Example: -DCODE_SIGNING_TIMESTAMP_URL=http://timestamp.digicert.com")
endif()
# CPack passes on only variables named CPACK_*; each can be overridden with `cpack -D`.
set(CPACK_FRESHEN_OSSLSIGNCODE "${OSSLSIGNCODE}")
set(CPACK_FRESHEN_SIGNING_CERTIFICATE "${CODE_SIGNING_CERTIFICATE}")
set(CPACK_FRESHEN_SIGNING_PASSWORD_FILE "${CODE_SIGNING_PASSWORD_FILE}")
set(CPACK_FRESHEN_SIGNING_TIMESTAMP_URL "${CODE_SIGNING_TIMESTAMP_URL}")
# Run on the staged files, which CPack has stripped already: the signature covers the bytes
# that ship.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign_windows_programs.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME freshen)
set(CPACK_PACKAGE_VENDOR Freshen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME freshen-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The debugging information is nine tenths of each .exe, and of no use on a user's machine.
set(CPACK_STRIP_FILES ON)
include(CPack)
