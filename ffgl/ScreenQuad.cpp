/*
 * Uploads six vertices once and draws them from a vertex array that remembers their layout.
 * Initialise must succeed with a GL context current before a draw shows anything; until then, and
 * after Release, both draws return without calling GL.
 */
#include "ffgl/ScreenQuad.h"

#include "ffgl/Scoped.h"

namespace ffglex {

bool FFGLScreenQuad::Initialise() {
    Release();
    // x, y, z, w, u, v per vertex.
    static const GLfloat kVertices[] = {
        -1.f, -1.f, 0.f, 1.f, 0.f, 0.f,  1.f, -1.f, 0.f, 1.f, 1.f, 0.f,  1.f, 1.f, 0.f, 1.f, 1.f, 1.f,
        -1.f, -1.f, 0.f, 1.f, 0.f, 0.f,  1.f, 1.f,  0.f, 1.f, 1.f, 1.f, -1.f, 1.f, 0.f, 1.f, 0.f, 1.f,
    };
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    if (!vao_ || !vbo_) {
        Release();
        return false;
    }
    ScopedVAOBinding vao(vao_);
    ScopedVBOBinding vbo(vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // A vertex is 6 floats, 24 bytes: the position starts at byte 0, the texture coordinate at
    // byte 16. The vertex array records the buffer with each pointer, so the draws bind only the
    // array.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(GLfloat), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(GLfloat),
                          reinterpret_cast<const void*>(4 * sizeof(GLfloat)));
    return true;
}

void FFGLScreenQuad::Draw() const {
    if (!vao_) return;
    ScopedVAOBinding vao(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void FFGLScreenQuad::DrawInstances(int instances) const {
    if (!vao_ || instances <= 0) return;
    ScopedVAOBinding vao(vao_);
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, instances);
}

void FFGLScreenQuad::Release() {
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    vbo_ = vao_ = 0;
}

}  // namespace ffglex
