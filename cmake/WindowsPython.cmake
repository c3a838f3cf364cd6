# The CPython 3.12 of a Windows x64 host, for the cross build.
#
# python312.dll is not on the build machine; a module needs of it only its
# headers and an import library. cmake/Python312.cmake chooses and checks
# the interpreter as in a native build; its find_package(Python3) is then
# answered by cmake/WindowsPython3Package.cmake, which makes both and gives
# what FindPython gives a native build: Python3::Module,
# Python3_add_library() and the Python3_* result variables. The package is
# put first in find_package's search through the build's redirection folder.

if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Windows" AND CMAKE_SIZEOF_VOID_P EQUAL 8))
  message(FATAL_ERROR "cmake/WindowsPython.cmake is for a Windows x64 build (toolchain cmake/mingw-w64-x86_64.cmake)")
endif()
file(CONFIGURE OUTPUT "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/python3-config.cmake"
     CONTENT "include(\"${CMAKE_CURRENT_LIST_DIR}/WindowsPython3Package.cmake\")\n")
file(CONFIGURE OUTPUT "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/python3-config-version.cmake"
     CONTENT [[
# CPython 3.12, whatever its patch level: the checks of the chosen
# interpreter's version are Python312.cmake's.
set(PACKAGE_VERSION 3.12)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3 AND (NOT DEFINED PACKAGE_FIND_VERSION_MINOR OR PACKAGE_FIND_VERSION_MINOR EQUAL 12))
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
]])
