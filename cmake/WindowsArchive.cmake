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

set(zip "${OUT_DIR}/${NAME}.zip")
file(REMOVE "${zip}" "${zip}.partial")
# Written under a temporary name and renamed, so that an interrupted run
# never leaves a half archive under the real name.
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}.partial" --format=zip -- "${NAME}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    file(REMOVE "${zip}.partial")
    message(FATAL_ERROR "WindowsArchive.cmake: cannot write ${zip}")
endif()
file(RENAME "${zip}.partial" "${zip}")
message(STATUS "Wrote ${zip}")
