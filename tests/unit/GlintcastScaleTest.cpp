// Glintcast through the whole frame driver: dot size follows the render scale
// (dots are sized in rendered pixels), and without dots, rays and scatter
// nothing is lit.
#include "effects/glintcast/Quor_Glintcast.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Creates a plugin instance through PlugMain, feeds it an opaque white picture and reads the drawn
// frames back as bytes. A test sets parameters by name, renders with Frame at a chosen clock, then
// reduces the pixels to a lit count and a mean run length with MeanRun. Parameters stay on the
// instance between frames, so one test can compare two settings in turn.
constexpr int kW = 192, kH = 108;

class GlintcastScaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        zyn::RegisterGlintcast();
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 255);  // opaque white figure everywhere
        ASSERT_TRUE(input.create(px.data(), kW, kH));
        ASSERT_TRUE(target.create(kW, kH));
        ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
        auto r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr);
        ASSERT_NE(r.UIntValue, ffgl::FF_FAIL);
        g = static_cast<Quor_Glintcast*>(r.PointerValue);
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so g may still be null here.
    // The GL context member is still alive at this point.
    void TearDown() override {
        if (g) zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), g);
    }
    void Set(const char* name, float v) {
        for (unsigned i = 0; i < g->GetNumParams(); ++i)
            if (g->GetParamInfo(i)->name == name) g->SetFloatParameter(i, v);
    }
    std::vector<uint8_t> Frame(double t) {
        g->SetTime(t);
        target.bind();
        glViewport(0, 0, kW, kH);
        target.clear(0, 0, 0, 0);
        EXPECT_EQ(testsupport::ProcessFrame(g, input, target.fbo()), ffgl::FF_SUCCESS);
        return target.read();
    }
    // Mean length of horizontal runs of lit pixels, and the lit count.
    static double MeanRun(const std::vector<uint8_t>& px, int* lit) {
        long runs = 0, total = 0;
        for (int y = 0; y < kH; ++y) {
            bool in = false;
            for (int x = 0; x < kW; ++x) {
                // Tests the alpha byte; above 40 of 255 means roughly 16 % coverage or more.
                const bool on = px[(static_cast<size_t>(y) * kW + x) * 4 + 3] > 40;
                if (on) ++total;
                if (on && !in) ++runs;
                in = on;
            }
        }
        *lit = static_cast<int>(total);
        return runs ? static_cast<double>(total) / runs : 0.0;
    }

    // Declared first, so it is destroyed last and outlives the texture and framebuffer below.
    testsupport::GLTestContext gl;
    host::InputTexture input;
    host::HostFramebuffer target;
    Quor_Glintcast* g = nullptr;
};

TEST_F(GlintcastScaleTest, DotsAreSizedInRenderedPixels) {
    Set("Rays", 0.0f);
    Set("Scatter", 0.0f);
    Set("Dot", 3.0f);
    Set("Density", 1.0f);
    Set("Render_Scale", 1.0f);  // "Full"
    std::vector<uint8_t> full;
    for (int f = 0; f < 3; ++f) full = Frame(1.0 + f / 30.0);
    Set("Render_Scale", 3.0f);  // "50%"
    std::vector<uint8_t> half;
    for (int f = 0; f < 3; ++f) half = Frame(2.0 + f / 30.0);
    int litFull = 0, litHalf = 0;
    const double runFull = MeanRun(full, &litFull), runHalf = MeanRun(half, &litHalf);
    // Without lit pixels MeanRun returns 0 and the ratio below would mean nothing.
    ASSERT_GT(litFull, 200);
    ASSERT_GT(litHalf, 200);
    // At 50% one rendered pixel spans two target pixels, so a run of 5 becomes about 10. Ratios
    // from 1.55 to 2.45 pass.
    EXPECT_NEAR(runHalf / runFull, 2.0, 0.45) << "mean lit run " << runFull << " at Full, " << runHalf << " at 50%";
}

TEST_F(GlintcastScaleTest, NoDotsRaysOrScatterLightsNothing) {
    Set("Rays", 0.0f);
    Set("Scatter", 0.0f);
    Set("Density", 0.0f);
    int lit = 0;
    for (int f = 0; f < 12; ++f) {
        int n = 0;
        MeanRun(Frame(0.5 + f * 0.37), &n);
        lit += n;
    }
    EXPECT_EQ(lit, 0);
    // The same frames with scatter on do show sparkles somewhere.
    Set("Scatter", 1.0f);
    int sparkles = 0;
    // Sparkles are rare and a single frame may hold none, so up to 40 clock readings are tried,
    // stopping at the first hit.
    for (int f = 0; f < 40 && sparkles == 0; ++f) {
        int n = 0;
        MeanRun(Frame(0.5 + f * 3.7), &n);
        sparkles += n;
    }
    EXPECT_GT(sparkles, 0);
}

}  // namespace
