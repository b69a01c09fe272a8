// Shared helpers for the tests: a current GL context per test process.
#pragma once

#include "host/GLContext.h"

#include <string>

namespace testsupport {

// A GL 4.1 core context made current for the calling test; the GL entry points
// are loaded once per process. Skips nothing: fails the test when GL is absent.
class GLTestContext {
public:
    GLTestContext();
    ~GLTestContext();
    bool ok() const { return ok_; }
    host::GLContext& context() { return ctx_; }
    const std::string& error() const { return error_; }

private:
    host::GLContext ctx_;
    bool ok_ = false;
    std::string error_;
};

// Path of the plugin module under test: ZYN_MODULE_PATH when set, else the
// module this build made.
std::string ModulePath();

}  // namespace testsupport
