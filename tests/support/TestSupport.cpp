#include "tests/support/TestSupport.h"

#include <cstdlib>

namespace testsupport {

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
