# The zip a publisher downloads: `cmake --build build-windows --target package` makes
# freshen-VERSION-windows-x64.zip with freshen.exe, freshen-publish.exe and the README in one
# folder of the same name, so that unpacking it never scatters files among others. The
# programs carry the UPDATE_BASE_URL and keys this build was configured with.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME freshen)
set(CPACK_PACKAGE_VENDOR Freshen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME freshen-${PROJECT_VERSION}-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The debugging information is nine tenths of each .exe, and of no use on a user's machine.
set(CPACK_STRIP_FILES ON)
include(CPack)
