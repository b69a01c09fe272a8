// One frame through the plugin's dispatcher as a host draws it, watching the
// host's GL state: the host's own draw and read framebuffers bound, a
// viewport that does not start at the origin, a clear colour of its own.
#pragma once

#include "effects/glintcast/Quor_Glintcast.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"

#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace testsupport {

// Loads the core library's GL entry points as a host does: the first
// instantiation through the dispatcher tries the loader, once per process.
inline bool LoadPluginGL() {
    zyn::RegisterGlintcast();
    static const bool loaded = [] {
        ffgl::FFGLViewportStruct v{0, 0, 16, 16};
        auto r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&v), nullptr);
        if (r.UIntValue != ffgl::FF_FAIL) zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), r.PointerValue);
        return zyn::GLLoaderReady();
    }();
    return loaded;
}

// Hands the instance one input texture with hostFbo as the host's
// framebuffer; the caller has bound the framebuffers and set the viewport.
inline uint32_t ProcessFrame(void* instance, const host::InputTexture& input, GLuint hostFbo) {
    ffgl::FFGLTextureStruct tex = input.ffglStruct();
    ffgl::FFGLTextureStruct* list[] = {&tex};
    ffgl::ProcessOpenGLStruct pgl{1, list, hostFbo};
    return zyn::PlugMain(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&pgl), instance).UIntValue;
}

struct WatchedFrame {
    uint32_t result = 0;      // the dispatcher's answer to FF_PROCESS_OPENGL
    std::string changed;      // what in the host's GL state the frame changed; empty for nothing
    uint32_t error = 0;       // a GL error left behind, 0 for none
};

inline WatchedFrame RunWatchedFrame(void* instance, const host::InputTexture& input, GLuint drawFbo,
                                    GLuint readFbo) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glViewport(3, 2, 58, 28);
    glClearColor(0, 0, 0, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
    WatchedFrame w;
    w.result = ProcessFrame(instance, input, drawFbo);
    const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
    w.changed = before.diff(after);
    w.error = after.error;
    return w;
}

}  // namespace testsupport
