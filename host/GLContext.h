// A headless OpenGL context, core profile 4.1: EGL on Mesa's surfaceless
// platform on Linux, WGL with a hidden window on Windows. Used by the headless
// host and by tests that need real GL. On EGL a context can also be made on
// another program's display, sharing its objects with that program's context
// (the OBS filter's worker sees OBS's textures that way).
#pragma once

#include <string>

namespace host {

class GLContext {
public:
    // Another program's EGL display and context (EGLDisplay, EGLContext).
    struct ShareWith {
        void* display = nullptr;
        void* context = nullptr;
    };

    GLContext() = default;
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Creates the display (once per process) and a 4.1 core context, shared
    // with nothing. Answers false and fills error() on failure.
    bool create(int major = 4, int minor = 1);
    // A 4.1 core context on `share.display` whose objects (textures, buffers,
    // sync objects) are shared with `share.context`, with the same config as
    // that context when it has one. Made current without a surface. EGL only:
    // on Windows it answers false.
    bool createShared(const ShareWith& share, int major = 4, int minor = 1);
    // Makes this context current on the calling thread (no surface).
    bool makeCurrent();
    // Releases the current context from the calling thread.
    static void releaseCurrent();
    void destroy();

    bool valid() const { return context_ != nullptr; }
    void* handle() const { return context_; }
    const std::string& error() const { return error_; }

private:
    void* context_ = nullptr;
    void* display_ = nullptr;  // the display the context was made on
    std::string error_;
};

// Loads the GL entry points for the host side (GLEW). Under EGL, GLEW's
// GLX-only "no GLX display" answer still means the core entry points loaded.
bool LoadGLFunctions(std::string* error = nullptr);

}  // namespace host
