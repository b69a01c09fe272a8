// One frame through the plugin's dispatcher as a host draws it, watching the
// host's GL state: the host's own draw and read framebuffers bound, a
// viewport that does not start at the origin, a clear colour of its own.
#pragma once

#include "host/Host.h"
#include "plugin/PlugMain.h"

#include <GL/glew.h>

#include <cstdint>
#include <string>

namespace testsupport {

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
    ffgl::FFGLTextureStruct tex = input.ffglStruct();
    ffgl::FFGLTextureStruct* list[] = {&tex};
    ffgl::ProcessOpenGLStruct pgl{1, list, drawFbo};
    WatchedFrame w;
    w.result = zyn::PlugMain(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&pgl), instance).UIntValue;
    const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
    w.changed = before.diff(after);
    w.error = after.error;
    return w;
}

}  // namespace testsupport
