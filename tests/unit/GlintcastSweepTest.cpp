// Whatever the parameters, the host receives valid premultiplied colour:
// finite, colour never above alpha. Each parameter is swept to both ends of
// its range (every option of an option parameter) on a keyed figure, read
// back from a float target so a NaN cannot hide in an 8-bit store.
#include "effects/glintcast/Quor_Glintcast.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Runs the effect through the plugin's dispatcher on a small picture and counts output pixels that
// break the colour rules. SetUp registers the effect and prepares the input and a float
// framebuffer before the test asks the dispatcher for an instance. One instance and one running
// clock serve the whole sweep, so state kept inside the effect carries over from one value to the
// next. For a single value the test sets the parameters, InvalidPixels renders and reads back, and
// the count has to be zero.
constexpr int kW = 48, kH = 27;

class GlintcastSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        zyn::RegisterGlintcast();
        // A soft disc with alpha over transparency, premultiplied.
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Distance from the centre in units of the radius, 0.35 * 27 = 9.45 pixels.
                const float dx = (x - kW * 0.5f) / (kH * 0.35f), dy = (y - kH * 0.5f) / (kH * 0.35f);
                // Alpha is 1 up to three quarters of the radius and falls linearly to 0 at the
                // edge: a distance of 0.875 gives (1 - 0.875) * 4 = 0.5.
                const float a = std::fmax(0.0f, std::fmin(1.0f, (1.0f - std::sqrt(dx * dx + dy * dy)) * 4.0f));
                uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                // Scaling by alpha premultiplies; at 0.5 the pixel is 115, 90, 60, 127. The colour
                // factors stay below 255, so truncation cannot lift a colour above alpha.
                p[0] = static_cast<uint8_t>(230 * a);
                p[1] = static_cast<uint8_t>(180 * a);
                p[2] = static_cast<uint8_t>(120 * a);
                p[3] = static_cast<uint8_t>(255 * a);
            }
        ASSERT_TRUE(input.create(px.data(), kW, kH));
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        // Float storage also keeps values outside 0 to 1, which an 8-bit target would clamp before
        // the range check saw them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, kH, 0, GL_RGBA, GL_FLOAT, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    void TearDown() override {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &colour);
    }

    // Renders a few frames and answers the number of invalid pixels of the last.
    int InvalidPixels(Quor_Glintcast& g, double& time, std::string& first) {
        std::vector<float> out(static_cast<size_t>(kW) * kH * 4);
        for (int f = 0; f < 3; ++f) {
            // The caller owns the clock, so time keeps rising across calls and never jumps back
            // between values.
            time += 1.0 / 30.0;
            g.SetTime(time);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, kW, kH);
            // Equal grey in all four channels is itself valid premultiplied colour, so pixels the
            // effect leaves untouched are not counted.
            glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 0);
            // A refused frame answers -1, which fails the caller's comparison with 0 while the
            // text for the first pixel stays empty.
            if (testsupport::ProcessFrame(&g, input, fbo) != 0) return -1;
        }
        // Reads the framebuffer bound for reading; nothing rebinds fbo after the last frame, so
        // this relies on the plugin leaving that binding in place.
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_FLOAT, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        int bad = 0;
        for (size_t i = 0; i < out.size(); i += 4) {
            const float* p = &out[i];
            bool ok = true;
            for (int c = 0; c < 4; ++c) ok = ok && std::isfinite(p[c]) && p[c] >= 0.0f && p[c] <= 1.0f;
            // The small tolerance allows for float rounding where colour equals alpha.
            for (int c = 0; c < 3; ++c) ok = ok && p[c] <= p[3] + 1e-5f;
            // The counter rises only for an invalid pixel, and its old value of 0 picks out the
            // first one for the message.
            if (!ok && bad++ == 0)
                first = "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) +
                        ", " + std::to_string(p[3]) + ")";
        }
        return bad;
    }

    // Declared first and so destroyed last: the context object outlives the input texture.
    testsupport::GLTestContext gl;
    host::InputTexture input;
    GLuint colour = 0, fbo = 0;
};

TEST_F(GlintcastSweepTest, EveryParameterAtItsExtremesGivesValidPremultipliedColour) {
    ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    auto r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr);
    ASSERT_NE(r.UIntValue, ffgl::FF_FAIL);
    auto* g = static_cast<Quor_Glintcast*>(r.PointerValue);
    double time = 0.0;
    // Everything on at once that can be: 3D relief, motion reveal, volume.
    const std::vector<std::pair<const char*, float>> lively = {
        {"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}, {"Motion_Mode", 1.0f}, {"Scatter", 1.0f}};
    for (unsigned i = 0; i < g->GetNumParams(); ++i) {
        const auto* info = g->GetParamInfo(i);
        std::vector<float> values;
        if (info->type == ffgl::FF_TYPE_OPTION) {
            // Options are swept by index, so three elements give 0, 1 and 2.
            for (size_t k = 0; k < info->elements.size(); ++k) values.push_back(static_cast<float>(k));
        } else {
            values = {info->min, info->max};
        }
        for (float v : values) {
            // Starting from the defaults keeps the previous value of the sweep from leaking into
            // this one.
            for (unsigned j = 0; j < g->GetNumParams(); ++j)
                g->SetFloatParameter(j, g->GetParamInfo(j)->defaultValue);
            for (const auto& [name, value] : lively) {
                for (unsigned j = 0; j < g->GetNumParams(); ++j)
                    if (g->GetParamInfo(j)->name == name) g->SetFloatParameter(j, value);
            }
            // Set last so that it wins over the lively values: sweeping Studio_3D to its minimum
            // replaces the 1.0 set just above.
            g->SetFloatParameter(i, v);
            std::string first;
            const int bad = InvalidPixels(*g, time, first);
            EXPECT_EQ(bad, 0) << info->name << " = " << v << ", first invalid pixel " << first;
        }
    }
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), g).UIntValue, ffgl::FF_SUCCESS);
}

}  // namespace
