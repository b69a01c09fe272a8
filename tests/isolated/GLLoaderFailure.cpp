// The GL loader is tried once per process: when the first instantiation finds
// no usable GL (no current context), it and every later one fail, even after
// a context appears. Runs through the built module, in a process of its own.
#include "host/Host.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(GLLoaderFailure, RememberedForTheLifeOfTheProcess) {
    host::Module module;
    ASSERT_TRUE(module.load(testsupport::ModulePath())) << module.error();
    host::GLContext::releaseCurrent();
    {
        host::Instance first(module);
        EXPECT_FALSE(first.instantiate(0, 0, 64, 36)) << "no GL context: the loader cannot load";
    }
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    host::Instance second(module);
    EXPECT_FALSE(second.instantiate(0, 0, 64, 36)) << "a failed loader is not tried again";
    EXPECT_EQ(host::LogRecord::Count(), 0);
    EXPECT_TRUE(module.deinitialise()) << "the prototype is released before the module unloads";
}

}  // namespace
