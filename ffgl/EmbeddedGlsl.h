// Shader texts embedded at build time from the project's .glsl files.
#pragma once

#include <string_view>

namespace zyn {

// The text of an embedded GLSL file, by its path below the source root (for
// example "shaderlib/common.glsl"); empty when there is no such file.
std::string_view EmbeddedGlsl(std::string_view name);

}  // namespace zyn
