// The system's GLSL texts are written for OpenGL 4.1 core ("#version 410
// core"). An OpenGL ES 3.0 context (WebGL2 in a browser) takes the same texts
// as GLSL ES 3.00 once the version line says so and the default precisions
// ES requires are given; nothing else in them differs.
#pragma once

#include <string>

namespace ffglex {

// The version line and default precisions that open every text on ES.
extern const char* const kGlslEsHeader;

// `text` for an ES context: a "#version 410 core" line at its start (after
// blank space only) is replaced by kGlslEsHeader, followed by a #line
// directive that keeps the driver's line numbers those of `text`. A text that
// does not start with that line comes back unchanged.
std::string GlslForES(const std::string& text);

// True when the current context is OpenGL ES (WebGL2 included).
bool ContextIsES();

}  // namespace ffglex
