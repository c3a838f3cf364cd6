# How an extension module is shipped: self-contained, and installable alone.
#
# A host may be a frozen bundle that runs on an older system than the one the
# modules were built on, so a module must need nothing at import but the C
# library and the Python runtime that loads it. The C++ runtime and libgcc are
# therefore linked in, and a version script keeps every symbol of the module
# and of those archives local except the runtime's entry `PyInit_<name>`:
# nothing of the copy of the C++ runtime inside the module is seen by, or
# binds to, another library in the host's process.
#
# `cmake --install <build> --prefix <host folder>` puts the modules straight
# into the host folder: where the host imports from and where its index.html
# lives. Each module is its own component, so `--component` installs one.

# ELF platforms with a GNU-style toolchain, where these link options exist.
# Elsewhere the toolchain's defaults apply.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND CMAKE_SYSTEM_NAME MATCHES "Linux|BSD")
  set(VELMORA_SELF_CONTAINED_LINK ON)
else()
  set(VELMORA_SELF_CONTAINED_LINK OFF)
endif()

function(velmora_ship_module target component)
  if(VELMORA_SELF_CONTAINED_LINK)
    set(version_script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
    file(CONFIGURE OUTPUT "${version_script}" CONTENT "{\n  global: PyInit_${target};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE
        -static-libstdc++ -static-libgcc
        "LINKER:--version-script=${version_script}"
        "LINKER:--exclude-libs,ALL")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${version_script}")
  endif()
  install(TARGETS ${target}
          LIBRARY DESTINATION . COMPONENT ${component}
          RUNTIME DESTINATION . COMPONENT ${component})
endfunction()
