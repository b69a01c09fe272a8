// The effect clock: steady by default; with FX_DEMO_CLOCK set it follows the
// host time modulo 4096 s, with deltaTime clamped to 0..0.25. The source is
// chosen once per process, so this test drives the core library directly.
#include "framework/FXBase.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

class ClockEffect : public zyn::FXBase {
public:
    ClockEffect() { SetupEffect("// inertia\nvoid main() { fragColor = vec4(0.0); }\n", false, 0, 0); }
};

class DemoClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        zyn::RegisterGlintcast();
        ffgl::FFGLViewportStruct v{0, 0, 16, 16};
        auto r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&v), nullptr);
        ASSERT_NE(r.UIntValue, ffgl::FF_FAIL);
        zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), r.PointerValue);
        ASSERT_TRUE(input.create(px, 2, 2));
        ASSERT_TRUE(target.create(16, 16));
    }
    void Frame(ClockEffect& e, double hostTime) {
        e.SetTime(hostTime);
        target.bind();
        glViewport(0, 0, 16, 16);
        ffgl::FFGLTextureStruct tex = input.ffglStruct();
        ffgl::FFGLTextureStruct* list[] = {&tex};
        ffgl::ProcessOpenGLStruct pgl{1, list, target.fbo()};
        ASSERT_EQ(e.ProcessOpenGL(&pgl).UIntValue, ffgl::FF_SUCCESS);
    }
    testsupport::GLTestContext gl;
    uint8_t px[16] = {};
    host::InputTexture input;
    host::HostFramebuffer target;
};

TEST_F(DemoClockTest, SteadyByDefaultThenHostTimeWithDemoClock) {
    ::unsetenv("FX_DEMO_CLOCK");
    ffglqs::Plugin::ResetClockSourceForTesting();
    ClockEffect steady;
    ffgl::FFGLViewportStruct vp{0, 0, 16, 16};
    ASSERT_EQ(steady.InitGL(&vp).UIntValue, ffgl::FF_SUCCESS);
    Frame(steady, 5000.0);
    EXPECT_EQ(steady.GetFrame(), 1);
    EXPECT_LT(steady.GetTime(), 60.0f) << "the steady clock ignores the host time";
    const float t1 = steady.GetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Frame(steady, 0.0);
    EXPECT_GE(steady.GetTime() - t1, 0.019f);
    EXPECT_NEAR(steady.GetDeltaTime(), steady.GetTime() - t1, 1e-6);
    // The choice is kept for the process even if the variable appears later.
    ::setenv("FX_DEMO_CLOCK", "1", 1);
    Frame(steady, 5000.0);
    EXPECT_LT(steady.GetTime(), 60.0f);
    steady.DeInitGL();

    ffglqs::Plugin::ResetClockSourceForTesting();
    ClockEffect demo;
    ASSERT_EQ(demo.InitGL(&vp).UIntValue, ffgl::FF_SUCCESS);
    struct Step {
        double host;
        float time, delta;
    } steps[] = {
        {4096.0 + 10.0, 10.0f, 0.25f},  // modulo 4096; first jump clamped to 0.25
        {4106.1, 10.1f, 0.1f},
        {4106.05, 10.05f, 0.0f},        // going back clamps to 0
        {4111.0, 15.0f, 0.25f},
    };
    for (const auto& s : steps) {
        Frame(demo, s.host);
        EXPECT_NEAR(demo.GetTime(), s.time, 1e-4) << s.host;
        EXPECT_NEAR(demo.GetDeltaTime(), s.delta, 1e-4) << s.host;
    }
    demo.DeInitGL();
}

}  // namespace
