// An instantiation without a usable GL context fails, and only that one: the
// loader is tried again by the next instantiation, which succeeds once a
// context is current. Runs through the built module, in a process of its own.
#include "host/Host.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(GLLoaderFailure, FailsThatCallOnlyAndIsTriedAgain) {
    host::Module module;
    ASSERT_TRUE(module.load(testsupport::ModulePath())) << module.error();
    host::GLContext::releaseCurrent();
    {
        host::Instance first(module);
        EXPECT_FALSE(first.instantiate(0, 0, 64, 36)) << "no GL context: the loader cannot load";
    }
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    {
        host::Instance second(module);
        EXPECT_TRUE(second.instantiate(0, 0, 64, 36)) << "the loader is tried again with a context";
    }
    {
        host::Instance third(module);
        EXPECT_TRUE(third.instantiate(0, 0, 64, 36)) << "a loaded loader stays loaded";
    }
    EXPECT_EQ(host::LogRecord::Count(), 0);
    EXPECT_TRUE(module.deinitialise()) << "the prototype is released before the module unloads";
}

}  // namespace
