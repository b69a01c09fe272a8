# Pieces shared by the bridges' modules (frei0r, OBS).

# Links a bridge module so that it stays mapped once loaded (a thread of the
# bridge may still run when its host unloads it), exports only the entry
# points the version script names and has no undefined symbols.
function(zyn_bridge_link_options target map)
    target_link_options(${target} PRIVATE -Wl,-z,nodelete -Wl,--exclude-libs,ALL -Wl,--no-undefined
                        "-Wl,--version-script=${map}")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS "${map}")
endfunction()

# The file of an FFGL module named as a target of this build or as a path.
function(zyn_ffgl_module_file out_var module)
    if(TARGET ${module})
        set(${out_var} "$<TARGET_FILE:${module}>" PARENT_SCOPE)
    else()
        set(${out_var} "${module}" PARENT_SCOPE)
    endif()
endfunction()
