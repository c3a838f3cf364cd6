# Finds the CPython 3.12 that the modules are built for, in this order:
#   1. the interpreter that Python3_EXECUTABLE names;
#   2. else the python3.12 (or python3, python) under Python3_ROOT_DIR, and
#      nothing outside it;
#   3. else the newest pyenv installation of 3.12.
# Both variables stay in the cache as given. A Python3_ROOT_DIR given anew on
# a configured tree (one that differs from the last one used) takes effect
# even while Python3_EXECUTABLE is set, and the interpreter found under it
# then becomes Python3_EXECUTABLE, so the last choice given wins; given
# together with a new Python3_EXECUTABLE, Python3_EXECUTABLE wins. The pyenv
# shims are never used, since they may point at another version. An
# interpreter that is not 3.12 stops configure with its path and version,
# and stays chosen until another is given.

if(DEFINED ENV{PYENV_ROOT} AND NOT "$ENV{PYENV_ROOT}" STREQUAL "")
  set(_velmora_pyenv "$ENV{PYENV_ROOT}")
else()
  set(_velmora_pyenv "$ENV{HOME}/.pyenv")
endif()

# A variable is given anew when it differs from what the last configure used
# (VELMORA_PYTHON, VELMORA_PYTHON_ROOT_DIR, remembered below).
set(_velmora_new_executable OFF)
if(Python3_EXECUTABLE AND NOT Python3_EXECUTABLE STREQUAL VELMORA_PYTHON)
  set(_velmora_new_executable ON)
endif()
set(_velmora_new_root OFF)
if(Python3_ROOT_DIR AND NOT Python3_ROOT_DIR STREQUAL VELMORA_PYTHON_ROOT_DIR)
  set(_velmora_new_root ON)
endif()

if(Python3_EXECUTABLE AND (_velmora_new_executable OR NOT _velmora_new_root))
  set(_velmora_python "${Python3_EXECUTABLE}")
elseif(Python3_ROOT_DIR)
  find_program(_velmora_python NAMES python3.12 python3 python
               PATHS "${Python3_ROOT_DIR}" PATH_SUFFIXES bin NO_DEFAULT_PATH NO_CACHE)
  if(NOT _velmora_python)
    message(FATAL_ERROR "No Python interpreter found under Python3_ROOT_DIR=${Python3_ROOT_DIR}")
  endif()
  set(Python3_EXECUTABLE "${_velmora_python}" CACHE FILEPATH "The CPython 3.12 the modules are built for" FORCE)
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
# Remembered before the checks, so that a refused choice stays chosen.
set(VELMORA_PYTHON "${Python3_EXECUTABLE}" CACHE INTERNAL "The Python3_EXECUTABLE the last configure used")
set(VELMORA_PYTHON_ROOT_DIR "${Python3_ROOT_DIR}" CACHE INTERNAL "The Python3_ROOT_DIR the last configure used")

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

# FindPython takes the interpreter as chosen here, not from its own search.
set(Python3_EXECUTABLE "${_velmora_python}")
find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Building for ${Python3_EXECUTABLE} (${Python3_VERSION})")
