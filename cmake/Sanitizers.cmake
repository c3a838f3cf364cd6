# The instrumented build (the asan preset): which targets carry the
# sanitizers, and what an uninstrumented interpreter needs to run them.

set(VELMORA_SANITIZER_FLAGS "" CACHE STRING "Sanitizer flags of the project's targets; empty for none")
separate_arguments(_velmora_sanitizer_flags UNIX_COMMAND "${VELMORA_SANITIZER_FLAGS}")

# Compiles and links each target with the sanitizer flags: the modules, their
# cores and the C++ tests, never what the project builds of others.
function(velmora_sanitize)
  if(_velmora_sanitizer_flags)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE ${_velmora_sanitizer_flags})
      target_link_options(${target} PRIVATE ${_velmora_sanitizer_flags})
    endforeach()
  endif()
endfunction()

# The environment in which the interpreter, itself not instrumented, runs
# the instrumented modules; empty in an uninstrumented build. Child
# processes inherit all of it:
# - the sanitizer runtimes are preloaded, since the interpreter does not
#   link them;
# - every Python allocation goes through malloc, so that it is checked;
# - the leak check at exit leaves out what the runtime itself keeps for good
#   (tests/sanitizers/runtime_leaks.supp);
# - stacks are unwound the slow way, as the runtime has no frame pointers: a
#   fast unwind stops inside it, and the suppressions could not tell our
#   leaks from the runtime's;
# - the runtime's record of the thread-local blocks of loaded modules is
#   left off (intercept_tls_get_addr=0). The sanitizer runtime guesses the
#   size of a module's dynamic thread-local block from a header it expects
#   16 bytes past a page boundary; a heap block that happens to lie there is
#   read as garbage, and the leak checker's tracer crashed on it at exit.
#   Those blocks are then not searched for pointers, which can only add leak
#   reports, never hide one; the modules keep nothing there.
function(velmora_sanitizer_environment out_var)
  if(NOT _velmora_sanitizer_flags)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE libubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(runtime IN ITEMS "${libasan}" "${libubsan}")
    if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
      message(FATAL_ERROR "A sanitizer runtime of the compiler was not found (${runtime})")
    endif()
    # The loader splits LD_PRELOAD at blanks and colons and knows no quoting.
    if(runtime MATCHES "[ :\t]")
      message(FATAL_ERROR "The sanitizer runtime ${runtime} cannot be preloaded: its path holds a blank or a colon")
    endif()
  endforeach()
  # The sanitizer runtimes split their options at blanks, commas and colons,
  # outside a value in single or double quotes; so a path in an option is
  # quoted, with a quote mark that the path does not hold.
  set(suppressions "${PROJECT_SOURCE_DIR}/tests/sanitizers/runtime_leaks.supp")
  if(NOT suppressions MATCHES "\"")
    set(suppressions "\"${suppressions}\"")
  elseif(NOT suppressions MATCHES "'")
    set(suppressions "'${suppressions}'")
  else()
    message(FATAL_ERROR "The path ${suppressions} holds both quote marks: no sanitizer option can name it")
  endif()
  set(VELMORA_ASAN_OPTIONS "detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=16:intercept_tls_get_addr=0"
      CACHE STRING "ASAN_OPTIONS of the Python tests in an instrumented build")
  set(${out_var}
      "VELMORA_INSTRUMENTED=1"
      "LD_PRELOAD=${libasan}:${libubsan}"
      "PYTHONMALLOC=malloc"
      "ASAN_OPTIONS=${VELMORA_ASAN_OPTIONS}"
      "LSAN_OPTIONS=suppressions=${suppressions}:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1"
      PARENT_SCOPE)
endfunction()
