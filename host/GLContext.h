// A headless OpenGL context, core profile 4.1: EGL on Mesa's surfaceless
// platform on Linux, WGL with a hidden window on Windows. Used by the headless
// host and by tests that need real GL.
#pragma once

#include <string>

namespace host {

class GLContext {
public:
    GLContext() = default;
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Creates the display (once per process) and a 4.1 core context, shared
    // with nothing. Answers false and fills error() on failure.
    bool create(int major = 4, int minor = 1);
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
    std::string error_;
};

// Loads the GL entry points for the host side (GLEW). Under EGL, GLEW's
// GLX-only "no GLX display" answer still means the core entry points loaded.
bool LoadGLFunctions(std::string* error = nullptr);

}  // namespace host
