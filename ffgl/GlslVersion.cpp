/*
 * Adapts desktop GLSL text to ES by swapping only its opening version line, and tells from the GL
 * version string whether the current context is ES.
 */
#include "ffgl/GlslVersion.h"

#include <GL/glew.h>

#include <cstring>

namespace ffglex {

const char* const kGlslEsHeader =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "precision highp sampler2D;\n"
    "precision highp usampler2D;\n";

std::string GlslForES(const std::string& text) {
    static const std::string kDesktop = "#version 410 core";
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || text.compare(at, kDesktop.size(), kDesktop) != 0) return text;
    const std::size_t end = at + kDesktop.size();
    if (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != ' ' && text[end] != '\t')
        return text;
    const std::size_t lineEnd = text.find('\n', end);
    // The line after the version line, counted from 1 in `text`.
    std::size_t nextLine = 2;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++nextLine;
    std::string out = kGlslEsHeader;
    out += "#line " + std::to_string(nextLine) + "\n";
    // With no newline after the version line there is no body, and the header and #line stand
    // alone.
    if (lineEnd != std::string::npos) out.append(text, lineEnd + 1, std::string::npos);
    return out;
}

bool ContextIsES() {
    // glGetString gives null when no context is current, which counts as not ES.
    const GLubyte* version = glGetString(GL_VERSION);
    return version && std::strncmp(reinterpret_cast<const char*>(version), "OpenGL ES", 9) == 0;
}

}  // namespace ffglex
