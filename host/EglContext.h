// A headless OpenGL context: EGL on Mesa's surfaceless platform, core
// profile 4.1. Used by the headless host and by tests that need real GL.
#pragma once

#include <string>

namespace host {

class EglContext {
public:
    EglContext() = default;
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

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
