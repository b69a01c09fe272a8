# Writes the Windows release archive <OUT_DIR>/<NAME>.zip, one folder <NAME>/
# holding:
#   ZynGlintcast.dll    the FFGL plugin
#   README.txt          where FFGL hosts look for plugins, how to check it loaded
#   LICENSE.txt         Zyn Glintcast's licence
#   GLEW-LICENSE.txt    the licence of GLEW, which the DLL contains
#
# cmake -DDLL=<dll> -DNAME=<name> -DVERSION=<version> -DOUT_DIR=<dir> -DWORK=<dir>
#       -DREADME_IN=<template> -DLICENSE=<file> -DGLEW_LICENSE=<file> -P WindowsArchive.cmake
cmake_minimum_required(VERSION 3.20)
foreach(v DLL NAME VERSION OUT_DIR WORK README_IN LICENSE GLEW_LICENSE)
    if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
        message(FATAL_ERROR "WindowsArchive.cmake: ${v} is not set")
    endif()
endforeach()
foreach(f "${DLL}" "${README_IN}" "${LICENSE}" "${GLEW_LICENSE}")
    if(NOT EXISTS "${f}")
        message(FATAL_ERROR "WindowsArchive.cmake: ${f} does not exist")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
set(folder "${WORK}/${NAME}")
file(MAKE_DIRECTORY "${folder}" "${OUT_DIR}")
file(COPY_FILE "${DLL}" "${folder}/ZynGlintcast.dll")
# Texts with Windows line ends, for Notepad and the like; the README's
# @VERSION@ filled in.
function(write_text from to)
    file(READ "${from}" text)
    string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${to}" "${text}")
endfunction()
write_text("${README_IN}" "${folder}/README.txt")
write_text("${LICENSE}" "${folder}/LICENSE.txt")
write_text("${GLEW_LICENSE}" "${folder}/GLEW-LICENSE.txt")

# The same files give the same archive: entries in a fixed order, with fixed
# permissions and the time SOURCE_DATE_EPOCH gives (scripts/package.sh and
# scripts/windows.sh set it to the commit's time), else 1980-01-01, zip's
# first day; in UTC, whatever the machine's time zone.
set(entries "")
foreach(f ZynGlintcast.dll README.txt LICENSE.txt GLEW-LICENSE.txt)
    file(CHMOD "${folder}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND entries "${NAME}/${f}")
endforeach()
list(SORT entries)
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    string(TIMESTAMP when "%Y-%m-%d %H:%M:%S" UTC)
else()
    set(when "1980-01-01 00:00:00")
endif()

set(zip "${OUT_DIR}/${NAME}.zip")
file(REMOVE "${zip}" "${zip}.partial")
# Written under a temporary name and renamed, so that an interrupted run
# never leaves a half archive under the real name.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
                        "${CMAKE_COMMAND}" -E tar cf "${zip}.partial" --format=zip "--mtime=${when} UTC" -- ${entries}
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    file(REMOVE "${zip}.partial")
    message(FATAL_ERROR "WindowsArchive.cmake: cannot write ${zip}")
endif()
file(RENAME "${zip}.partial" "${zip}")
message(STATUS "Wrote ${zip}")
