# GoogleTest for the Windows cross build, from Debian's sources
# (/usr/src/googletest, package googletest, which libgtest-dev brings), built
# with the posix-thread mingw-w64 compiler; and wine as the runner of every
# test program made in this folder from here on.

set(VELMORA_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest's sources, built for the Windows target")
if(NOT EXISTS "${VELMORA_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt")
  message(FATAL_ERROR
    "GoogleTest's sources were not found in ${VELMORA_GOOGLETEST_SOURCE}. On Debian: apt-get install googletest "
    "(or run .ci/install-packages)")
endif()

# Built as it comes, without this project's warnings as errors, and with the
# runtimes linked in like every program of this build.
function(velmora_add_googletest)
  set(CMAKE_CXX_FLAGS "")
  # Its own Python look-up (for its own tests) finds the chosen interpreter.
  set(Python_EXECUTABLE "${Python3_EXECUTABLE}")
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  add_subdirectory("${VELMORA_GOOGLETEST_SOURCE}/googletest" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endfunction()
velmora_add_googletest()
add_link_options(${VELMORA_WINDOWS_PROGRAM_LINK_OPTIONS})

# wine64, in a prefix of the build's own, made on first use by wine_run.sh.
find_program(VELMORA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELMORA_WINE)
  message(FATAL_ERROR "wine64 was not found; the Windows checks run under it. On Debian: apt-get install wine64 "
                      "(or run .ci/install-packages)")
endif()
set(VELMORA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(VELMORA_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/wine_run.sh" "${VELMORA_WINE}" "${VELMORA_WINE_PREFIX}")
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE_RUN})

# The prefix is made while building, so that no test waits for it.
add_custom_command(OUTPUT "${VELMORA_WINE_PREFIX}/velmora-ready"
                   COMMAND ${VELMORA_WINE_RUN}
                   DEPENDS "${CMAKE_CURRENT_LIST_DIR}/wine_run.sh"
                   COMMENT "Making the wine prefix of the Windows checks")
add_custom_target(wine_prefix ALL DEPENDS "${VELMORA_WINE_PREFIX}/velmora-ready")
