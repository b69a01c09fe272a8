/*
 * Creates, clears, draws into and deletes the textures that passes render to, and shares some of
 * them between holders through a counted pool. A target's framebuffer name doubles as its
 * existence flag, so every failure path has to bring it back to 0. Pairs and pool entries are both
 * built on CreateTarget and ReleaseTarget. GL names belong to a context, so these calls need the
 * right one current. Framebuffer bindings are scoped, but viewport, clear colour and the 2D
 * texture binding are left changed.
 */
#include "glres/RenderTarget.h"

#include "ffgl/Scoped.h"
#include "ffgl/ScreenQuad.h"
#include "platform/Platform.h"

#include <new>
#include <vector>

namespace zyn {

int MaxTextureSize() {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // If the query yields nothing, size stays 0 and the limit then refuses every width and height.
    return size > 0 ? size : 0;
}

bool TextureSizeAllowed(long long width, long long height) {
    return TextureSizeAllowed(width, height, MaxTextureSize());
}

bool TextureSizeAllowed(long long width, long long height, long long limit) {
    return width >= 1 && height >= 1 && width <= limit && height <= limit;
}

bool CreateTarget(RenderTarget& target, unsigned width, unsigned height, GLenum internalFormat) {
    if (target.framebuffer != 0) return false;
    // A size the context cannot hold would only leave GL_INVALID_VALUE in the
    // host's context.
    if (!TextureSizeAllowed(width, height)) return false;
    // Set before any GL object is made, because ReleaseTarget zeroes the size again on each
    // failure below.
    target.width = width;
    target.height = height;
    target.internalFormat = internalFormat;
    glGenFramebuffers(1, &target.framebuffer);
    if (!target.framebuffer) {
        ReleaseTarget(target);
        return false;
    }
    glGenTextures(1, &target.texture);
    if (!target.texture) {
        ReleaseTarget(target);
        return false;
    }
    {
        glBindTexture(GL_TEXTURE_2D, target.texture);
        // Integer textures hold words, not colours: they take integer data
        // and cannot be filtered.
        const bool integer = internalFormat == GL_RGBA32UI;
        // Format and type must suit the internal format: GL_RG16F gives GL_RG with GL_FLOAT,
        // GL_RGBA32UI gives GL_RGBA_INTEGER with GL_UNSIGNED_INT. A format not named in these
        // tests falls through to GL_RGBA with GL_FLOAT, so adding another kind needs its own case
        // here.
        const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : integer ? GL_UNSIGNED_INT : GL_FLOAT;
        // The format names the channels the internal format has: desktop GL
        // takes any with no data given, OpenGL ES (WebGL2) only the matching one.
        const bool twoChannels = internalFormat == GL_RG16F || internalFormat == GL_RG32F;
        const bool oneChannel = internalFormat == GL_R16F || internalFormat == GL_R32F;
        const GLenum format = integer ? GL_RGBA_INTEGER : twoChannels ? GL_RG : oneChannel ? GL_RED : GL_RGBA;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, format, type, nullptr);
        const GLint filter = integer ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // The active unit ends with no 2D texture bound; a caller that needs its earlier binding
        // has to save it.
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    GLenum status;
    {
        ffglex::ScopedFBOBinding fbo(target.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    // Releasing also zeroes the framebuffer name; left set, it would make the next CreateTarget
    // call refuse this target as already existing.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        ReleaseTarget(target);
        return false;
    }
    return true;
}

void ReleaseTarget(RenderTarget& target) {
    target.width = 0;
    target.height = 0;
    if (target.framebuffer) glDeleteFramebuffers(1, &target.framebuffer);
    if (target.renderbuffer) glDeleteRenderbuffers(1, &target.renderbuffer);
    if (target.texture) glDeleteTextures(1, &target.texture);
    target.framebuffer = target.renderbuffer = target.texture = 0;
}

// glClear ignores the viewport but obeys an enabled scissor box and the colour mask. Width and
// height therefore do not limit the cleared area; they only set the viewport left behind, as the
// clear colour is left at zero.
void ClearTarget(const RenderTarget& target, unsigned width, unsigned height) {
    if (!target.Exists()) return;
    ffglex::ScopedFBOBinding fbo(target.framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void DrawInto(const RenderTarget& target, const ffglex::FFGLScreenQuad& quad) {
    DrawInto(target.framebuffer, target.width, target.height, quad);
}

void DrawInto(GLuint framebuffer, unsigned width, unsigned height, const ffglex::FFGLScreenQuad& quad) {
    ffglex::ScopedFBOBinding fbo(framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    quad.Draw();
}

GLuint CreateTwoTargetFramebuffer(const RenderTarget& first, const RenderTarget& second) {
    if (!first.Exists() || !second.Exists() || first.width != second.width || first.height != second.height)
        return 0;
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    if (!framebuffer) return 0;
    bool complete = false;
    {
        ffglex::ScopedFBOBinding fbo(framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first.texture, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second.texture, 0);
        static const GLenum kBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // A new framebuffer object draws to attachment 0 alone, so without this call the second
        // output would be lost. It must run while the framebuffer is bound.
        glDrawBuffers(2, kBuffers);  // per-framebuffer state
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) glDeleteFramebuffers(1, &framebuffer);
    return complete ? framebuffer : 0;
}

void ReleaseFramebuffers(GLuint* framebuffers, int count) {
    for (int i = 0; i < count; ++i) {
        if (framebuffers[i]) glDeleteFramebuffers(1, &framebuffers[i]);
        framebuffers[i] = 0;
    }
}

// Both targets or neither. The old ones go first because CreateTarget refuses a target that
// exists. The new textures have no defined contents, hence the restarted warm-up; index may keep
// its value since both sides are equally fresh.
bool TargetPair::Create(unsigned width, unsigned height, GLenum format) {
    Release();
    if (!CreateTarget(t[0], width, height, format) || !CreateTarget(t[1], width, height, format)) {
        Release();
        return false;
    }
    warmup = 2;
    return true;
}

void TargetPair::Release() {
    ReleaseTarget(t[0]);
    ReleaseTarget(t[1]);
}

namespace {
// Made on first use in storage of its own and never destroyed: a host may
// release its last instance from a destructor of its own that runs after this
// module's static objects are gone. The list gives its memory back whenever it
// becomes empty, so nothing stays allocated once every instance is released.
std::vector<PoolEntry*>& Pool() {
    alignas(std::vector<PoolEntry*>) static unsigned char storage[sizeof(std::vector<PoolEntry*>)];
    static std::vector<PoolEntry*>* pool = new (storage) std::vector<PoolEntry*>();
    return *pool;
}
}  // namespace

// Leaves the slot holding one counted reference to an entry of this context and size, or null on
// failure. A slot that already matches returns early without counting again; a second count for
// the same holder would keep the entry from ever reaching zero.
bool AcquireShared(PoolSlot& slot, int width, int height) {
    void* context = platform::CurrentGLContext();
    const unsigned h = static_cast<unsigned>(height);
    if (slot && slot->context == context && slot->width == width && slot->height == h &&
        slot->format == GL_RGBA8 && slot->target.Exists())
        return true;
    // The old reference is dropped before the search, so on a resize a last holder frees its old
    // texture before the new one is allocated.
    ReleaseShared(slot);
    for (PoolEntry* e : Pool()) {
        if (e->context == context && e->width == width && e->height == h && e->format == GL_RGBA8 &&
            e->target.Exists()) {
            ++e->refCount;
            slot = e;
            return true;
        }
    }
    if (width <= 0 || height <= 0) return false;
    // The count starts at 1 for the caller. Entries are allocated singly and the pool stores
    // pointers, so slots stay valid when the vector grows or closes a gap.
    auto* e = new PoolEntry{context, width, h, GL_RGBA8, 1, RenderTarget{}};
    if (!CreateTarget(e->target, static_cast<unsigned>(width), h, GL_RGBA8)) {
        ReleaseTarget(e->target);
        delete e;
        return false;
    }
    Pool().push_back(e);
    slot = e;
    return true;
}

void ReleaseShared(PoolSlot& slot) {
    if (!slot) return;
    PoolEntry* e = slot;
    // Cleared before the count is examined, so releasing the same slot twice takes off only one
    // reference.
    slot = nullptr;
    // With two holders the first release goes from 2 to 1 and stops here; the second reaches 0 and
    // removes the entry.
    if (--e->refCount >= 1) return;
    auto& pool = Pool();
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        if (*it == e) {
            pool.erase(it);
            // The erase invalidates the iterator, so the loop must end here; an entry is listed
            // only once.
            break;
        }
    }
    if (pool.empty()) pool.shrink_to_fit();
    ReleaseTarget(e->target);
    delete e;
}

std::size_t PoolSize() { return Pool().size(); }

const PoolEntry* PoolEntryAt(std::size_t i) { return i < Pool().size() ? Pool()[i] : nullptr; }

}  // namespace zyn
