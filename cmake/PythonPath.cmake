# The sys.path that tests, benchmarks, the session and the launcher give the
# interpreter, as the value of PYTHONPATH.

# Folders that a PYTHONPATH built here starts from: the built modules and the
# stand-in host. Tests and benchmarks add their fixtures and references.
set(VELMORA_PYTHON_FOLDERS "${VELMORA_MODULE_DIR}" "${PROJECT_SOURCE_DIR}/stand_ins")

# The folder of the session's own module exact_chance (session/), apart from
# the shipped modules: only the session, its tests and its benchmark put it
# on sys.path.
set(VELMORA_SESSION_MODULE_DIR "${CMAKE_BINARY_DIR}/session-modules")

# velmora_python_path(<out_var> [AS_TEXT] <folder>...)
#
# The folders joined with the platform's separator. Where that separator is
# the semicolon, it is written as $<SEMICOLON>, so that the value stays one
# argument of a custom command and one entry of a test's ENVIRONMENT; with
# AS_TEXT it is left as it is, for a file the build writes.
function(velmora_python_path out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "AS_TEXT" "" "")
  cmake_path(CONVERT "${arg_UNPARSED_ARGUMENTS}" TO_NATIVE_PATH_LIST native)
  if(NOT arg_AS_TEXT)
    string(REPLACE ";" "$<SEMICOLON>" native "${native}")
  endif()
  set(${out_var} "${native}" PARENT_SCOPE)
endfunction()
