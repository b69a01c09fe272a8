// Two triangles over clip space -1..1 with texture coordinates 0..1 ((0, 0)
// bottom left): position at attribute 0, texture coordinate at attribute 1.
// Drawn with whatever program the caller has bound; its own VAO is unbound
// again after every draw.
#pragma once

#include <GL/glew.h>

namespace ffglex {

class FFGLScreenQuad {
public:
    FFGLScreenQuad() = default;
    ~FFGLScreenQuad() = default;  // GL objects are released explicitly
    FFGLScreenQuad(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;

    bool Initialise();
    void Draw() const;
    // The quad `instances` times over; the vertex stage places each instance
    // (gl_InstanceID) and may fold it away.
    void DrawInstances(int instances) const;
    void Release();
    bool IsReady() const { return vao_ != 0; }

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
};

}  // namespace ffglex
