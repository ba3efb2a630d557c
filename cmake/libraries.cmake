# The libraries that the system lends the build: libsodium for the signatures, BLAKE2b and
# scrypt everywhere (freshen_sodium), libzstd for compressed copies and deltas (freshen_zstd),
# the system's own SHA-256, the downloads' library, and for the updater alone the window's
# toolkit.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(freshen_sodium ALIAS PkgConfig::SODIUM)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
  add_library(freshen_zstd ALIAS PkgConfig::ZSTD)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
endif()
find_package(Threads REQUIRED)

# The publisher's verify downloads too; only the updater has a window.
if(UNIX)
  find_package(CURL REQUIRED)
endif()
if(FRESHEN_UPDATER AND FRESHEN_WINDOW_TOOLKIT STREQUAL "gtk")
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
endif()
