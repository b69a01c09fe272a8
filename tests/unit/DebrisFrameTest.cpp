// Debris inside the frame driver: the route it takes, the composite it writes
// into the host framebuffer, a compile failure and the release in Clean.
#include "effects/glintcast/Quor_Glintcast.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

constexpr int kW = 96, kH = 64;

// A keyed figure: an opaque disc centred at (cx, 0.5), transparent around it.
std::vector<uint8_t> Figure(float cx) {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
            const float d = std::hypot((u - cx) * kW / kH, v - 0.5f);
            const float a = std::min(1.0f, std::max(0.0f, (0.3f - d) * 30.0f));
            uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(200 * a));
            p[1] = static_cast<uint8_t>(std::lround(150 * a));
            p[2] = static_cast<uint8_t>(std::lround(90 * a));
            p[3] = static_cast<uint8_t>(std::lround(255 * a));
        }
    return px;
}

std::string PremultipliedViolations(const std::vector<uint8_t>& px) {
    std::ostringstream out;
    int bad = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (px[i + c] > px[i + 3] && bad++ < 3) out << "pixel " << i / 4 << " channel " << c << "; ";
    return out.str();
}

int LivePieces(const zyn::FXBase& e) {
    const zyn::RenderTarget& s1 = e.Debris().State(e.Debris().CurrentSet(), 1);
    std::vector<float> px(static_cast<size_t>(zyn::kDebrisPieces) * 4);
    glBindTexture(GL_TEXTURE_2D, s1.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int live = 0;
    for (int i = 0; i < zyn::kDebrisPieces; ++i) live += px[i * 4] > 0.0f ? 1 : 0;
    return live;
}

class DebrisFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        ASSERT_TRUE(input.create(nullptr, kW, kH));
        ASSERT_TRUE(target.create(kW, kH));
        ASSERT_TRUE(readSide.create(8, 8));
    }

    std::unique_ptr<Quor_Glintcast> Make() {
        auto e = std::make_unique<Quor_Glintcast>();
        EXPECT_TRUE(testsupport::LoadPluginGL());
        ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
        EXPECT_EQ(e->InitGL(&vp).UIntValue, FF_SUCCESS);
        return e;
    }

    static void Set(zyn::FXBase& e, const char* name, float value) {
        const auto& params = e.GetParams();
        for (unsigned i = 0; i < params.size(); ++i)
            if (params[i]->GetName() == name) {
                e.SetFloatParameter(i, value);
                return;
            }
        ADD_FAILURE() << "no parameter " << name;
    }

    // One frame as a host would draw it: distinct draw and read framebuffers,
    // the full viewport, the figure at cx and the host time t.
    uint32_t Frame(zyn::FXBase& e, float cx, double t) {
        const auto px = Figure(cx);
        EXPECT_TRUE(input.update(px.data()));
        e.SetTime(t);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.fbo());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readSide.fbo());
        glViewport(0, 0, kW, kH);
        return testsupport::ProcessFrame(&e, input, target.fbo());
    }

    testsupport::GLTestContext gl;
    host::InputTexture input;
    host::HostFramebuffer target, readSide;
};

// A figure sweeping across the picture sheds sparks; every frame routes through
// the effect-output target, writes valid premultiplied colour into the whole
// host framebuffer and leaves the host's GL state as it was.
TEST_F(DebrisFrame, MovingFigureShedsPiecesAndTheCompositeIsValid) {
    for (float material : {9.0f, 3.0f, 7.0f, 11.0f}) {  // Sparks, Solid, Gas Fire, Digital
        SCOPED_TRACE(material);
        auto e = Make();
        Set(*e, "Material", material);
        Set(*e, "Debris", 1.0f);
        Set(*e, "Render_Scale", 1.0f);
        int maxLive = 0;
        for (int f = 0; f < 16; ++f) {
            target.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
            while (glGetError() != GL_NO_ERROR) {
            }
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.fbo());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, readSide.fbo());
            glViewport(0, 0, kW, kH);
            const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
            ASSERT_EQ(Frame(*e, 0.3f + 0.03f * static_cast<float>(f % 8), f / 30.0), FF_SUCCESS);
            const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
            EXPECT_EQ(before.diff(after), "") << "frame " << f;
            EXPECT_EQ(after.error, 0u);
            EXPECT_EQ(e->LastFrame().route, zyn::OutputRoute::EffectTarget);
            const auto px = target.read();
            EXPECT_EQ(PremultipliedViolations(px), "") << "frame " << f;
            int sentinel = 0;
            for (size_t i = 0; i < px.size(); i += 4)
                if (px[i] == 10 && px[i + 1] == 200 && px[i + 2] == 30 && px[i + 3] == 40) ++sentinel;
            EXPECT_EQ(sentinel, 0) << "pixels of the host framebuffer left unwritten";
            maxLive = std::max(maxLive, LivePieces(*e));
        }
        EXPECT_GT(maxLive, 0) << "the moving figure shed nothing";
        EXPECT_EQ(e->Debris().FrameCounter(), 16u);
        e->DeInitGL();
        EXPECT_FALSE(e->Debris().State(0, 0).Exists());
        EXPECT_FALSE(e->Debris().Atlas(1).Exists());
        EXPECT_FALSE(e->Debris().ProgramsReady());
        EXPECT_EQ(e->Debris().RecordedW(), 0);
        EXPECT_EQ(e->EffectOutputSlot(), nullptr);
    }
}

// The composite is drawn in two parts, the plain effect output everywhere and
// the pieces over runs of screen tiles, both placed by the host viewport. A
// host viewport away from the framebuffer's origin must get the same pixels
// as one at the origin, and the pixels around it must stay as they were.
TEST_F(DebrisFrame, OffsetHostViewportGetsTheSameComposite) {
    // Both instances on the host's clock, so that the same frames give the
    // same pictures; the steady clock comes back for the tests after this.
    ::setenv("FX_DEMO_CLOCK", "1", 1);
    ffglqs::Plugin::ResetClockSourceForTesting();
    struct SteadyAgain {
        ~SteadyAgain() {
            ::unsetenv("FX_DEMO_CLOCK");
            ffglqs::Plugin::ResetClockSourceForTesting();
        }
    } steadyAgain;
    constexpr int kX = 7, kY = 5;
    host::HostFramebuffer wide;
    ASSERT_TRUE(wide.create(kW + 12, kH + 10));
    auto atOrigin = Make();
    auto offset = Make();
    for (zyn::FXBase* e : {static_cast<zyn::FXBase*>(atOrigin.get()), static_cast<zyn::FXBase*>(offset.get())}) {
        Set(*e, "Material", 3.0f);  // Solid: lit pieces with a shape and an edge
        Set(*e, "Debris", 1.0f);
        Set(*e, "Render_Scale", 1.0f);
    }
    int compared = 0;
    for (int f = 0; f < 14; ++f) {
        const float cx = 0.3f + 0.03f * static_cast<float>(f % 8);
        const double t = f / 30.0;
        ASSERT_EQ(Frame(*atOrigin, cx, t), FF_SUCCESS);
        const auto want = target.read();

        wide.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
        ASSERT_TRUE(input.update(Figure(cx).data()));
        offset->SetTime(t);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, wide.fbo());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readSide.fbo());
        glViewport(kX, kY, kW, kH);
        ASSERT_EQ(testsupport::ProcessFrame(offset.get(), input, wide.fbo()), FF_SUCCESS);
        const auto got = wide.read();

        if (LivePieces(*atOrigin) == 0) continue;
        ++compared;
        int differ = 0, untouched = 0, overwritten = 0;
        for (int y = 0; y < wide.height(); ++y)
            for (int x = 0; x < wide.width(); ++x) {
                const uint8_t* g = &got[(static_cast<size_t>(y) * wide.width() + x) * 4];
                const bool inside = x >= kX && x < kX + kW && y >= kY && y < kY + kH;
                const bool sentinel = g[0] == 10 && g[1] == 200 && g[2] == 30 && g[3] == 40;
                if (!inside) {
                    overwritten += sentinel ? 0 : 1;
                    continue;
                }
                untouched += sentinel ? 1 : 0;
                const uint8_t* w = &want[(static_cast<size_t>(y - kY) * kW + (x - kX)) * 4];
                differ += (g[0] != w[0] || g[1] != w[1] || g[2] != w[2] || g[3] != w[3]) ? 1 : 0;
            }
        EXPECT_EQ(differ, 0) << "frame " << f;
        EXPECT_EQ(untouched, 0) << "frame " << f << ": viewport pixels left unwritten";
        EXPECT_EQ(overwritten, 0) << "frame " << f << ": pixels outside the viewport written";
    }
    EXPECT_GT(compared, 0) << "no frame had pieces to compare";
    atOrigin->DeInitGL();
    offset->DeInitGL();
}

// With no piece alive the composite is the effect output stretched to the
// host viewport: at "50%" the host framebuffer holds the bilinear stretch of
// the half-size effect output.
TEST_F(DebrisFrame, NoLivePieceGivesTheEffectOutputStretched) {
    auto e = Make();
    Set(*e, "Render_Scale", 3.0f);
    Set(*e, "Material", 3.0f);
    Set(*e, "Debris", 1.0f);
    for (int f = 0; f < 3; ++f) ASSERT_EQ(Frame(*e, 0.5f, f / 60.0), FF_SUCCESS);
    ASSERT_EQ(e->LastFrame().route, zyn::OutputRoute::EffectTarget);
    ASSERT_EQ(LivePieces(*e), 0) << "a still figure shed pieces";
    const int rw = e->LastFrame().renderW, rh = e->LastFrame().renderH;
    ASSERT_EQ(rw, kW / 2);
    ASSERT_EQ(rh, kH / 2);
    std::vector<uint8_t> fx(static_cast<size_t>(rw) * rh * 4);
    glBindTexture(GL_TEXTURE_2D, e->EffectOutputSlot()->target.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, fx.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int drawn = 0;
    for (size_t i = 3; i < fx.size(); i += 4) drawn += fx[i] > 0 ? 1 : 0;
    ASSERT_GT(drawn, 0) << "the effect drew nothing";

    const auto out = target.read();
    int bad = 0;
    std::ostringstream first;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                // Bilinear sample of the half-size picture at this pixel's centre.
                const float sx = std::clamp((x + 0.5f) * rw / kW - 0.5f, 0.0f, float(rw - 1));
                const float sy = std::clamp((y + 0.5f) * rh / kH - 0.5f, 0.0f, float(rh - 1));
                const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, rw - 1), y1 = std::min(y0 + 1, rh - 1);
                const float fx0 = sx - x0, fy0 = sy - y0;
                auto at = [&](int xx, int yy) { return float(fx[(static_cast<size_t>(yy) * rw + xx) * 4 + c]); };
                const float want = (at(x0, y0) * (1 - fx0) + at(x1, y0) * fx0) * (1 - fy0) +
                                   (at(x0, y1) * (1 - fx0) + at(x1, y1) * fx0) * fy0;
                const int got = out[(static_cast<size_t>(y) * kW + x) * 4 + c];
                if (std::abs(got - want) > 1.5f && bad++ < 4)
                    first << "(" << x << ", " << y << ") channel " << c << ": " << got << " expected " << want << "; ";
            }
    EXPECT_EQ(bad, 0) << first.str();
    e->DeInitGL();
}

// The pieces move in real time whatever the host's frame rate: the same
// spark falls as far and ages as much over the same host time at 10, 60 and
// 480 frames per second, and as the laws say over a frame of 1/4 s (a long frame is simulated in several steps, a
// short one in a step of its own length). A paused host's long gap advances
// them by at most 4/15 s, and a host time that stands still by 1/60 s a frame.
TEST_F(DebrisFrame, PiecesMoveInRealTimeAtAnyFrameRate) {
    struct Case {
        const char* what;
        int frames;
        double gap;        // host seconds between frames
        double simulated;  // seconds the pieces should have lived through
    } cases[] = {
        {"10 fps", 2, 0.1, 0.2},
        {"60 fps", 12, 1.0 / 60.0, 0.2},
        {"480 fps", 96, 1.0 / 480.0, 0.2},
        {"4 fps", 1, 0.25, 0.25},
        {"a paused host", 1, 30.0, 4.0 / 15.0},
        {"host time stands still", 3, 0.0, 3.0 / 60.0},
    };
    const double y0 = 0.9, gravity = 2.2, life = 0.9;  // a Sparks piece of middle size: drag time 0.7 s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = Make();
        Set(*e, "Material", 9.0f);  // Sparks
        Set(*e, "Debris", 1.0f);
        Set(*e, "Collide", 0.0f);   // a free fall: no body, floor or walls
        Set(*e, "Render_Scale", 1.0f);
        double t = 100.0;
        ASSERT_EQ(Frame(*e, 0.5f, t), FF_SUCCESS);  // a still figure sheds nothing
        ASSERT_EQ(LivePieces(*e), 0);
        const float clock0 = e->Debris().Clock();
        const int cur = e->Debris().CurrentSet();
        const zyn::DebrisMaterial& m = zyn::DebrisMaterialRow(7);
        const float size = 0.5f * (m.sizeMin + m.sizeMax);
        const float piece[4][4] = {{0.2f, float(y0), 0.0f, 0.0f},
                                   {1.0f, float(gravity), 0.0f, 0.0f},
                                   {size, 10.0f, 0.0f, 1.0f},
                                   {0.0f, 0.0f, 0.0f, 0.0f}};
        for (int k = 0; k < 4; ++k) {
            glBindTexture(GL_TEXTURE_2D, e->Debris().State(cur, k).texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 40, 0, 1, 1, GL_RGBA, GL_FLOAT, piece[k]);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        for (int f = 0; f < c.frames; ++f) {
            t += c.gap;
            ASSERT_EQ(Frame(*e, 0.5f, t), FF_SUCCESS);
        }
        std::vector<float> s0(zyn::kDebrisPieces * 4), s1(zyn::kDebrisPieces * 4);
        glBindTexture(GL_TEXTURE_2D, e->Debris().State(e->Debris().CurrentSet(), 0).texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, s0.data());
        glBindTexture(GL_TEXTURE_2D, e->Debris().State(e->Debris().CurrentSet(), 1).texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, s1.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // Linear drag towards the terminal speed, from rest.
        const double T = c.simulated, tau = m.tau;
        const double fell = gravity * tau * (T - tau * (1.0 - std::exp(-T / tau)));
        EXPECT_NEAR(s1[40 * 4], 1.0 - T / life, 2e-3) << "life left";
        EXPECT_NEAR(s0[40 * 4 + 1], y0 - fell, 2e-3) << "height";
        EXPECT_NEAR(e->Debris().Clock() - clock0, T, 1e-3) << "debris clock";
        e->DeInitGL();
    }
}

// "Material" "None" or "Debris" at 0.001 or below: no debris pass runs and the
// route follows the render scale.
TEST_F(DebrisFrame, NoDebrisRouteFollowsTheRenderScale) {
    struct Case {
        float material, debris, renderScale;
        zyn::OutputRoute route;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, zyn::OutputRoute::Host},
        {0.0f, 1.0f, 3.0f, zyn::OutputRoute::ScaledTarget},
        {3.0f, 0.001f, 1.0f, zyn::OutputRoute::Host},
        {3.0f, 0.001f, 3.0f, zyn::OutputRoute::ScaledTarget},
        {3.0f, 0.0f, 2.0f, zyn::OutputRoute::ScaledTarget},
        {3.0f, 0.0011f, 3.0f, zyn::OutputRoute::EffectTarget},
        {0.4f, 1.0f, 1.0f, zyn::OutputRoute::Host},  // rounds to "None"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.material << " " << c.debris << " " << c.renderScale);
        auto e = Make();
        Set(*e, "Material", c.material);
        Set(*e, "Debris", c.debris);
        Set(*e, "Render_Scale", c.renderScale);
        ASSERT_EQ(Frame(*e, 0.5f, 0.0), FF_SUCCESS);
        EXPECT_EQ(e->LastFrame().route, c.route);
        const bool debris = c.route == zyn::OutputRoute::EffectTarget;
        EXPECT_EQ(e->Debris().FrameCounter(), debris ? 1u : 0u);
        EXPECT_EQ(e->Debris().State(0, 0).Exists(), debris);
        if (debris) {
            // The effect renders at the render size; the composite fills the host viewport.
            ASSERT_NE(e->EffectOutputSlot(), nullptr);
            EXPECT_EQ(e->EffectOutputSlot()->width, e->LastFrame().renderW);
            EXPECT_EQ(e->EffectOutputSlot()->height, static_cast<unsigned>(e->LastFrame().renderH));
        }
        e->DeInitGL();
    }
}

// A debris shader that does not compile keeps debris off, without a second
// attempt, until Clean; the frames render as without debris.
TEST_F(DebrisFrame, CompileFailureKeepsDebrisOffUntilClean) {
    auto e = Make();
    Set(*e, "Material", 3.0f);
    Set(*e, "Debris", 1.0f);
    Set(*e, "Render_Scale", 3.0f);
    e->Debris().OverrideSimulationSource("#version 410 core\nthis does not compile\n");
    ASSERT_EQ(Frame(*e, 0.5f, 0.0), FF_SUCCESS);
    EXPECT_TRUE(e->Debris().CompileFailed());
    EXPECT_FALSE(e->Debris().ProgramsReady());
    EXPECT_EQ(e->LastFrame().route, zyn::OutputRoute::ScaledTarget);
    EXPECT_EQ(PremultipliedViolations(target.read()), "");

    // A good text now is not tried: the failure is remembered.
    e->Debris().OverrideSimulationSource("");
    ASSERT_EQ(Frame(*e, 0.5f, 1 / 60.0), FF_SUCCESS);
    EXPECT_EQ(e->LastFrame().route, zyn::OutputRoute::ScaledTarget);
    EXPECT_FALSE(e->Debris().ProgramsReady());
    EXPECT_EQ(e->Debris().FrameCounter(), 0u);

    e->DeInitGL();
    EXPECT_FALSE(e->Debris().CompileFailed());
    ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(e->InitGL(&vp).UIntValue, FF_SUCCESS);
    ASSERT_EQ(Frame(*e, 0.5f, 2 / 60.0), FF_SUCCESS);
    EXPECT_EQ(e->LastFrame().route, zyn::OutputRoute::EffectTarget);
    EXPECT_TRUE(e->Debris().ProgramsReady());
    e->DeInitGL();
}

}  // namespace
