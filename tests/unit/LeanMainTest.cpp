// Which main program draws a frame: the one without the 3D relief and motion
// reveal exactly while the wrapper would skip both, the full one otherwise.
// (That both draw the same picture is held by the picture references of the
// render tool's tests.)
#include "effects/glintcast/Quor_Glintcast.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kMotionMode = 8, kMotion = 9, kStudio3D = 12;

uint32_t SetParam(void* instance, uint32_t index, float value) {
    ffgl::SetParameterStruct s{index, ffgl::MixedFromFloat(value)};
    return zyn::PlugMain(ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(&s), instance).UIntValue;
}

TEST(LeanMainProgram, DrawnOnlyWhileReliefAndRevealAreOff) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_TRUE(testsupport::LoadPluginGL());
    ffgl::FFGLViewportStruct vp{0, 0, 64, 36};
    void* instance = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr).PointerValue;
    ASSERT_NE(instance, nullptr);
    std::vector<uint8_t> px(64 * 36 * 4, 200);
    host::InputTexture input;
    host::HostFramebuffer target;
    ASSERT_TRUE(input.create(px.data(), 64, 36));
    ASSERT_TRUE(target.create(64, 36));

    struct Case {
        float studio3D, motionMode, motion;
        bool lean;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, true},     // the defaults
        {0.5f, 0.0f, 1.0f, false},    // relief on
        {0.001f, 0.0f, 1.0f, true},   // at the threshold the relief is still off
        {0.0f, 1.0f, 1.0f, false},    // reveal on
        {0.0f, 1.0f, 0.0f, true},     // reveal chosen but at no strength
        {0.0f, 0.0f, 1.0f, true},     // and back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Studio_3D " << c.studio3D << " Motion_Mode " << c.motionMode << " Motion "
                                        << c.motion);
        ASSERT_EQ(SetParam(instance, kStudio3D, c.studio3D), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kMotionMode, c.motionMode), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kMotion, c.motion), ffgl::FF_SUCCESS);
        target.bind();
        glViewport(0, 0, 64, 36);
        ASSERT_EQ(testsupport::ProcessFrame(instance, input, target.fbo()), ffgl::FF_SUCCESS);
        EXPECT_EQ(static_cast<Quor_Glintcast*>(instance)->LastFrame().leanMain, c.lean);
    }
    zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance);
}

}  // namespace
