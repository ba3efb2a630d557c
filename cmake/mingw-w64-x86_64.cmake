# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads: the win32 variant has
# no std::thread or std::mutex). Programs are linked statically, so each .exe needs nothing but
# the system's own DLLs, and run under Wine when CTest starts them here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FRESHEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FRESHEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FRESHEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FRESHEN_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${FRESHEN_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FRESHEN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Sets up the Wine environment (locale, quiet debug output, its own prefix) for each run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec)
