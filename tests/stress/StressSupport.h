// Pieces shared by the fuzz harness and the lifecycle soak: the run's
// settings from the environment, live GL objects counted by name, the
// process's resident memory, and the output check on a float framebuffer.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace stress {

// An unsigned setting from the environment, or the fallback.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 0);
    return (end && *end == 0) ? static_cast<uint64_t>(n) : fallback;
}

// Live GL objects of each kind, counted by asking GL about every name up to
// a bound above the highest name handed out so far. Names of deleted objects
// answer false, so the counts follow creations and deletions exactly.
struct GLObjectCounts {
    int textures = 0, framebuffers = 0, renderbuffers = 0, buffers = 0, vertexArrays = 0, programs = 0,
        shaders = 0, queries = 0, samplers = 0;

    static GLObjectCounts Take(GLuint upTo) {
        GLObjectCounts c;
        for (GLuint n = 1; n <= upTo; ++n) {
            c.textures += glIsTexture(n) ? 1 : 0;
            c.framebuffers += glIsFramebuffer(n) ? 1 : 0;
            c.renderbuffers += glIsRenderbuffer(n) ? 1 : 0;
            c.buffers += glIsBuffer(n) ? 1 : 0;
            c.vertexArrays += glIsVertexArray(n) ? 1 : 0;
            c.programs += glIsProgram(n) ? 1 : 0;
            c.shaders += glIsShader(n) ? 1 : 0;
            c.queries += glIsQuery(n) ? 1 : 0;
            c.samplers += glIsSampler(n) ? 1 : 0;
        }
        return c;
    }
    // Keeps, per kind, the larger of this and `o`.
    void KeepMost(const GLObjectCounts& o) {
        int* mine[] = {&textures, &framebuffers, &renderbuffers, &buffers, &vertexArrays, &programs, &shaders, &queries, &samplers};
        const int theirs[] = {o.textures, o.framebuffers, o.renderbuffers, o.buffers, o.vertexArrays, o.programs, o.shaders, o.queries, o.samplers};
        for (int i = 0; i < 9; ++i) *mine[i] = std::max(*mine[i], theirs[i]);
    }
    // No kind has more objects here than in `o`.
    bool NoneAbove(const GLObjectCounts& o) const {
        GLObjectCounts most = o;
        most.KeepMost(*this);
        return most.Text() == o.Text();
    }
    int Total() const {
        return textures + framebuffers + renderbuffers + buffers + vertexArrays + programs + shaders + queries +
               samplers;
    }
    std::string Text() const {
        std::ostringstream s;
        s << "textures " << textures << ", framebuffers " << framebuffers << ", renderbuffers " << renderbuffers
          << ", buffers " << buffers << ", vertex arrays " << vertexArrays << ", programs " << programs
          << ", shaders " << shaders << ", queries " << queries << ", samplers " << samplers;
        return s.str();
    }
};

// Resident memory of this process in bytes (Linux), 0 when unknown.
inline uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// A float RGBA framebuffer the harness uses as the host's output, so that NaN
// and colour above alpha written by the plugin survive to be read back.
class FloatTarget {
public:
    bool Create(int w, int h) {
        GLint drawWas = 0, readWas = 0, texWas = 0, unitWas = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawWas);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readWas);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unitWas);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texWas);
        glGenTextures(1, &tex_);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texWas));
        glActiveTexture(static_cast<GLenum>(unitWas));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawWas));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readWas));
        w_ = w;
        h_ = h;
        return ok;
    }
    void Release() {
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
        if (tex_) glDeleteTextures(1, &tex_);
        fbo_ = tex_ = 0;
    }
    GLuint fbo() const { return fbo_; }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    GLuint fbo_ = 0, tex_ = 0;
    int w_ = 0, h_ = 0;
};

}  // namespace stress
