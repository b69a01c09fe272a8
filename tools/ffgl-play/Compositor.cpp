/*
 * Draws a premultiplied texture over a checkerboard or a solid colour, filling the given viewport
 * of the bound framebuffer with opaque pixels. init builds the program and vertex array that draw
 * uses and release deletes, so all three need the same GL context current, or one sharing its
 * programs for nothing but the program.
 */
#include "tools/ffgl-play/Compositor.h"

#include <GL/glew.h>

namespace play {
namespace {

// One triangle covering the viewport, made from the vertex index alone.
const char* kVertex = R"(#version 410 core
out vec2 uv;
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

// Premultiplied "over": the output plus the background times what it leaves.
const char* kFragment = R"(#version 410 core
in vec2 uv;
out vec4 colour;
uniform sampler2D src;
uniform int mode;
uniform vec3 solid;
void main() {
    vec4 s = texture(src, uv);
    ivec2 cell = ivec2(gl_FragCoord.xy) / 16;
    vec3 checker = ((cell.x + cell.y) % 2 == 0) ? vec3(0.6) : vec3(0.4);
    vec3 bg = mode == 0 ? checker : solid;
    colour = vec4(s.rgb + bg * (1.0 - s.a), 1.0);
})";

// Returns 0 on failure, with the shader already deleted, so the caller has only its earlier
// objects to clean up.
GLuint Compile(GLenum type, const char* text, std::string* error) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        if (error) *error = std::string("the window's shader does not compile: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

}  // namespace

bool Compositor::init(std::string* error) {
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertex, error);
    if (!vs) return false;
    GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return false;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // GL keeps an attached shader alive until its program goes, so both can be marked for deletion
    // here, whether or not linking worked.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (error) *error = "the window's shader does not link";
        release();
        return false;
    }
    srcLoc_ = glGetUniformLocation(program_, "src");
    modeLoc_ = glGetUniformLocation(program_, "mode");
    colourLoc_ = glGetUniformLocation(program_, "solid");
    // A core profile refuses to draw without a vertex array bound, even though this one stays
    // empty and has no attributes.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    vao_ = vao;
    return true;
}

// Program, vertex array, active unit and the 2D texture of unit 0 are put back afterwards; the
// viewport is left at the new size.
void Compositor::draw(uint32_t texture, int width, int height, Background bg, const float colour[3]) const {
    GLint prevProgram = 0, prevVao = 0, prevActive = 0, prevTex = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prevProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &prevVao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &prevActive);
    // The texture binding query answers for the active unit, so unit 0 has to be selected before
    // its binding is saved.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prevTex);

    glViewport(0, 0, width, height);
    glUseProgram(program_);
    glUniform1i(srcLoc_, 0);
    glUniform1i(modeLoc_, bg == Background::Checker ? 0 : 1);
    const float black[3] = {0, 0, 0};
    // The colour argument is read only for Background::Colour; the other solid case draws black.
    const float* c = bg == Background::Colour ? colour : black;
    glUniform3f(colourLoc_, c[0], c[1], c[2]);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(vao_);
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), so one triangle covers the
    // viewport and uv runs from 0 to 1 across it.
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glBindVertexArray(static_cast<GLuint>(prevVao));
    // Rebinding comes before the old active unit returns, otherwise the saved texture would end up
    // on the wrong unit.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prevTex));
    glActiveTexture(static_cast<GLenum>(prevActive));
    glUseProgram(static_cast<GLuint>(prevProgram));
}

// Clearing both names makes a repeated call harmless, and lets init use this after a failed link,
// when no vertex array has been made by that call.
void Compositor::release() {
    if (program_) glDeleteProgram(program_);
    if (vao_) {
        GLuint vao = vao_;
        glDeleteVertexArrays(1, &vao);
    }
    program_ = vao_ = 0;
}

}  // namespace play
