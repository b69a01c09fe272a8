#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <string>

// Sanitizer settings for every test process, read by the runtimes at start-up
// (these hooks are plain functions that nothing calls unless a sanitizer
// runtime is linked in).
extern "C" {
// The leak checker does not follow __tls_get_addr: with this glibc it can
// record a bogus dynamic-TLS range for a GL driver module (seen as "DTLS 9 at
// 0x13d7-0x18000024d9") and its tracer then faults scanning it after every
// test has passed. Dynamic TLS is still found through the thread's own
// storage.
__attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
}
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
// Allocations owned by the system's GL driver stack, not by this project.
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:mesa\nleak:libEGL_mesa\nleak:libglapi\nleak:libdrm\nleak:dri\n";
}
}

namespace testsupport {
namespace {

// Sets an environment variable unless it is set already.
void SetUnlessSet(const char* name, const char* value) {
#if defined(_WIN32)
    // The Windows C runtime has no setenv. (Under wine, Mesa reads the Unix
    // environment wine was started with, not this one.)
    if (!std::getenv(name)) _putenv((std::string(name) + "=" + value).c_str());
#else
    setenv(name, value, 0);
#endif
}

// Every GL test runs on llvmpipe limited to GL 4.1 core, whatever started it
// (ctest, a debugger, the binary by hand). A value set from outside wins.
struct TestEnvironment {
    TestEnvironment() {
        SetUnlessSet("MESA_GL_VERSION_OVERRIDE", "4.1");
        SetUnlessSet("MESA_GLSL_VERSION_OVERRIDE", "410");
        SetUnlessSet("LP_NUM_THREADS", "2");
    }
} gEnvironment;

}  // namespace

GLTestContext::GLTestContext() {
    if (!ctx_.create() || !ctx_.makeCurrent()) {
        error_ = ctx_.error();
        return;
    }
    static bool loaded = host::LoadGLFunctions(&error_);
    ok_ = loaded;
}

GLTestContext::~GLTestContext() { ctx_.destroy(); }

std::string ModulePath() {
    const char* p = std::getenv("ZYN_MODULE_PATH");
    if (p && *p) return std::string(p);
    return std::string(ZYN_BUILT_MODULE);
}

}  // namespace testsupport
