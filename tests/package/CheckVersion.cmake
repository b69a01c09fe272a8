# Checks that every place that states the release states the CMake project's
# version: each tool's --version (help2man makes the man pages from it), the
# OBS module's description, debian/changelog (the packages' version) and the
# README.
#
# cmake -DVERSION=<project version> -DSOURCE_DIR=<tree> "-DTOOLS=<exe;...>"
#       [-DOBS_MODULE=<.so>] -P CheckVersion.cmake
cmake_minimum_required(VERSION 3.20)
set(failures "")

foreach(tool IN LISTS TOOLS)
    get_filename_component(name "${tool}" NAME)
    execute_process(COMMAND "${tool}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "${name} (Zyn Glintcast) ${VERSION}\n")
        string(APPEND failures "${name} --version exited ${rc} and printed '${out}${err}', expected '${name} (Zyn Glintcast) ${VERSION}'\n")
    endif()
endforeach()

if(OBS_MODULE)
    file(STRINGS "${OBS_MODULE}" described REGEX "^FFGL Effect [^ ]+ \\(Zyn Glintcast\\)")
    if(NOT described MATCHES "^FFGL Effect ${VERSION} \\(")
        string(APPEND failures "the OBS module describes itself as '${described}', not as version ${VERSION}\n")
    endif()
endif()

# debian/changelog's newest entry names the packages' version.
if(EXISTS "${SOURCE_DIR}/debian/changelog")
    file(STRINGS "${SOURCE_DIR}/debian/changelog" first LIMIT_COUNT 1)
    if(NOT first MATCHES "^zyn-glintcast \\(${VERSION}\\) ")
        string(APPEND failures "debian/changelog's newest entry is '${first}', not version ${VERSION}\n")
    endif()
endif()

# The README names the packages and the Windows archive of this version.
file(READ "${SOURCE_DIR}/README.md" readme)
foreach(name "zyn-glintcast_${VERSION}_amd64.deb" "ZynGlintcast-${VERSION}-win64.zip")
    string(FIND "${readme}" "${name}" at)
    if(at EQUAL -1)
        string(APPEND failures "README.md does not name ${name}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every place states version ${VERSION}")
