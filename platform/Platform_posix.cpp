/*
 * Asks EGL, then GLX, for the calling thread's context, and prints flushed log lines, null text
 * giving an empty one.
 */
#include "platform/Platform.h"

#include <EGL/egl.h>
#include <GL/glx.h>

#include <cstdio>

namespace platform {

void* CurrentGLContext() {
    EGLContext egl = eglGetCurrentContext();
    if (egl != EGL_NO_CONTEXT) return egl;
    return glXGetCurrentContext();
}

void LogLine(const char* text) {
    std::fputs(text ? text : "", stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace platform
