# scripts/windows.sh --archive (what scripts/package.sh runs for the Windows
# archive) installs what the cross-build needs and not wine, which only the
# tests under wine use: the real windows.sh runs beside a setup.sh that notes
# the groups it is asked for and stops; the group it names lists the cross
# compilers and zip, and no wine.
#
# cmake -DSOURCE_DIR=<tree> -DWORK=<scratch folder> -P CheckArchiveNeedsNoWine.cmake
cmake_minimum_required(VERSION 3.20)
set(failures "")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/scripts")
file(COPY "${SOURCE_DIR}/scripts/windows.sh" DESTINATION "${WORK}/scripts")
file(WRITE "${WORK}/scripts/setup.sh" "echo \"$*\" >> \"$(dirname \"$0\")/asked\"\nexit 3\n")

foreach(mode --archive "")
    file(REMOVE "${WORK}/scripts/asked")
    execute_process(COMMAND bash "${WORK}/scripts/windows.sh" ${mode} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT EXISTS "${WORK}/scripts/asked")
        string(APPEND failures "windows.sh ${mode} asked setup.sh for nothing (exit ${rc})\n")
        continue()
    endif()
    file(STRINGS "${WORK}/scripts/asked" groups)
    execute_process(COMMAND bash "${SOURCE_DIR}/scripts/setup.sh" --list ${groups}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE err)
    string(REPLACE "\n" ";" listed "${listed}")
    if(NOT rc EQUAL 0)
        string(APPEND failures "setup.sh --list ${groups}: exit ${rc}: ${err}\n")
    endif()
    foreach(needed g++-mingw-w64-x86-64-posix zip googletest)
        if(NOT needed IN_LIST listed)
            string(APPEND failures "windows.sh ${mode} asks for '${groups}', which lacks ${needed}\n")
        endif()
    endforeach()
    if(mode STREQUAL "--archive")
        foreach(unneeded wine wine64 xvfb)
            if(unneeded IN_LIST listed)
                string(APPEND failures "windows.sh --archive asks for '${groups}', which installs ${unneeded}\n")
            endif()
        endforeach()
        set(archive_groups "${groups}")
    elseif(NOT "wine" IN_LIST listed)
        string(APPEND failures "windows.sh (the tests under wine) asks for '${groups}', which lacks wine\n")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "windows.sh --archive asks for '${archive_groups}': no wine")
