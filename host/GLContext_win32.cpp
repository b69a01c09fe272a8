// Windows side of the host's headless OpenGL context. It keeps the interface
// of host/GLContext.h, so that everything written against the host compiles
// unchanged on Windows; underneath it is WGL:
//
//   - one hidden window per process, never shown, whose device context has an
//     RGBA8 pixel format with depth and stencil; every context is made
//     current on that device context (the host draws only into its own
//     framebuffer objects, never into the window);
//   - a throw-away legacy context to reach wglCreateContextAttribsARB, which
//     then makes the requested core-profile context.
#include "host/GLContext.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <GL/glew.h>

#include <string>

namespace host {
namespace {

// WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

std::string LastErrorText(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

// The device context of the process's hidden window, with its pixel format
// set; null (and *error filled) when it cannot be made.
HDC SharedDeviceContext(std::string* error) {
    static HDC dc = nullptr;
    static std::string why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        HINSTANCE module = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.style = CS_OWNDC;  // the device context and its pixel format live as long as the window
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = module;
        wc.lpszClassName = "ZynHeadlessHostGL";
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            why = LastErrorText("RegisterClassA");
        } else {
            HWND window = CreateWindowExA(0, wc.lpszClassName, "Zyn headless host",
                                          WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 64, 64,
                                          nullptr, nullptr, module, nullptr);
            HDC candidate = window ? GetDC(window) : nullptr;
            if (!window) {
                why = LastErrorText("CreateWindowExA");
            } else if (!candidate) {
                why = LastErrorText("GetDC");
            } else {
                PIXELFORMATDESCRIPTOR pfd{};
                pfd.nSize = sizeof pfd;
                pfd.nVersion = 1;
                pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
                pfd.iPixelType = PFD_TYPE_RGBA;
                pfd.cColorBits = 32;
                pfd.cAlphaBits = 8;
                pfd.cDepthBits = 24;
                pfd.cStencilBits = 8;
                pfd.iLayerType = PFD_MAIN_PLANE;
                const int format = ChoosePixelFormat(candidate, &pfd);
                if (format == 0) {
                    why = LastErrorText("ChoosePixelFormat");
                } else if (!SetPixelFormat(candidate, format, &pfd)) {
                    why = LastErrorText("SetPixelFormat");
                } else {
                    dc = candidate;
                }
            }
        }
    }
    if (!dc && error) *error = why;
    return dc;
}

// Makes `context` current on `dc`, or releases the current context when both
// are null; answers whether it worked.
bool MakeCurrent(HDC dc, HGLRC context) { return wglMakeCurrent(dc, context) != FALSE; }

}  // namespace

GLContext::~GLContext() { destroy(); }

bool GLContext::create(int major, int minor) {
    destroy();
    error_.clear();
    HDC dc = SharedDeviceContext(&error_);
    if (!dc) return false;

    // Whatever was current before is current again afterwards.
    HDC previousDc = wglGetCurrentDC();
    HGLRC previous = wglGetCurrentContext();

    HGLRC legacy = wglCreateContext(dc);
    if (!legacy) {
        error_ = LastErrorText("wglCreateContext");
        return false;
    }
    CreateContextAttribsFn createAttribs = nullptr;
    if (MakeCurrent(dc, legacy)) {
        PROC proc = wglGetProcAddress("wglCreateContextAttribsARB");
        createAttribs = reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void*>(proc));
    }
    HGLRC context = nullptr;
    if (!createAttribs) {
        error_ = "the driver offers no wglCreateContextAttribsARB";
    } else {
        const int attribs[] = {kWglContextMajorVersion, major, kWglContextMinorVersion, minor,
                               kWglContextProfileMask, kWglContextCoreProfileBit, 0};
        context = createAttribs(dc, nullptr, attribs);
        if (!context)
            error_ = "wglCreateContextAttribsARB failed for OpenGL " + std::to_string(major) + "." +
                     std::to_string(minor) + " core";
    }
    if (previous)
        MakeCurrent(previousDc ? previousDc : dc, previous);
    else
        MakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!context) return false;
    context_ = context;
    return true;
}

bool GLContext::createShared(const ShareWith&, int, int) {
    destroy();
    error_ = "sharing another program's context is done on EGL only";
    return false;
}

bool GLContext::makeCurrent() {
    if (!context_) return false;
    HDC dc = SharedDeviceContext(&error_);
    if (!dc || !MakeCurrent(dc, static_cast<HGLRC>(context_))) {
        if (dc) error_ = LastErrorText("wglMakeCurrent");
        return false;
    }
    return true;
}

void GLContext::releaseCurrent() { MakeCurrent(nullptr, nullptr); }

void GLContext::destroy() {
    if (!context_) return;
    HGLRC context = static_cast<HGLRC>(context_);
    if (wglGetCurrentContext() == context) MakeCurrent(nullptr, nullptr);
    wglDeleteContext(context);
    context_ = nullptr;
}

bool LoadGLFunctions(std::string* error) {
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    if (result == GLEW_OK) {
        // Loading probes names a core profile no longer has; drop those errors.
        while (glGetError() != GL_NO_ERROR) {
        }
        return true;
    }
    if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(result));
    return false;
}

}  // namespace host
