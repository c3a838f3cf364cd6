# Package "Python3" of the Windows x64 cross build (see WindowsPython.cmake).
#
# - Headers: the chosen interpreter's own include folder, which is the same
#   on every platform but for pyconfig.h. It is staged into the build tree
#   with platform/windows/pyconfig.h in place of the build machine's, since
#   Python.h includes "pyconfig.h" from its own folder first.
# - Import library: made by dlltool from platform/windows/python312.def,
#   the names of python312.dll that the modules use.
# - Python3_add_library(<name> MODULE [WITH_SOABI] <sources>) makes
#   <name>.pyd, or <name>.cp312-win_amd64.pyd with WITH_SOABI: the file
#   names that the host's runtime looks for on Windows.

if(NOT Python3_EXECUTABLE)
  message(FATAL_ERROR "The Windows Python3 package needs the build machine's interpreter in Python3_EXECUTABLE")
endif()
execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import platform, sysconfig; print(sysconfig.get_path('include')); print(platform.python_version())"
                OUTPUT_VARIABLE _velmora_python_facts OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _velmora_python_status)
if(NOT _velmora_python_status EQUAL 0)
  message(FATAL_ERROR "The interpreter ${Python3_EXECUTABLE} does not run (${_velmora_python_status})")
endif()
string(REPLACE "\n" ";" _velmora_python_facts "${_velmora_python_facts}")
list(GET _velmora_python_facts 0 _velmora_python_headers)
list(GET _velmora_python_facts 1 Python3_VERSION)
if(NOT EXISTS "${_velmora_python_headers}/Python.h")
  message(FATAL_ERROR "The interpreter ${Python3_EXECUTABLE} has no headers in ${_velmora_python_headers}")
endif()

set(_velmora_windows_python "${CMAKE_BINARY_DIR}/python312-windows")
set(_velmora_windows_platform "${CMAKE_CURRENT_LIST_DIR}/../platform/windows")
cmake_path(NORMAL_PATH _velmora_windows_platform)

# Staged anew when the interpreter changes, so no header of another one is left.
if(NOT VELMORA_WINDOWS_PYTHON_HEADERS STREQUAL _velmora_python_headers)
  file(REMOVE_RECURSE "${_velmora_windows_python}/include")
  file(COPY "${_velmora_python_headers}/" DESTINATION "${_velmora_windows_python}/include"
       PATTERN "pyconfig.h" EXCLUDE)
  set(VELMORA_WINDOWS_PYTHON_HEADERS "${_velmora_python_headers}" CACHE INTERNAL "")
endif()
configure_file("${_velmora_windows_platform}/pyconfig.h" "${_velmora_windows_python}/include/pyconfig.h" COPYONLY)

find_program(VELMORA_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
set(_velmora_import_library "${_velmora_windows_python}/libpython312.dll.a")
execute_process(COMMAND "${VELMORA_DLLTOOL}" --input-def "${_velmora_windows_platform}/python312.def"
                        --dllname python312.dll --output-lib "${_velmora_import_library}"
                RESULT_VARIABLE _velmora_dlltool_status)
if(NOT _velmora_dlltool_status EQUAL 0)
  message(FATAL_ERROR "dlltool could not make the import library of python312.dll (${_velmora_dlltool_status})")
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_velmora_windows_platform}/python312.def" "${_velmora_windows_platform}/pyconfig.h")

string(REPLACE "." ";" _velmora_version_parts "${Python3_VERSION}")
list(GET _velmora_version_parts 0 Python3_VERSION_MAJOR)
list(GET _velmora_version_parts 1 Python3_VERSION_MINOR)
list(GET _velmora_version_parts 2 Python3_VERSION_PATCH)
set(Python3_INCLUDE_DIRS "${_velmora_windows_python}/include")
set(Python3_LIBRARIES "${_velmora_import_library}")
set(Python3_SOABI "cp${Python3_VERSION_MAJOR}${Python3_VERSION_MINOR}-win_amd64")
set(Python3_Interpreter_FOUND TRUE)
set(Python3_Development.Module_FOUND TRUE)
set(Python3_FOUND TRUE)

if(NOT TARGET Python3::Module)
  add_library(Python3::Module INTERFACE IMPORTED)
endif()
set_target_properties(Python3::Module PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES "${Python3_INCLUDE_DIRS}"
                      INTERFACE_LINK_LIBRARIES "${Python3_LIBRARIES}")

function(Python3_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MODULE;WITH_SOABI" "" "")
  if(NOT arg_MODULE)
    message(FATAL_ERROR "Python3_add_library(${name}): the Windows cross build makes MODULE libraries only")
  endif()
  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE Python3::Module)
  set(suffix ".pyd")
  if(arg_WITH_SOABI)
    set(suffix ".${Python3_SOABI}.pyd")
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${suffix}")
endfunction()
