// Scoped GL bindings: each binds on construction and undoes the binding on
// destruction. Textures, buffers, vertex arrays and programs go back to 0 and
// the active unit back to 0; framebuffer scopes restore the draw and read
// framebuffers they found.
#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace ffglex {

class ScopedTextureBinding {
public:
    ScopedTextureBinding(GLenum target, GLuint texture, GLuint unit = 0) : target_(target), unit_(unit) {
        glActiveTexture(GL_TEXTURE0 + unit_);
        glBindTexture(target_, texture);
    }
    ~ScopedTextureBinding() {
        glActiveTexture(GL_TEXTURE0 + unit_);
        glBindTexture(target_, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;

private:
    GLenum target_;
    GLuint unit_;
};

class Scoped2DTextureBinding : public ScopedTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture, GLuint unit = 0)
        : ScopedTextureBinding(GL_TEXTURE_2D, texture, unit) {}
};

class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
    ~ScopedShaderBinding() { glUseProgram(0); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};

class ScopedVAOBinding {
public:
    explicit ScopedVAOBinding(GLuint vao) { glBindVertexArray(vao); }
    ~ScopedVAOBinding() { glBindVertexArray(0); }
    ScopedVAOBinding(const ScopedVAOBinding&) = delete;
    ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;
};

class ScopedBufferBinding {
public:
    ScopedBufferBinding(GLenum target, GLuint buffer) : target_(target) { glBindBuffer(target_, buffer); }
    ~ScopedBufferBinding() { glBindBuffer(target_, 0); }
    ScopedBufferBinding(const ScopedBufferBinding&) = delete;
    ScopedBufferBinding& operator=(const ScopedBufferBinding&) = delete;

private:
    GLenum target_;
};

class ScopedVBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedVBOBinding(GLuint buffer) : ScopedBufferBinding(GL_ARRAY_BUFFER, buffer) {}
};

// Binds a framebuffer to GL_FRAMEBUFFER (draw and read) and restores both
// previous bindings when it ends.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint fbo) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        prevDraw_ = static_cast<GLuint>(draw);
        prevRead_ = static_cast<GLuint>(read);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    }
    ~ScopedFBOBinding() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, prevDraw_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, prevRead_);
    }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;

private:
    GLuint prevDraw_ = 0;
    GLuint prevRead_ = 0;
};

// Saves the viewport on construction and restores it on destruction.
class ScopedViewport {
public:
    ScopedViewport() { glGetIntegerv(GL_VIEWPORT, vp_); }
    ~ScopedViewport() { glViewport(vp_[0], vp_[1], vp_[2], vp_[3]); }
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    GLint vp_[4] = {0, 0, 0, 0};
};

// Keeps the host's bindings across one call into the plugin: the program in
// use, the vertex array, the GL_ARRAY_BUFFER binding, the active texture
// unit, the 2D texture of every unit named in `units` (one bit per unit, at
// most 32) and the clear colour are read when it starts and put back when it
// ends. The scopes inside leave 0 bound; a host that keeps its own objects
// bound across the call finds them again. Every value read is client-side
// state, answered without waiting for the GPU.
class ScopedHostState {
public:
    explicit ScopedHostState(uint32_t units) : units_(units) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour_);
        for (GLuint unit = 0; unit < 32; ++unit) {
            if (!(units_ & (1u << unit))) continue;
            glActiveTexture(GL_TEXTURE0 + unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[unit]);
        }
        glActiveTexture(static_cast<GLenum>(activeUnit_));
    }
    ~ScopedHostState() {
        for (GLuint unit = 0; unit < 32; ++unit) {
            if (!(units_ & (1u << unit))) continue;
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[unit]));
        }
        glActiveTexture(static_cast<GLenum>(activeUnit_));
        glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
        glBindVertexArray(static_cast<GLuint>(vertexArray_));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
        glUseProgram(static_cast<GLuint>(program_));
    }
    ScopedHostState(const ScopedHostState&) = delete;
    ScopedHostState& operator=(const ScopedHostState&) = delete;

private:
    uint32_t units_;
    GLint program_ = 0, vertexArray_ = 0, arrayBuffer_ = 0, activeUnit_ = GL_TEXTURE0;
    GLint textures_[32] = {};
    GLfloat clearColour_[4] = {0, 0, 0, 0};
};

}  // namespace ffglex
