// A host may keep an instance in a global object and release it (code 19)
// from that object's destructor, after the plugin's own statics would have
// been destroyed. The process-wide program registry and target pool must
// still be there at that moment. Runs in a process of its own: the check
// happens while the process exits.
#include "host/GLContext.h"
#include "plugin/PlugMain.h"
#include "ffgl/ProgramRegistry.h"
#include "glres/RenderTarget.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Constructed before main, so its destructor runs after the destructors of
// every function-local static first used during the test.
struct HostGlobal {
    host::GLContext context;
    void* instance = nullptr;

    ~HostGlobal() {
        if (!instance) return;
        if (!context.makeCurrent()) {
            std::fprintf(stderr, "host global: cannot make its context current\n");
            std::_Exit(1);
        }
        const uint32_t answer =
            zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance).UIntValue;
        // The instance held programs and a pooled target; the last release
        // empties both.
        if (answer != ffgl::FF_SUCCESS || zyn::programs::EntryCount() != 0 || zyn::PoolSize() != 0) {
            std::fprintf(stderr, "release from a static destructor: answer %u, %zu programs, %zu pool entries\n",
                         answer, zyn::programs::EntryCount(), zyn::PoolSize());
            std::_Exit(1);
        }
        context.destroy();
    }
} gHost;

TEST(ReleaseFromStaticDestructor, InstanceReleasedAfterTheModulesStatics) {
    ASSERT_TRUE(gHost.context.create()) << gHost.context.error();
    ASSERT_TRUE(gHost.context.makeCurrent());
    std::string error;
    ASSERT_TRUE(host::LoadGLFunctions(&error)) << error;
    zyn::RegisterGlintcast();
    ffgl::FFGLViewportStruct viewport{0, 0, 64, 36};
    ffgl::FFMixed r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&viewport), nullptr);
    ASSERT_NE(r.UIntValue, ffgl::FF_FAIL);
    gHost.instance = r.PointerValue;

    // One frame at half scale so the instance holds a pooled target as well.
    const uint32_t renderScale = 22;  // "Render_Scale"
    ffgl::SetParameterStruct half{renderScale, ffgl::MixedFromFloat(3.0f)};
    ASSERT_EQ(zyn::PlugMain(ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(&half), gHost.instance).UIntValue,
              ffgl::FF_SUCCESS);
    host::InputTexture input;
    ASSERT_TRUE(input.create(nullptr, 64, 36));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 36));
    target.bind();
    EXPECT_EQ(testsupport::ProcessFrame(gHost.instance, input, target.fbo()), ffgl::FF_SUCCESS);
    EXPECT_GT(zyn::programs::EntryCount(), 0u);
    EXPECT_GT(zyn::PoolSize(), 0u);
    // The instance stays alive: the global releases it at exit.
}

}  // namespace
