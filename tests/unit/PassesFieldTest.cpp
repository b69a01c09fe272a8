// Field textures: their size for a viewport, what the creation routine makes
// and resets, the frame interval, and the GL state the passes leave behind.
#include "tests/unit/PassesRef.h"

#include <gtest/gtest.h>

namespace {

using passesref::Img;
using passesref::PassesTest;
using passesref::ReadTarget;

// The field is 480 wide and its height keeps the viewport's shape: 480 * 1080 / 1920 = 270. Wide
// shapes stop at 16, as 4000 x 100 would give 12. A zero size still has to yield a usable height.
TEST(PassesFieldSize, HeightFollowsViewportShape) {
    struct Case {
        int w, h, fieldH;
    } cases[] = {
        {1920, 1080, 270}, {1080, 1920, 853}, {1920, 0, 16}, {0, 0, 480},
        {480, 64, 64},     {4000, 100, 16},   {960, 1, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zyn::FieldHeightFor(c.w, c.h), c.fieldH) << c.w << " x " << c.h;
}

TEST(PassesFrameInterval, LimitedAndDefaultedFromHostTime) {
    // A negative last time means that no step is recorded, the same -1 that creation leaves
    // behind. Gaps between 1/240 and 1/15 s pass through unchanged.
    struct Case {
        double last, now;
        float dt;
    } cases[] = {
        {-1.0, 5.0, 1.0f / 60.0f},    // no previous step
        {3.0, 3.0, 1.0f / 60.0f},     // time stands still
        {3.0, 2.0, 1.0f / 60.0f},     // time runs backwards
        {1.0, 1.001, 1.0f / 240.0f},  // too short
        {1.0, 1.02, 0.02f},
        {1.0, 2.0, 1.0f / 15.0f},     // too long
        {0.0, 0.0, 1.0f / 60.0f},     // a host that never sends its time
    };
    for (const Case& c : cases)
        EXPECT_NEAR(zyn::FrameIntervalFor(c.last, c.now), c.dt, 1e-6f) << c.last << " -> " << c.now;
    // The two limits again, now to float precision. A gap of 8 s gives the same 1/15 s as the 1 s
    // gap above.
    EXPECT_FLOAT_EQ(zyn::FrameIntervalFor(1.0, 1.001), 0.004166667f);
    EXPECT_FLOAT_EQ(zyn::FrameIntervalFor(1.0, 9.0), 0.06666667f);
}

using PassesFields = PassesTest;

TEST_F(PassesFields, CreationMakesEveryFieldTextureAndResetsState) {
    Start();
    // A reference and not a copy, so the checks further down see the state after each later call
    // on passes.
    const auto& a = passes;
    EXPECT_EQ(a.FieldH(), kFieldH);
    EXPECT_EQ(a.RecordedFieldW(), 480);
    EXPECT_EQ(a.RecordedFieldH(), kFieldH);
    for (const zyn::RenderTarget* t :
         {&a.MaskTarget(), &a.BlurTarget(), &a.SmoothPair().t[0], &a.SmoothPair().t[1], &a.MotionPair().t[0],
          &a.MotionPair().t[1], &a.PhysTex(0), &a.PhysTex(1), &a.PhysVTex(0), &a.PhysVTex(1), &a.Lowpass()}) {
        ASSERT_TRUE(t->Exists());
        EXPECT_EQ(t->width, 480u);
        EXPECT_EQ(t->height, unsigned(kFieldH));
        EXPECT_EQ(t->internalFormat, GLenum(GL_RGBA16F));
    }
    // The motion and physics textures start cleared.
    for (const zyn::RenderTarget* t :
         {&a.MotionPair().t[0], &a.MotionPair().t[1], &a.PhysTex(0), &a.PhysTex(1), &a.PhysVTex(0), &a.PhysVTex(1)}) {
        // This has to be read before the first frame, since the passes then write to these
        // textures.
        const Img img = ReadTarget(*t);
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(passesref::MaxAbs(img, ch), 0.0f);
    }

    // Run a few frames so every counter has moved and a time is recorded.
    Img grey(32, 16, {0.5f, 0.5f, 0.5f, 1.0f});
    const GLuint tex = Texture(grey);
    // Three frames, because the warm-up counters start at 2 and must have run out. The times are
    // 10.00, 10.02 and 10.04, which gives the recorded time and the interval of 0.02 expected
    // below.
    for (int i = 0; i < 3; ++i) {
        hostTime = 10.0 + i * 0.02;
        RunFrame(Frame(tex, 32, 16));
    }
    EXPECT_EQ(a.SmoothPair().warmup, 0);
    EXPECT_EQ(a.MotionPair().warmup, 0);
    EXPECT_EQ(a.PhysWarmup(), 0);
    EXPECT_DOUBLE_EQ(a.RecordedPhysTime(), 10.04);
    EXPECT_NEAR(a.FrameDt(), 0.02f, 1e-6f);

    // Same shape: nothing is made again.
    const GLuint maskTex = a.MaskTarget().texture;
    // The viewport is larger but the field height comes out the same, 480 * 2 * kFieldH / 960 =
    // kFieldH, so the existing textures must be kept.
    ASSERT_TRUE(passes.EnsureFieldTextures(960, 2 * kFieldH));
    EXPECT_EQ(a.MaskTarget().texture, maskTex);
    EXPECT_EQ(a.PhysWarmup(), 0);

    // Another shape: everything is made again, cleared and warmed up, and the
    // recorded time is forgotten so the next interval is 1/60 s.
    ASSERT_TRUE(passes.EnsureFieldTextures(1920, 1080));
    EXPECT_EQ(a.FieldH(), 270);
    EXPECT_EQ(a.MaskTarget().height, 270u);
    EXPECT_EQ(a.PhysVTex(1).height, 270u);
    EXPECT_EQ(a.SmoothPair().warmup, 2);
    EXPECT_EQ(a.MotionPair().warmup, 2);
    EXPECT_EQ(a.PhysWarmup(), 2);
    EXPECT_EQ(a.RecordedPhysTime(), -1.0);
    EXPECT_EQ(passesref::MaxAbs(ReadTarget(a.PhysCurrent()), 0), 0.0f);
    // This is 0.06 s after the last recorded time and under the 1/15 s limit. Had the old time
    // survived, the interval would be 0.06, so 1/60 shows that it was dropped.
    hostTime = 10.1;
    RunFrame(Frame(tex, 32, 16));
    EXPECT_FLOAT_EQ(a.FrameDt(), 1.0f / 60.0f);
}

TEST_F(PassesFields, OptionalTexturesFollowTheFeatures) {
    // With all three features off the motion pair and the low-pass are not made, while the physics
    // textures do not depend on these switches.
    Start(/*motion=*/false, /*reveal=*/false, /*inertia=*/false);
    EXPECT_FALSE(passes.MotionPair().t[0].Exists());
    EXPECT_FALSE(passes.MotionPair().t[1].Exists());
    EXPECT_FALSE(passes.Lowpass().Exists());
    EXPECT_TRUE(passes.PhysTex(1).Exists());
    EXPECT_TRUE(passes.PhysVTex(1).Exists());
}

TEST_F(PassesFields, PassesLeaveTheHostsGlStateAsTheyFoundIt) {
    Start();
    params["Motion_Mode"] = 1.0f;  // the reveal pass runs too
    params["Edge_Smooth"] = 0.5f;
    zyn::RenderTarget host;
    ASSERT_TRUE(zyn::CreateTarget(host, 300, 200, GL_RGBA8));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    // An offset and a size unlike those of any target here, so a pass that put back a default
    // viewport would be noticed.
    glViewport(3, 4, 290, 190);
    const GLuint tex = Texture(Img(64, 32, {0.2f, 0.4f, 0.6f, 1.0f}), GL_RGBA8);
    // Three frames take the passes through the two warm-up frames and one ordinary frame, in case
    // the two leave different state behind.
    for (int i = 0; i < 3; ++i) {
        hostTime = i * 0.5;
        auto f = Frame(tex, 64, 32);
        f.inertiaFromField = true;  // the low-pass runs
        RunFrame(f);
    }
    // Everything is queried before the texture units are looked at, because that loop changes the
    // active unit itself.
    GLint vp[4], draw = 0, read = 0, active = 0, program = 0;
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(vp[0], 3);
    EXPECT_EQ(vp[1], 4);
    EXPECT_EQ(vp[2], 290);
    EXPECT_EQ(vp[3], 190);
    EXPECT_EQ(GLuint(draw), host.framebuffer);
    EXPECT_EQ(GLuint(read), host.framebuffer);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(program, 0);
    for (int unit = 0; unit < 3; ++unit) {
        // Starts at -1 so that a query which writes nothing cannot pass for an unbound unit.
        GLint bound = -1;
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0) << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    // Confirms that the stabiliser took part; otherwise the state checks above would say nothing
    // about it.
    EXPECT_TRUE(passes.StabilisedThisFrame());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The framebuffer is unbound before it is released, so the deletion does not act on the
    // current binding.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    zyn::ReleaseTarget(host);
}

}  // namespace
