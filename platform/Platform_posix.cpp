#include "platform/Platform.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/html5.h>

#include <cstdint>
#else
#include <EGL/egl.h>
#include <GL/glx.h>
#endif

#include <cstdio>

namespace platform {

void* CurrentGLContext() {
#if defined(__EMSCRIPTEN__)
    // In the browser the WebGL context the page made current; 0 when none.
    return reinterpret_cast<void*>(static_cast<intptr_t>(emscripten_webgl_get_current_context()));
#else
    EGLContext egl = eglGetCurrentContext();
    if (egl != EGL_NO_CONTEXT) return egl;
    return glXGetCurrentContext();
#endif
}

void LogLine(const char* text) {
    std::fputs(text ? text : "", stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace platform
