# The files the packages install carry no path of the tree or the build
# they were made in, and a tool copied out of the build tree (as the install
# copies it) takes the module beside itself or the installed one, never one
# found by a path relative to where it was built.
#
# cmake -DSOURCE_DIR=<tree> -DBUILD_DIR=<build> -DWORK=<scratch folder>
#       "-DFILES=<installed file;...>" -DTOOL=<ffgl-render> -P CheckInstalledLookup.cmake
cmake_minimum_required(VERSION 3.20)
set(failures "")

foreach(f IN LISTS FILES)
    file(STRINGS "${f}" found REGEX "${SOURCE_DIR}|${BUILD_DIR}")
    if(found)
        list(GET found 0 first)
        string(APPEND failures "${f} holds a path of the build: '${first}'\n")
    endif()
endforeach()

# The tool alone, two folders below a folder with a file named like the
# module in each folder above it (what the tools of earlier builds read as a
# build tree's module): none of them is tried.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/a/bin")
file(COPY "${TOOL}" DESTINATION "${WORK}/a/bin")
get_filename_component(tool_name "${TOOL}" NAME)
foreach(planted "${WORK}/ZynGlintcast.so" "${WORK}/a/ZynGlintcast.so")
    file(WRITE "${planted}" "not a module\n")
endforeach()
execute_process(COMMAND "${WORK}/a/bin/${tool_name}" -i demo --frames 1 -o "${WORK}/out.png"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "${WORK}/a/bin/ZynGlintcast.so" names_beside)
if(rc EQUAL 0 OR err MATCHES "ELF" OR names_beside EQUAL -1)
    string(APPEND failures "${tool_name} copied to ${WORK}/a/bin must look beside itself only (no module is installed there); it exited ${rc}: ${err}\n")
endif()
# With the module beside it, that one is taken.
file(COPY "${BUILD_DIR}/ZynGlintcast.so" DESTINATION "${WORK}/a/bin")
execute_process(COMMAND "${WORK}/a/bin/${tool_name}" -i demo --frames 1 --no-progress -o "${WORK}/out.png"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/out.png")
    string(APPEND failures "${tool_name} with the module beside it exited ${rc}: ${err}\n")
endif()
file(REMOVE_RECURSE "${WORK}")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "no build path in: ${FILES}; a tool out of the build tree looks beside itself only")
