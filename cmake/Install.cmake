# Install rules: `cmake --install` puts each part where the program that uses
# it looks by default on Debian, with no environment variable:
#   <libdir>/ffgl/ZynGlintcast.so                the effect module, once, for every host below
#   <bindir>/ffgl-render, ffgl-play              the tools, with their man pages in <mandir>/man1
#   lib/frei0r-1/zyn_glintcast.so                the frei0r filter (ffmpeg, MLT, GStreamer look in
#                                                <prefix>/lib/frei0r-1, not in the multiarch folder)
#   <datadir>/kdenlive/effects/frei0r_zyn_glintcast.xml  Kdenlive's description of that filter
#   <libdir>/obs-plugins/zyn_glintcast_obs.so    the OBS Studio filter
# The bridges and the tools find the installed module through
# ZYN_INSTALLED_FFGL_MODULE / ZYN_INSTALLED_PLUGIN_PATH, set here, after what
# sits beside them. Each part is a component of its own (module, tools,
# frei0r, obs), so that a package takes only its own.
include(GNUInstallDirs)

set(ZYN_FFGL_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/ffgl")
set(ZYN_FREI0R_INSTALL_DIR "lib/frei0r-1")
set(ZYN_KDENLIVE_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/kdenlive/effects")
set(ZYN_OBS_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/obs-plugins")

# The installed module's absolute path, as the bridges and tools look for it.
if(IS_ABSOLUTE "${ZYN_FFGL_INSTALL_DIR}")
    set(ZYN_INSTALLED_MODULE "${ZYN_FFGL_INSTALL_DIR}/ZynGlintcast${CMAKE_SHARED_MODULE_SUFFIX}")
else()
    set(ZYN_INSTALLED_MODULE "${CMAKE_INSTALL_PREFIX}/${ZYN_FFGL_INSTALL_DIR}/ZynGlintcast${CMAKE_SHARED_MODULE_SUFFIX}")
endif()

install(TARGETS ZynGlintcast LIBRARY DESTINATION "${ZYN_FFGL_INSTALL_DIR}" COMPONENT module)

foreach(tool ffgl-render ffgl-play)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
    endif()
endforeach()
if(TARGET zynmedia)
    target_compile_definitions(zynmedia PRIVATE "ZYN_INSTALLED_PLUGIN_PATH=\"${ZYN_INSTALLED_MODULE}\"")
endif()

# Man pages made from each tool's --help and --version by help2man, so that
# the page and the tool never disagree.
find_program(HELP2MAN help2man)
if(HELP2MAN)
    set(man_names "ffgl-render=render clips through an FFGL effect module, headless"
                  "ffgl-play=play an FFGL effect module live in a window")
    foreach(entry IN LISTS man_names)
        string(REGEX REPLACE "=.*" "" tool "${entry}")
        string(REGEX REPLACE "^[^=]*=" "" summary "${entry}")
        if(NOT TARGET ${tool})
            continue()
        endif()
        set(page "${CMAKE_BINARY_DIR}/man/${tool}.1")
        # The EXAMPLES and SEE ALSO sections.
        set(include "${CMAKE_SOURCE_DIR}/docs/man/${tool}.h2m")
        add_custom_command(OUTPUT "${page}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
            COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1 "--name=${summary}"
                    "--include=${include}" "--output=${page}" "$<TARGET_FILE:${tool}>"
            DEPENDS ${tool} "${include}"
            VERBATIM)
        add_custom_target(${tool}-man ALL DEPENDS "${page}")
        install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
    endforeach()
else()
    message(STATUS "Man pages: not made, help2man not found (Debian package help2man)")
endif()

if(TARGET frei0r_zyn_glintcast)
    target_compile_definitions(frei0r_zyn_glintcast PRIVATE "ZYN_INSTALLED_FFGL_MODULE=\"${ZYN_INSTALLED_MODULE}\"")
    install(TARGETS frei0r_zyn_glintcast LIBRARY DESTINATION "${ZYN_FREI0R_INSTALL_DIR}" COMPONENT frei0r)
    # Named as Debian's own Kdenlive descriptions of frei0r filters are.
    install(FILES "${ZYN_FREI0R_DIR}/zyn_glintcast.xml" DESTINATION "${ZYN_KDENLIVE_INSTALL_DIR}"
            RENAME frei0r_zyn_glintcast.xml COMPONENT frei0r)
endif()

if(TARGET obs_zyn_glintcast_obs)
    target_compile_definitions(obs_zyn_glintcast_obs PRIVATE "ZYN_INSTALLED_FFGL_MODULE=\"${ZYN_INSTALLED_MODULE}\"")
    install(TARGETS obs_zyn_glintcast_obs LIBRARY DESTINATION "${ZYN_OBS_INSTALL_DIR}" COMPONENT obs)
endif()

# The Windows release archive, dist/ZynGlintcast-<version>-win64.zip:
# cmake --build <build> --target win64-zip (scripts/windows.sh makes it).
if(WIN32)
    set(ZYN_DIST_DIR "${CMAKE_SOURCE_DIR}/dist" CACHE PATH "Where the release files are written")
    add_custom_target(win64-zip
        COMMAND "${CMAKE_COMMAND}" "-DDLL=$<TARGET_FILE:ZynGlintcast>"
                "-DNAME=ZynGlintcast-${PROJECT_VERSION}-win64" "-DVERSION=${PROJECT_VERSION}"
                "-DOUT_DIR=${ZYN_DIST_DIR}" "-DWORK=${CMAKE_BINARY_DIR}/archive"
                "-DREADME_IN=${CMAKE_SOURCE_DIR}/docs/windows-README.txt"
                "-DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE"
                "-DGLEW_LICENSE=${ZYN_GLEW_SOURCE_DIR}/LICENSE.txt"
                -P "${CMAKE_SOURCE_DIR}/cmake/WindowsArchive.cmake"
        DEPENDS ZynGlintcast
        VERBATIM)
endif()
