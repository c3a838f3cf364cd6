# The language settings of each target the project compiles from its own
# sources, set per target: C++20 without compiler extensions, position-
# independent code (the cores and object libraries are linked into the
# modules), and nothing visible outside the target that it does not mark for
# export (a module's only export is its PyInit_<name>).
function(velmora_target_settings)
  foreach(target IN LISTS ARGN)
    target_compile_features(${target} PRIVATE cxx_std_20)
    set_target_properties(${target} PROPERTIES
        CXX_EXTENSIONS OFF
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
endfunction()
