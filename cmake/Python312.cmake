# Finds the CPython 3.12 that the modules are built for, in this order:
#   1. Python3_EXECUTABLE, when given;
#   2. else the python3.12 (or python3, python) under Python3_ROOT_DIR, when
#      given, and nothing outside it;
#   3. else the interpreter that an earlier configure was given;
#   4. else the newest pyenv installation of 3.12.
# A given variable is used once and then dropped from the cache, so that a
# choice given on a configured tree takes effect whichever of the two names
# it; `cmake --fresh` forgets it. The pyenv shims are never used, since they
# may point at another version; an interpreter that is not 3.12 stops
# configure with its path and version, and stays given until replaced.

if(DEFINED ENV{PYENV_ROOT} AND NOT "$ENV{PYENV_ROOT}" STREQUAL "")
  set(_velmora_pyenv "$ENV{PYENV_ROOT}")
else()
  set(_velmora_pyenv "$ENV{HOME}/.pyenv")
endif()

if(Python3_EXECUTABLE)
  set(_velmora_python "${Python3_EXECUTABLE}")
elseif(Python3_ROOT_DIR)
  find_program(_velmora_python NAMES python3.12 python3 python
               PATHS "${Python3_ROOT_DIR}" PATH_SUFFIXES bin NO_DEFAULT_PATH NO_CACHE)
  if(NOT _velmora_python)
    message(FATAL_ERROR "No Python interpreter found under Python3_ROOT_DIR=${Python3_ROOT_DIR}")
  endif()
elseif(VELMORA_PYTHON)
  set(_velmora_python "${VELMORA_PYTHON}")
else()
  file(GLOB _velmora_candidates LIST_DIRECTORIES true "${_velmora_pyenv}/versions/3.12.*")
  list(SORT _velmora_candidates COMPARE NATURAL ORDER DESCENDING)
  set(_velmora_python "")
  foreach(_candidate IN LISTS _velmora_candidates)
    if(EXISTS "${_candidate}/bin/python3.12")
      set(_velmora_python "${_candidate}/bin/python3.12")
      break()
    endif()
  endforeach()
  if(NOT _velmora_python)
    message(FATAL_ERROR
      "No CPython 3.12 found under ${_velmora_pyenv}/versions/3.12.*; "
      "pass -DPython3_EXECUTABLE=/path/to/python3.12 or -DPython3_ROOT_DIR=...")
  endif()
endif()

cmake_path(GET _velmora_python PARENT_PATH _velmora_python_dir)
if(_velmora_python_dir STREQUAL "${_velmora_pyenv}/shims")
  message(FATAL_ERROR
    "${_velmora_python} is a pyenv shim, which may start another version: "
    "pass the interpreter itself, for example ${_velmora_pyenv}/versions/3.12.<n>/bin/python3.12")
endif()
# The interpreter names its own headers too, so that those of an earlier
# choice, kept in FindPython's cache, are never used for this one.
execute_process(COMMAND "${_velmora_python}" -c
                        "import platform, sys, sysconfig; print(sys.implementation.name, platform.python_version()); print(sysconfig.get_path('include'))"
                OUTPUT_VARIABLE _velmora_python_answer OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _velmora_python_status ERROR_QUIET)
if(NOT _velmora_python_status EQUAL 0)
  message(FATAL_ERROR "The interpreter ${_velmora_python} does not run (${_velmora_python_status})")
endif()
string(REGEX MATCH "^[^\n]*" _velmora_python_version "${_velmora_python_answer}")
if(NOT _velmora_python_answer MATCHES "^cpython 3\\.12\\.[^\n]*\n([^\n]+)$")
  message(FATAL_ERROR
    "The interpreter ${_velmora_python} is ${_velmora_python_version}; the modules are built for CPython 3.12. "
    "Pass -DPython3_EXECUTABLE=/path/to/python3.12 or -DPython3_ROOT_DIR=<a 3.12 installation>")
endif()
set(Python3_INCLUDE_DIR "${CMAKE_MATCH_1}")

if(Python3_EXECUTABLE OR Python3_ROOT_DIR)
  set(VELMORA_PYTHON "${_velmora_python}" CACHE INTERNAL "The CPython 3.12 given to an earlier configure")
endif()
unset(Python3_EXECUTABLE CACHE)
unset(Python3_ROOT_DIR CACHE)
unset(Python3_ROOT_DIR)

set(Python3_EXECUTABLE "${_velmora_python}")
find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Building for ${Python3_EXECUTABLE} (${Python3_VERSION})")
