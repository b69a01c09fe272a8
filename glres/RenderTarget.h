// Render targets: a 2D texture wrapped in a framebuffer so a pass can draw
// into it and a later pass can sample it; plus the process-wide pool through
// which instances in one GL context share render-size RGBA8 targets.
#pragma once

#include <GL/glew.h>

#include <cstddef>

namespace ffglex {
class FFGLScreenQuad;
}

namespace zyn {

struct RenderTarget {
    unsigned width = 0;
    unsigned height = 0;
    GLenum internalFormat = GL_RGBA8;
    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;  // never created here; deleted on release if present
    GLuint texture = 0;

    bool Exists() const { return framebuffer != 0; }
};

// The largest texture side the current context allows (GL_MAX_TEXTURE_SIZE).
int MaxTextureSize();
// Whether a width x height texture fits the current context: both sides at
// least 1 and at most MaxTextureSize().
bool TextureSizeAllowed(long long width, long long height);
// The same against a limit already read from the context, for checks made
// every frame (a glGet can make a threaded driver wait for its queue).
bool TextureSizeAllowed(long long width, long long height, long long limit);

// Creates the texture (single level, bilinear, clamp-to-edge, no data; nearest
// for the integer format GL_RGBA32UI) and its
// framebuffer. Answers false without changing anything when the target exists,
// and without touching GL when the size does not fit the context.
bool CreateTarget(RenderTarget& target, unsigned width, unsigned height, GLenum internalFormat);
// Deletes whatever the target holds; safe on a target that does not exist.
void ReleaseTarget(RenderTarget& target);
// Clears to transparent black with the viewport (0, 0, width, height); restores
// the framebuffer bindings but not the viewport (callers restore it).
void ClearTarget(const RenderTarget& target, unsigned width, unsigned height);
// Draws the screen quad into a target with the viewport set to its size; the
// caller has bound the program and textures and restores the viewport. The
// framebuffer bindings are restored.
void DrawInto(const RenderTarget& target, const ffglex::FFGLScreenQuad& quad);

// A framebuffer drawing into two targets of one size at once (colour
// attachments 0 and 1), for a pass with two outputs in one draw. 0, with
// nothing left behind, when the targets are missing or of different sizes or
// GL cannot complete it. The caller deletes it before either texture.
GLuint CreateTwoTargetFramebuffer(const RenderTarget& first, const RenderTarget& second);
// Deletes the framebuffers that exist among count names and sets every name
// to 0.
void ReleaseFramebuffers(GLuint* framebuffers, int count);
// Draws the screen quad through a framebuffer of width x height with the
// viewport set to that size; as DrawInto otherwise.
void DrawInto(GLuint framebuffer, unsigned width, unsigned height, const ffglex::FFGLScreenQuad& quad);

// Two targets used in turn: the current one holds last frame's result, the
// other receives this frame's. The warm-up counter keeps the first frames after
// (re)creation from blending with stale data.
struct TargetPair {
    RenderTarget t[2];
    int index = 0;
    int warmup = 2;

    RenderTarget& Current() { return t[index & 1]; }
    int OtherIndex() const { return (index + 1) & 1; }
    RenderTarget& Other() { return t[OtherIndex()]; }
    const RenderTarget& Current() const { return t[index & 1]; }
    void Swap() { index ^= 1; }
    bool Exists() const { return t[0].Exists() && t[1].Exists(); }
    bool Create(unsigned width, unsigned height, GLenum format);
    void Release();
};

// Shared render-size targets, one pool per process, keyed by GL context, size
// and format (always RGBA8).
struct PoolEntry {
    void* context = nullptr;
    int width = 0;
    unsigned height = 0;
    GLenum format = GL_RGBA8;
    int refCount = 0;
    RenderTarget target;
};

// A per-instance reference to a pool entry, or null.
using PoolSlot = PoolEntry*;

bool AcquireShared(PoolSlot& slot, int width, int height);
void ReleaseShared(PoolSlot& slot);
std::size_t PoolSize();
const PoolEntry* PoolEntryAt(std::size_t i);

}  // namespace zyn
