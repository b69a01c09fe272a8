# Turns a list of GLSL files into one C++ source with a lookup table, so the
# shader texts travel inside the binary. Run as a script:
#   cmake -DROOT=<source root> -DOUT=<file.cpp> -DFILES=<a|b|c> -P EmbedGlsl.cmake
# Each text is stored as bytes (no string escaping) and looked up by its path
# relative to the source root, for example "shaderlib/common.glsl".
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS FILES)
    file(READ "${ROOT}/${f}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR n "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "static const char kText${i}[] = {${bytes}0};\n")
    string(APPEND table "    {\"${f}\", kText${i}, ${n}},\n")
    math(EXPR i "${i} + 1")
endforeach()
set(content "// Generated from the project's .glsl files; do not edit.\n#include \"ffgl/EmbeddedGlsl.h\"\n#include <cstring>\n\nnamespace zyn {\nnamespace {\n${body}\nstruct Entry { const char* name; const char* text; std::size_t size; };\nconst Entry kEntries[] = {\n${table}    {nullptr, nullptr, 0}\n};\n}  // namespace\n\nstd::string_view EmbeddedGlsl(std::string_view name) {\n    for (const Entry* e = kEntries; e->name; ++e)\n        if (name == e->name) return std::string_view(e->text, e->size);\n    return {};\n}\n\n}  // namespace zyn\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL content)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${content}")
