/*
 * Opens one surfaceless EGL display per process and makes OpenGL core contexts on it, or on a
 * display that belongs to another program. create and createShared both end in CoreContext and
 * store the context together with its display, because an EGL context handle is meaningful only on
 * its own display. Neither makes the context current: the caller follows with makeCurrent and then
 * LoadGLFunctions, which needs a current context. destroy undoes the pair and also runs at the
 * start of both create methods.
 */
#include "host/GLContext.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

namespace host {
namespace {

// The outcome of the first call is kept for the life of the process. A failed attempt is not
// repeated: later calls get EGL_NO_DISPLAY and a shorter message.
EGLDisplay Display(std::string* error) {
    static EGLDisplay display = EGL_NO_DISPLAY;
    static bool tried = false;
    if (tried) {
        if (display == EGL_NO_DISPLAY && error) *error = "no EGL display";
        return display;
    }
    tried = true;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        if (error) *error = "cannot open the EGL surfaceless display";
        return display;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        if (error) *error = "eglInitialize failed";
        // Forgets the handle, so that later calls see the failure and not a display that was never
        // initialised.
        display = EGL_NO_DISPLAY;
    }
    return display;
}

// A core-profile context of the given version on the display, sharing its
// objects with `share` (EGL_NO_CONTEXT: with none). EGL_NO_CONTEXT, with the
// reason in *error, when EGL refuses.
EGLContext CoreContext(EGLDisplay display, EGLConfig config, EGLContext share, int major, int minor,
                       std::string* error) {
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext ctx = eglCreateContext(display, config, share, contextAttribs);
    if (ctx == EGL_NO_CONTEXT) {
        char code[16];
        // eglGetError resets the code it returns, so it is read once, right after the failed call.
        // EGL_BAD_MATCH, for example, comes out as 3009.
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(eglGetError()));
        *error = "eglCreateContext failed for OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
                 " core" + (share != EGL_NO_CONTEXT ? " shared with the current context" : "") + " (EGL error 0x" +
                 code + ")";
    }
    return ctx;
}

}  // namespace

GLContext::~GLContext() { destroy(); }

bool GLContext::create(int major, int minor) {
    destroy();
    EGLDisplay display = Display(&error_);
    if (display == EGL_NO_DISPLAY) return false;
    // The bound API is per thread and starts out as OpenGL ES; without this call eglCreateContext
    // would not make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "eglBindAPI(EGL_OPENGL_API) failed";
        return false;
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
        // Surfaceless contexts need no config at all.
        config = EGL_NO_CONFIG_KHR;
    }
    EGLContext ctx = CoreContext(display, config, EGL_NO_CONTEXT, major, minor, &error_);
    if (ctx == EGL_NO_CONTEXT) return false;
    context_ = ctx;
    display_ = display;
    return true;
}

bool GLContext::createShared(const ShareWith& share, int major, int minor) {
    destroy();
    EGLDisplay display = static_cast<EGLDisplay>(share.display);
    EGLContext other = static_cast<EGLContext>(share.context);
    if (display == EGL_NO_DISPLAY || other == EGL_NO_CONTEXT) {
        error_ = "no EGL display and context to share with";
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "eglBindAPI(EGL_OPENGL_API) failed";
        return false;
    }
    // The shared context's own config; a context made without one (as EGL
    // allows) is matched by none.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLint configId = 0;
    if (eglQueryContext(display, other, EGL_CONFIG_ID, &configId) && configId > 0) {
        // Given an EGL_CONFIG_ID, EGL ignores the other criteria, so this finds exactly the config
        // with that ID.
        const EGLint attribs[] = {EGL_CONFIG_ID, configId, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) config = EGL_NO_CONFIG_KHR;
    }
    EGLContext ctx = CoreContext(display, config, other, major, minor, &error_);
    if (ctx == EGL_NO_CONTEXT) return false;
    context_ = ctx;
    display_ = display;
    return true;
}

bool GLContext::makeCurrent() {
    if (!context_) return false;
    EGLDisplay display = static_cast<EGLDisplay>(display_);
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_))) {
        error_ = "eglMakeCurrent failed";
        return false;
    }
    return true;
}

void GLContext::releaseCurrent() {
    EGLDisplay display = Display(nullptr);
    if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GLContext::destroy() {
    if (!context_) return;
    EGLDisplay display = static_cast<EGLDisplay>(display_);
    // A context that is still current is only marked for deletion, so it is released from this
    // thread first. The display stays open, since other contexts may live on it.
    if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(context_));
    context_ = nullptr;
    display_ = nullptr;
}

bool LoadGLFunctions(std::string* error) {
    // Makes GLEW look up entry points without relying on the extension string, which a core
    // profile no longer offers.
    glewExperimental = GL_TRUE;
    GLenum result = glewInit();
    // GLEW's Linux build also looks for a GLX display and reports its absence
    // after the core entry points have been loaded; under EGL that is fine.
    if (result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY) {
        // glewInit can leave GL errors behind on a core profile; they are drained so that the next
        // error check does not see them.
        while (glGetError() != GL_NO_ERROR) {
        }
        return true;
    }
    if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(result));
    return false;
}

}  // namespace host
