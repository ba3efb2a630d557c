# The system to build for and the window's toolkit, which pick the sources. Settled first, and
# without looking for any library, so that a build that cannot be made fails at once.
#
# Sources are chosen by name. FRESHEN_OS_FAMILY is posix on every system but Windows, where it
# is win32: file_ops_posix.cpp serves Linux and any Unix alike. FRESHEN_OS names the system's
# own files, which hold what POSIX lacks: process_control_linux.cpp on Linux. A system that has
# no files of its own yet stops here, naming the files it needs, rather than failing later in
# a compiler error about a missing file.
if(WIN32)
  set(FRESHEN_OS_FAMILY win32)
  set(FRESHEN_OS win32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(FRESHEN_OS_FAMILY posix)
  set(FRESHEN_OS linux)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" _os)
  set(_root ${CMAKE_CURRENT_LIST_DIR}/..)
  file(GLOB _needed RELATIVE ${_root} ${_root}/*/*_linux.cpp ${_root}/*/*/*_linux.cpp)
  list(SORT _needed)
  list(TRANSFORM _needed REPLACE "_linux\\.cpp$" "_${_os}.cpp")
  list(JOIN _needed "\n  " _needed)
  message(FATAL_ERROR
    "Freshen has no sources for ${CMAKE_SYSTEM_NAME}: FRESHEN_OS is linux or win32. The "
    "_posix files serve any Unix; to build for ${CMAKE_SYSTEM_NAME}, add its own file beside "
    "each Linux one, for what POSIX lacks (start from the _linux file of the same name):\n"
    "  ${_needed}\nthen name the system in cmake/system.cmake.")
endif()

# The updater's window is chosen by its toolkit, apart from the system: update_form_gtk.cpp,
# update_form_win32.cpp. Each system takes its own unless told otherwise.
if(WIN32)
  set(_toolkit win32)
else()
  set(_toolkit gtk)
endif()
set(FRESHEN_WINDOW_TOOLKIT ${_toolkit} CACHE STRING "The updater window's toolkit: gtk or win32")
set_property(CACHE FRESHEN_WINDOW_TOOLKIT PROPERTY STRINGS gtk win32)
set(_toolkit ${FRESHEN_WINDOW_TOOLKIT})
set(_app ${CMAKE_CURRENT_LIST_DIR}/../app)
if(NOT EXISTS ${_app}/update_form_${_toolkit}.cpp OR
   NOT EXISTS ${_app}/window_choice_${_toolkit}.cpp)
  message(FATAL_ERROR
    "FRESHEN_WINDOW_TOOLKIT='${_toolkit}' has no window files. Choose gtk or win32, or add "
    "app/update_form_${_toolkit}.h, app/update_form_${_toolkit}.cpp and "
    "app/window_choice_${_toolkit}.cpp (start from the gtk ones).")
endif()
# The Win32 window needs Windows; GTK is loaded at run time from its shared library
# (app/gtk_on_demand.cpp), which a Windows build does not have.
if((_toolkit STREQUAL "win32" AND NOT WIN32) OR (_toolkit STREQUAL "gtk" AND WIN32))
  message(FATAL_ERROR
    "FRESHEN_WINDOW_TOOLKIT='${_toolkit}' cannot be built for ${CMAKE_SYSTEM_NAME}")
endif()
