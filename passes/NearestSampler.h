// A sampler object that reads the nearest texel, clamped to the edge, for the
// passes that read whole texels (texelAt, TexelAt.glsl). Bound over a unit
// while such a pass draws, it makes texture() at a texel's centre return that
// texel exactly, as texelFetch does; a software rasteriser reads a texel that
// way in about half the instructions of a texelFetch. The textures keep their
// own bilinear filtering for every other read.
#pragma once

#include <GL/glew.h>

namespace zyn {

class NearestSampler {
public:
    // Makes the sampler object in the current context; false when GL gives
    // no name.
    bool Create();
    void Release();
    bool Exists() const { return name_ != 0; }
    GLuint Name() const { return name_; }

private:
    GLuint name_ = 0;
};

// Binds a sampler object on a texture unit for a scope; the unit's previous
// sampler comes back afterwards, and unit 0 is left active.
class ScopedSamplerBinding {
public:
    ScopedSamplerBinding(GLuint unit, GLuint sampler);
    ~ScopedSamplerBinding();
    ScopedSamplerBinding(const ScopedSamplerBinding&) = delete;
    ScopedSamplerBinding& operator=(const ScopedSamplerBinding&) = delete;

private:
    GLuint unit_;
    GLint previous_ = 0;
};

}  // namespace zyn
