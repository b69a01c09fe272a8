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

# The same files give the same archive: Info-ZIP's zip with no extra fields
# (-X: no owner, no access or change times), the entries in a fixed order,
# with fixed permissions and the time SOURCE_DATE_EPOCH gives
# (scripts/package.sh and scripts/windows.sh set it to the commit's time),
# else 1980-01-01, zip's first day; zip stores local time, so in UTC.
find_program(ZIP_PROGRAM zip)
if(NOT ZIP_PROGRAM)
    message(FATAL_ERROR "WindowsArchive.cmake: zip not found (Debian package zip)")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(when "@$ENV{SOURCE_DATE_EPOCH}")
else()
    set(when "1980-01-01 00:00:00 UTC")
endif()
set(entries "")
foreach(f GLEW-LICENSE.txt LICENSE.txt README.txt ZynGlintcast.dll)
    file(CHMOD "${folder}/${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND touch -d "${when}" "${folder}/${f}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "WindowsArchive.cmake: cannot date ${folder}/${f}")
    endif()
    list(APPEND entries "${NAME}/${f}")
endforeach()

set(zip "${OUT_DIR}/${NAME}.zip")
set(partial "${OUT_DIR}/${NAME}.partial.zip")
file(REMOVE "${zip}" "${partial}")
# Written under a temporary name and renamed, so that an interrupted run
# never leaves a half archive under the real name.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP_PROGRAM}" -q -X -D "${partial}" ${entries}
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    file(REMOVE "${partial}")
    message(FATAL_ERROR "WindowsArchive.cmake: cannot write ${zip}")
endif()
file(RENAME "${partial}" "${zip}")
message(STATUS "Wrote ${zip}")
