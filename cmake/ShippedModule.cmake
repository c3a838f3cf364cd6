# How an extension module is shipped: self-contained, and installable alone.
#
# A host may be a frozen bundle that runs on an older system than the one the
# modules were built on, so a module must need nothing at import but what
# every such system has. On Linux that is glibc 2.17 or later (with libm and
# its loader) and libgcc_s.so.1, the GCC unwinder that glibc itself loads
# for thread cancellation:
# - the C++ runtime is linked in, and a version script keeps every symbol of
#   the module and of that archive local except the runtime's entry
#   `PyInit_<name>`: nothing of the copy of the C++ runtime inside the module
#   is seen by, or binds to, another library in the host's process;
# - unwinding goes through the system's libgcc_s: the static unwinder of a
#   new GCC calls _dl_find_object (glibc 2.35);
# - sections nothing refers to are dropped, so the parts of the C++ runtime
#   that the module never uses (std::random_device with arc4random, glibc
#   2.36, and getentropy, 2.25) are not linked;
# - the module holds its own, hidden __libc_single_threaded (glibc 2.32),
#   set to "other threads may exist" (platform/linux/single_threaded_flag.cpp).
# tests/python/test_packaging.py reads the version needs of both modules.
#
# On Windows (the mingw-w64 cross build) a module needs only python312.dll,
# KERNEL32.dll and the C runtime: the C++ runtime, libgcc and winpthread are
# linked in, and the one export is `PyInit_<name>`, the only definition
# marked for export. The test programs of that build link the same way, so
# wine needs no DLL of the toolchain beside them. Each module also carries
# the compile-time check of the Windows pyconfig.h and object layouts.
#
# `cmake --install <build> --prefix <host folder>` puts the modules straight
# into the host folder: where the host imports from and where its index.html
# lives. Each module is its own component, so `--component` installs one.
# The installed module is stripped, with or without `--strip`: a host gets a
# few hundred kilobytes, not the megabytes of debug information that the
# build tree's copy keeps for the debugger and the sanitizers' reports.

# ELF platforms with a GNU-style toolchain, where these link options exist.
# Elsewhere the toolchain's defaults apply.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SYSTEM_NAME MATCHES "Linux|BSD")
  set(VELMORA_SELF_CONTAINED_LINK ON)
else()
  set(VELMORA_SELF_CONTAINED_LINK OFF)
endif()

if(VELMORA_SELF_CONTAINED_LINK)
  add_library(velmora_single_threaded_flag OBJECT "${PROJECT_SOURCE_DIR}/platform/linux/single_threaded_flag.cpp")
  velmora_target_settings(velmora_single_threaded_flag)
  velmora_sanitize(velmora_single_threaded_flag)
endif()

if(MINGW)
  set(VELMORA_WINDOWS_PROGRAM_LINK_OPTIONS -static)
  add_library(velmora_python_abi_check OBJECT "${PROJECT_SOURCE_DIR}/platform/windows/python_abi_check.cpp")
  velmora_target_settings(velmora_python_abi_check)
  target_link_libraries(velmora_python_abi_check PRIVATE Python3::Module)
endif()

function(velmora_ship_module target component)
  velmora_sanitize(${target})
  # The project's version, which the module shows as __version__.
  target_compile_definitions(${target} PRIVATE VELMORA_VERSION="${PROJECT_VERSION}")
  if(VELMORA_SELF_CONTAINED_LINK)
    set(version_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
    file(CONFIGURE OUTPUT "${version_script}" CONTENT "{\n  global: PyInit_${target};\n  local: *;\n};\n")
    target_link_libraries(${target} PRIVATE velmora_single_threaded_flag)
    target_link_options(${target} PRIVATE
        -static-libstdc++ -shared-libgcc
        "LINKER:--gc-sections"
        "LINKER:--version-script=${version_script}"
        "LINKER:--exclude-libs,ALL")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${version_script}")
  elseif(MINGW)
    target_link_libraries(${target} PRIVATE velmora_python_abi_check)
    target_link_options(${target} PRIVATE ${VELMORA_WINDOWS_PROGRAM_LINK_OPTIONS} "LINKER:--exclude-libs,ALL")
  endif()
  if((VELMORA_SELF_CONTAINED_LINK OR MINGW) AND NOT CMAKE_STRIP)
    message(FATAL_ERROR "No strip program of the toolchain was found; the installed modules are stripped with it")
  endif()
  # The install script strips a target when CMAKE_INSTALL_DO_STRIP is set
  # (what --strip sets); it is set around this target's rule alone.
  install(CODE "set(velmora_strip_given \"\${CMAKE_INSTALL_DO_STRIP}\")\nset(CMAKE_INSTALL_DO_STRIP ON)"
          COMPONENT ${component})
  install(TARGETS ${target}
          LIBRARY DESTINATION . COMPONENT ${component}
          RUNTIME DESTINATION . COMPONENT ${component})
  install(CODE "set(CMAKE_INSTALL_DO_STRIP \"\${velmora_strip_given}\")" COMPONENT ${component})
endfunction()

# An install without --prefix goes into the system prefix, where no host
# imports from: say so, and how to name the host's folder instead. The
# system prefix is the one CMake chose by itself at the first configure.
function(velmora_install_prefix_notice)
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(VELMORA_SYSTEM_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "The install prefix CMake chose by itself")
  elseif(NOT DEFINED VELMORA_SYSTEM_PREFIX AND UNIX)
    set(VELMORA_SYSTEM_PREFIX "/usr/local" CACHE INTERNAL "The install prefix CMake chose by itself")
  endif()
  if(NOT DEFINED VELMORA_SYSTEM_PREFIX)
    return()
  endif()
  install(CODE "set(velmora_system_prefix [==[${VELMORA_SYSTEM_PREFIX}]==])
    set(velmora_build_dir [==[${CMAKE_BINARY_DIR}]==])" ALL_COMPONENTS)
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL velmora_system_prefix)
      message(STATUS "The modules went into $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}, where no host imports them; "
                     "give the host's folder with: cmake --install \"${velmora_build_dir}\" --prefix /path/to/host")
    endif()]] ALL_COMPONENTS)
endfunction()
