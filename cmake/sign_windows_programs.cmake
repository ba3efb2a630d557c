# Run by CPack between staging and zipping (CPACK_PRE_BUILD_SCRIPTS): signs each staged .exe
# in place with the publisher's certificate (cmake/windows_package.cmake). Any failure stops
# the package, so that a build meant to be signed never ships unsigned.
if(CPACK_FRESHEN_SIGNING_CERTIFICATE STREQUAL "")
  return()
endif()
if(NOT CPACK_FRESHEN_OSSLSIGNCODE)
  message(FATAL_ERROR "Signing the package needs osslsigncode (scripts/setup installs it)")
endif()
if(NOT EXISTS "${CPACK_FRESHEN_SIGNING_CERTIFICATE}")
  message(FATAL_ERROR "The code-signing certificate ${CPACK_FRESHEN_SIGNING_CERTIFICATE} does not exist")
endif()

set(_sign ${CPACK_FRESHEN_OSSLSIGNCODE} sign -pkcs12 ${CPACK_FRESHEN_SIGNING_CERTIFICATE} -h sha256)
if(NOT CPACK_FRESHEN_SIGNING_PASSWORD_FILE STREQUAL "")
  if(NOT EXISTS "${CPACK_FRESHEN_SIGNING_PASSWORD_FILE}")
    message(FATAL_ERROR
      "The code-signing password file ${CPACK_FRESHEN_SIGNING_PASSWORD_FILE} does not exist")
  endif()
  # osslsigncode reads the file itself: the password never appears on a command line.
  list(APPEND _sign -readpass ${CPACK_FRESHEN_SIGNING_PASSWORD_FILE})
endif()
if(NOT CPACK_FRESHEN_SIGNING_TIMESTAMP_URL STREQUAL "")
  list(APPEND _sign -ts ${CPACK_FRESHEN_SIGNING_TIMESTAMP_URL})
endif()

file(GLOB _programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
if(NOT _programs)
  message(FATAL_ERROR "No program to sign in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(_program IN LISTS _programs)
  get_filename_component(_name "${_program}" NAME)
  message(STATUS "Signing ${_name}")
  # osslsigncode writes a new file; the staged one is replaced only once that succeeded.
  file(REMOVE "${_program}.signed")
  execute_process(COMMAND ${_sign} -in "${_program}" -out "${_program}.signed"
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    file(REMOVE "${_program}.signed")
    message(FATAL_ERROR "osslsigncode could not sign ${_name} (see above); no package was made")
  endif()
  file(RENAME "${_program}.signed" "${_program}")
endforeach()
