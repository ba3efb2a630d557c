# Build-time settings of the updater. The product reads no configuration at run time:
# what is chosen here is compiled in and checked now, so that a broken value fails the build
# and not a user's update.

set(UPDATE_BASE_URL "" CACHE STRING
    "Absolute http(s) URLs of the folder on the update server and its mirrors, each ending in /, separated by commas, tried in order")
set(UPDATE_PUBLIC_KEY "" CACHE STRING
    "The publisher's minisign public keys, separated by commas: each the base64 line that starts with RW")
set(MAIN_PROGRAM "main.exe" CACHE STRING
    "File name of the program that the updater keeps current")
option(LAUNCH_WHEN_CURRENT
       "Start MAIN_PROGRAM also when nothing is new or the server cannot be reached" OFF)
set(DOWNLOAD_RATE_LIMIT "0" CACHE STRING
    "Most bytes a second that the updater downloads its files at; 0: no limit")

# No default: an updater built for a made-up address would reach nobody, without a word.
if(UPDATE_BASE_URL STREQUAL "" AND FRESHEN_UPDATER)
  message(FATAL_ERROR
    "UPDATE_BASE_URL is empty. Pass the URL of your update server's folder, ending in '/': "
    "-DUPDATE_BASE_URL=https://updates.example.com/myprogram/ (or build the publisher alone "
    "with -DFRESHEN_UPDATER=OFF)")
endif()
# Mirrors of the folder follow it, separated by commas; blanks around a comma are dropped, as
# for the keys, and the updater is built with the URLs alone, joined by commas.
string(REGEX REPLACE "[ \t]*,[ \t]*" "," FRESHEN_BASE_URLS "${UPDATE_BASE_URL}")
string(STRIP "${FRESHEN_BASE_URLS}" FRESHEN_BASE_URLS)
if(FRESHEN_UPDATER OR NOT UPDATE_BASE_URL STREQUAL "")
  # An empty URL between commas stays in the list, and is refused like any other.
  string(REPLACE "," ";" _urls "${FRESHEN_BASE_URLS}")
  foreach(_url IN LISTS _urls)
    if(NOT _url MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[^/?#]+(/[^?#]*)?/$")
      message(FATAL_ERROR
        "UPDATE_BASE_URL='${UPDATE_BASE_URL}' holds '${_url}', which is not an absolute http or "
        "https URL ending in '/'. Example: -DUPDATE_BASE_URL=https://updates.example.com/myprogram/ "
        "(mirrors after it, separated by commas)")
    endif()
    if(_url MATCHES "[ \t\r\n\"\\\\]")
      message(FATAL_ERROR "UPDATE_BASE_URL must not contain blanks, quotes or backslashes")
    endif()
    if(_url MATCHES "^[Hh][Tt][Tt][Pp]://" AND
       NOT _url MATCHES "^[Hh][Tt][Tt][Pp]://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?/")
      message(WARNING
        "UPDATE_BASE_URL='${_url}' uses plain http. The signed manifest still keeps "
        "forged files out, but anyone on the way sees which program and release each user has, "
        "and a cache or proxy that alters or mixes answers turns into failed updates. Use https.")
    endif()
  endforeach()
endif()

# Each minisign public key is base64 of 42 bytes ("Ed", 8-byte key id, 32-byte key): 56
# characters. Several keys, separated by commas, let the publisher move to a new key.
if(UPDATE_PUBLIC_KEY STREQUAL "" AND FRESHEN_UPDATER)
  message(FATAL_ERROR
    "UPDATE_PUBLIC_KEY is empty. An updater that cannot verify what it installs must not be built. "
    "Create a key pair with 'freshen-publish keygen' (or minisign -G) and pass the second line of "
    "the public key file: -DUPDATE_PUBLIC_KEY=RW...")
endif()
# Blanks around the commas are dropped (a key pasted as "RW..., RW..." is two keys); the
# updater is built with the keys alone, joined by commas.
string(REGEX REPLACE "[ \t]*,[ \t]*" "," FRESHEN_PUBLIC_KEYS "${UPDATE_PUBLIC_KEY}")
string(STRIP "${FRESHEN_PUBLIC_KEYS}" FRESHEN_PUBLIC_KEYS)
if(FRESHEN_UPDATER)
  string(REPLACE "," ";" _keys "${FRESHEN_PUBLIC_KEYS}")
  foreach(_key IN LISTS _keys)
    string(LENGTH "${_key}" _key_length)
    if(NOT _key_length EQUAL 56 OR NOT _key MATCHES "^RW[A-Za-z0-9+/]+$")
      message(FATAL_ERROR
        "UPDATE_PUBLIC_KEY='${UPDATE_PUBLIC_KEY}' holds '${_key}', which is not a minisign public "
        "key: expected 56 base64 characters starting with RW (the second line of a minisign .pub "
        "file), several keys separated by commas")
    endif()
  endforeach()
endif()

# It is compiled in as a C string and carried as a line of the settings block (about_block.h).
if(MAIN_PROGRAM STREQUAL "" OR MAIN_PROGRAM MATCHES "[/\\\\\"\t\r\n]")
  message(FATAL_ERROR
    "MAIN_PROGRAM='${MAIN_PROGRAM}' must be a plain file name, without quotes or line breaks")
endif()

# A whole number of bytes a second, small enough for the 64 bits it is kept in, and without a
# leading zero, which C++ would read as octal.
string(LENGTH "${DOWNLOAD_RATE_LIMIT}" _rate_digits)
if(NOT DOWNLOAD_RATE_LIMIT MATCHES "^(0|[1-9][0-9]*)$" OR _rate_digits GREATER 18)
  message(FATAL_ERROR
    "DOWNLOAD_RATE_LIMIT='${DOWNLOAD_RATE_LIMIT}' is not a number of bytes a second: expected 0 "
    "(no limit) or a whole number of at most 18 digits, without a unit. "
    "Example: -DDOWNLOAD_RATE_LIMIT=500000")
endif()

if(LAUNCH_WHEN_CURRENT)
  set(FRESHEN_LAUNCH_WHEN_CURRENT true)
else()
  set(FRESHEN_LAUNCH_WHEN_CURRENT false)
endif()

# What this updater will do, shown once at configure time so that a wrong URL or key is seen
# before the updater ships (freshen --about shows the same from the built program).
if(FRESHEN_UPDATER)
  string(REPLACE "," ", " _shown_keys "${FRESHEN_PUBLIC_KEYS}")
  string(REPLACE "," ", " _shown_urls "${FRESHEN_BASE_URLS}")
  message(STATUS "Freshen updater: fetches from ${_shown_urls}, trusts ${_shown_keys}, "
                 "keeps ${MAIN_PROGRAM} current (launch when current: ${FRESHEN_LAUNCH_WHEN_CURRENT}, "
                 "rate limit: ${DOWNLOAD_RATE_LIMIT} bytes/s)")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
