# Finds the CPython 3.12 that the modules are built for.
#
# An explicit Python3_EXECUTABLE or Python3_ROOT_DIR wins. Otherwise the newest
# pyenv installation of 3.12 is taken; the pyenv shims are never used, since
# they may point at another version.
if(NOT Python3_EXECUTABLE AND NOT Python3_ROOT_DIR)
  if(DEFINED ENV{PYENV_ROOT} AND NOT "$ENV{PYENV_ROOT}" STREQUAL "")
    set(_velmora_pyenv "$ENV{PYENV_ROOT}")
  else()
    set(_velmora_pyenv "$ENV{HOME}/.pyenv")
  endif()
  file(GLOB _velmora_candidates LIST_DIRECTORIES true "${_velmora_pyenv}/versions/3.12.*")
  list(SORT _velmora_candidates COMPARE NATURAL ORDER DESCENDING)
  foreach(_candidate IN LISTS _velmora_candidates)
    if(EXISTS "${_candidate}/bin/python3.12")
      set(Python3_EXECUTABLE "${_candidate}/bin/python3.12" CACHE FILEPATH "CPython 3.12 interpreter")
      break()
    endif()
  endforeach()
  if(NOT Python3_EXECUTABLE)
    message(FATAL_ERROR
      "No CPython 3.12 found under ${_velmora_pyenv}/versions/3.12.*; "
      "pass -DPython3_EXECUTABLE=/path/to/python3.12 or -DPython3_ROOT_DIR=...")
  endif()
endif()

find_package(Python3 3.12 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Building for ${Python3_EXECUTABLE} (${Python3_VERSION})")
