# Finds the CPython 3.12 that the modules are built for.
#
# The interpreter is chosen again at every configure, so that a choice given
# on an already configured tree takes effect:
#   1. an explicit Python3_EXECUTABLE;
#   2. else the python3.12 (or python3, python) under an explicit
#      Python3_ROOT_DIR, and nothing outside it;
#   3. else the newest pyenv installation of 3.12.
# When both variables are in the cache, the one changed on this configure
# wins and the other is dropped. The pyenv shims are never used, since they
# may point at another version; an interpreter that is not 3.12 stops
# configure with its path and version.

if(DEFINED ENV{PYENV_ROOT} AND NOT "$ENV{PYENV_ROOT}" STREQUAL "")
  set(_velmora_pyenv "$ENV{PYENV_ROOT}")
else()
  set(_velmora_pyenv "$ENV{HOME}/.pyenv")
endif()

# Which of the two explicit variables is in effect: the one that differs from
# what the previous configure saw, else the one in effect then.
set(_velmora_executable_changed FALSE)
set(_velmora_root_changed FALSE)
if(NOT "${Python3_EXECUTABLE}" STREQUAL "${VELMORA_PYTHON_GIVEN_EXECUTABLE}")
  set(_velmora_executable_changed TRUE)
endif()
if(NOT "${Python3_ROOT_DIR}" STREQUAL "${VELMORA_PYTHON_GIVEN_ROOT}")
  set(_velmora_root_changed TRUE)
endif()
if(Python3_EXECUTABLE AND Python3_ROOT_DIR)
  if(_velmora_executable_changed AND _velmora_root_changed)
    message(FATAL_ERROR
      "Both Python3_EXECUTABLE (${Python3_EXECUTABLE}) and Python3_ROOT_DIR (${Python3_ROOT_DIR}) are given: "
      "give only one, or configure again with --fresh")
  elseif(_velmora_root_changed OR (NOT _velmora_executable_changed AND VELMORA_PYTHON_CHOSEN_BY STREQUAL "root"))
    message(STATUS "Python3_ROOT_DIR given: the interpreter ${Python3_EXECUTABLE} chosen before is dropped")
    unset(Python3_EXECUTABLE CACHE)
    unset(Python3_EXECUTABLE)
  else()
    message(STATUS "Python3_EXECUTABLE given: the root ${Python3_ROOT_DIR} chosen before is dropped")
    unset(Python3_ROOT_DIR CACHE)
    unset(Python3_ROOT_DIR)
  endif()
endif()

# Recorded before the interpreter is checked, so that after a refused choice
# the next configure still tells which variable it changed.
set(VELMORA_PYTHON_GIVEN_EXECUTABLE "${Python3_EXECUTABLE}" CACHE INTERNAL "")
set(VELMORA_PYTHON_GIVEN_ROOT "${Python3_ROOT_DIR}" CACHE INTERNAL "")

if(Python3_EXECUTABLE)
  set(_velmora_python "${Python3_EXECUTABLE}")
  set(_velmora_chosen_by "executable")
elseif(Python3_ROOT_DIR)
  find_program(_velmora_python NAMES python3.12 python3 python
               PATHS "${Python3_ROOT_DIR}" PATH_SUFFIXES bin NO_DEFAULT_PATH NO_CACHE)
  if(NOT _velmora_python)
    message(FATAL_ERROR "No Python interpreter found under Python3_ROOT_DIR=${Python3_ROOT_DIR}")
  endif()
  set(_velmora_chosen_by "root")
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
  set(_velmora_chosen_by "pyenv")
endif()

set(VELMORA_PYTHON_CHOSEN_BY "${_velmora_chosen_by}" CACHE INTERNAL "")

cmake_path(GET _velmora_python PARENT_PATH _velmora_python_dir)
if(_velmora_python_dir STREQUAL "${_velmora_pyenv}/shims")
  message(FATAL_ERROR
    "${_velmora_python} is a pyenv shim, which may start another version: "
    "pass the interpreter itself, for example ${_velmora_pyenv}/versions/3.12.<n>/bin/python3.12")
endif()
execute_process(COMMAND "${_velmora_python}" -c "import platform, sys; print(sys.implementation.name, platform.python_version())"
                OUTPUT_VARIABLE _velmora_python_version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _velmora_python_status ERROR_QUIET)
if(NOT _velmora_python_status EQUAL 0)
  message(FATAL_ERROR "The interpreter ${_velmora_python} does not run (${_velmora_python_status})")
endif()
if(NOT _velmora_python_version MATCHES "^cpython 3\\.12\\.")
  message(FATAL_ERROR
    "The interpreter ${_velmora_python} is ${_velmora_python_version}; the modules are built for CPython 3.12. "
    "Pass -DPython3_EXECUTABLE=/path/to/python3.12 or -DPython3_ROOT_DIR=<a 3.12 installation>")
endif()

# FindPython keeps what it found, the headers among it, in internal cache
# entries; found for another interpreter, they are dropped.
if(DEFINED VELMORA_PYTHON_IN_USE AND NOT VELMORA_PYTHON_IN_USE STREQUAL _velmora_python)
  message(STATUS "The interpreter changes from ${VELMORA_PYTHON_IN_USE} to ${_velmora_python}")
  get_cmake_property(_velmora_cache_entries CACHE_VARIABLES)
  foreach(_entry IN LISTS _velmora_cache_entries)
    if(_entry MATCHES "^_Python3_")
      unset(${_entry} CACHE)
    endif()
  endforeach()
endif()

set(VELMORA_PYTHON_IN_USE "${_velmora_python}" CACHE INTERNAL "")

set(Python3_EXECUTABLE "${_velmora_python}")
find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Building for ${Python3_EXECUTABLE} (${Python3_VERSION})")
