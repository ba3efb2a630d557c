# The system to build for, and the libraries it lends the platform services.
#
# Sources of one system are chosen by name through FRESHEN_OS: file_ops_linux.cpp on Linux,
# file_ops_win32.cpp on Windows. A system that has no files of its own yet stops here, naming
# the files it needs, rather than failing later in a compiler error about a missing file.
if(WIN32)
  set(FRESHEN_OS win32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(FRESHEN_OS linux)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" _os)
  set(_root ${CMAKE_CURRENT_LIST_DIR}/..)
  file(GLOB _needed RELATIVE ${_root} ${_root}/*/*_linux.cpp ${_root}/*/*/*_linux.cpp)
  list(SORT _needed)
  list(TRANSFORM _needed REPLACE "_linux\\.cpp$" "_${_os}.cpp")
  list(JOIN _needed "\n  " _needed)
  message(FATAL_ERROR
    "Freshen has no sources for ${CMAKE_SYSTEM_NAME}: FRESHEN_OS is linux or win32. To build "
    "for ${CMAKE_SYSTEM_NAME}, add its own file beside each Linux one (start from the _linux "
    "file of the same name):\n  ${_needed}\nthen name the system in cmake/system.cmake.")
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
else()
  # libsodium for the signatures, BLAKE2b and scrypt; OpenSSL's libcrypto for SHA-256 alone.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(freshen_sodium ALIAS PkgConfig::SODIUM)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
endif()
