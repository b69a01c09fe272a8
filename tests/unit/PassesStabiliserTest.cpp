// Input stabilisation: when it runs, the exact copies of its first two
// frames, the alpha smoothing and colour hold against a CPU reference, the
// size of its texture pair, and that the later passes read its copy.
#include "tests/unit/PassesRef.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using passesref::Img;
using passesref::Lcg;
using passesref::PassesTest;
using passesref::Px;
using passesref::ReadTarget;
using passesref::Smoothstep;

float Q8(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }

// Premultiplied, 8-bit exact pixel from a straight colour and alpha.
Px Pm(float r, float g, float b, float a) {
    const float qa = Q8(a);
    return {Q8(r * qa), Q8(g * qa), Q8(b * qa), qa};
}

// CPU stabiliser for one texel: from the premultiplied input c and last
// frame's history p (straight colour and alpha), this frame's history.
Px StabRef(const float* c, const float* p, float amin, bool warm) {
    const float k = std::clamp(amin + Smoothstep(0.1f, 0.45f, std::fabs(c[3] - p[3])), 0.0f, 1.0f);
    // The blend, moved at least one 8-bit level towards the input's alpha.
    const float toward = c[3] - p[3];
    const float step = std::min(std::max(k * std::fabs(toward), 1.0f / 255.0f), std::fabs(toward));
    const float as = warm ? p[3] + std::copysign(step, toward) : c[3];
    float s[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (c[3] > 0.02f || (!warm && c[3] > 1e-3f)) s[i] = c[i] / c[3];
        else if (p[3] > 1e-3f) s[i] = p[i];
    }
    return {s[0], s[1], s[2], as};
}

// The premultiplied picture of a history texel.
Px Premultiplied(const Px& h) { return {h[0] * h[3], h[1] * h[3], h[2] * h[3], h[3]}; }

using PassesStabiliser = PassesTest;

TEST_F(PassesStabiliser, RunsForAKeyedFigureOrForMotionReveal) {
    ASSERT_TRUE(gl.ok());
    struct Case {
        const char* name;
        float scope, edge, motionMode, motion;
        bool revealFeature, runs, reveal;
    } cases[] = {
        {"person, smoothing", 1, 0.8f, 0, 1, true, true, false},
        {"person, no smoothing", 1, 0.0f, 0, 1, true, false, false},
        {"person, smoothing at 0.001", 1, 0.001f, 0, 1, true, false, false},
        {"person, smoothing just above 0.001", 1, 0.0011f, 0, 1, true, true, false},
        {"full frame, no reveal", 0, 0.8f, 0, 1, true, false, false},
        {"full frame, reveal requested", 0, 0.8f, 1, 1, true, true, true},
        {"full frame, reveal at Motion 0.001", 0, 0.8f, 1, 0.001f, true, false, false},
        {"no smoothing, reveal requested", 1, 0.0f, 1, 1, true, true, true},
        {"reveal requested by an effect without it", 0, 0.8f, 1, 1, false, false, false},
    };
    const GLuint tex = Texture(Img(32, 16, {0.3f, 0.3f, 0.3f, 1}), GL_RGBA8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params["Scope"] = c.scope;
        params["Edge_Smooth"] = c.edge;
        params["Motion_Mode"] = c.motionMode;
        params["Motion"] = c.motion;
        zyn::AnalysisPasses a;
        zyn::AnalysisPasses::Features f;
        f.motionPasses = c.revealFeature;
        f.motionReveal = c.revealFeature;
        a.SetFeatures(f);
        ASSERT_TRUE(a.CompilePrograms(zyn::FXBase::PlainVertexShader()));
        ASSERT_TRUE(a.EnsureFieldTextures(480, kFieldH));
        a.RunStabiliser(Frame(tex, 32, 16), quad);
        EXPECT_EQ(a.StabilisedThisFrame(), c.runs);
        EXPECT_EQ(a.StabiliserActive(), c.runs);
        EXPECT_EQ(a.RevealActive(), c.reveal);
        EXPECT_EQ(a.InputPicture(tex) != tex, c.runs);
        EXPECT_EQ(a.InputPair().t[0].Exists(), c.runs);
        // The reveal program and history are made on the first request only.
        EXPECT_EQ(a.RevealProgramReady(), c.reveal);
        EXPECT_EQ(a.RevealPair().Exists(), c.reveal);
        passesref::ReleaseAll(a);
    }
}

// Pictures whose alpha makes small steps, big steps, near-transparent drops
// and hard cuts from one frame to the next, 8-bit exact.
std::vector<Img> FlickeringFrames(int count) {
    Lcg rng;
    std::vector<Img> frames;
    Img cur(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) cur.Set(x, y, Pm(rng.Next(), rng.Next(), rng.Next(), rng.Next()));
    frames.push_back(cur);
    for (int n = 1; n < count; ++n) {
        Img next(64, 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                const float a = cur.C(x, y, 3);
                float na = a;
                switch ((x + 3 * y + n) % 6) {
                    case 0: na = a + 0.06f * (rng.Next() - 0.5f); break;  // small flicker
                    case 1: na = rng.Next(); break;                      // anything
                    case 2: na = 3.0f / 255.0f; break;                   // almost gone
                    case 3: na = a > 0.5f ? 0.0f : 1.0f; break;          // hard cut
                    case 4: na = a + 0.2f * (rng.Next() - 0.5f); break;  // between the two
                    default: break;                                       // alpha unchanged
                }
                next.Set(x, y, Pm(rng.Next(), rng.Next(), rng.Next(), std::clamp(na, 0.0f, 1.0f)));
            }
        frames.push_back(next);
        cur = next;
    }
    return frames;
}

TEST_F(PassesStabiliser, CopiesExactlyWhileWarmingUpThenMatchesCpuReference) {
    Start();
    const auto frames = FlickeringFrames(5);
    const GLuint tex = Texture(frames[0], GL_RGBA8);
    struct Case {
        float edge, motionMode;
        double hostStep;
    } cases[] = {{0.8f, 0, 0.0}, {0.5f, 0, 1.0 / 30.0}, {0.0f, 1, 1.0 / 60.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Edge_Smooth " << c.edge << " step " << c.hostStep);
        // Switching the stabiliser off and on again restarts its warm-up.
        params["Edge_Smooth"] = 0.0f;
        params["Motion_Mode"] = 0.0f;
        RunFrame(Frame(tex, 64, 32));
        ASSERT_FALSE(passes.StabilisedThisFrame());
        params["Edge_Smooth"] = c.edge;
        params["Motion_Mode"] = c.motionMode;

        Img prev;
        for (size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "frame " << n);
            const float smoothingDt = passes.FrameDt();
            passesref::UploadTexture(tex, frames[n], GL_RGBA8);
            auto f = Frame(tex, 64, 32);
            hostTime += c.hostStep;
            RunFrame(f);
            ASSERT_TRUE(passes.StabilisedThisFrame());
            const Img got = ReadTarget(passes.InputPair().Current());
            // Every later pass samples the premultiplied picture of the same draw.
            ASSERT_EQ(passes.InputPicture(tex), passes.InputPictureTarget().texture);
            const Img picture = ReadTarget(passes.InputPictureTarget());
            const float amin = 1.0f - std::pow(0.9f * c.edge, 60.0f * smoothingDt);
            float worst = 0, worstPicture = 0, worstAlphaVsInput = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) {
                    const Px want = StabRef(frames[n].At(x, y), n < 2 ? frames[n].At(x, y) : prev.At(x, y), amin, n >= 2);
                    const Px wantPicture = Premultiplied(want);
                    // In 8-bit levels; the reference is rounded like the targets.
                    for (int ch = 0; ch < 4; ++ch) {
                        worst = std::max(worst, std::fabs(got.C(x, y, ch) * 255.0f - std::round(want[ch] * 255.0f)));
                        worstPicture = std::max(worstPicture, std::fabs(picture.C(x, y, ch) * 255.0f -
                                                                        std::round(wantPicture[ch] * 255.0f)));
                    }
                    worstAlphaVsInput =
                        std::max(worstAlphaVsInput, std::fabs(got.C(x, y, 3) - frames[n].C(x, y, 3)) * 255.0f);
                }
            EXPECT_LE(worst, 1.001f);
            if (n < 2) {
                EXPECT_LT(worstPicture, 0.01f) << "the copy must equal the input";
                EXPECT_LT(worstAlphaVsInput, 0.01f);
            } else {
                EXPECT_LE(worstPicture, 1.001f);
                // Without smoothing the alpha is the input's; only the colour
                // of almost transparent texels is held from the last frame.
                if (c.edge == 0.0f) EXPECT_LT(worstAlphaVsInput, 0.01f);
                else EXPECT_GT(worstAlphaVsInput, 2.0f);
            }
            prev = got;
        }
    }
}

TEST_F(PassesStabiliser, AlphaStepsAndColourHold) {
    Start();
    struct Case {
        const char* name;
        Px before, after;  // premultiplied, 8-bit exact
        Px want;
    } cases[] = {
        // The change exceeds 0.45: the new alpha at once, but its own colour
        // is too transparent to trust, so last frame's straight colour stays.
        {"0.8 to 0.01", Pm(1, 0, 1, 0.8f), Pm(0, 1, 0, 3.0f / 255.0f), {3 / 255.f, 0, 3 / 255.f, 3 / 255.f}},
        {"hard cut", Pm(1, 1, 1, 1), Pm(0, 0, 0, 0), {0, 0, 0, 0}},
        // 0.72 of the last level would round back to it: the alpha still goes.
        {"last level", Pm(1, 1, 1, 1 / 255.f), Pm(0, 0, 0, 0), {0, 0, 0, 0}},
        // A small change is followed with amin = 0.28 (0.8 at 60 fps).
        {"small step", Pm(1, 0, 1, 200 / 255.f), Pm(1, 0, 1, 210 / 255.f), {203 / 255.f, 0, 203 / 255.f, 203 / 255.f}},
        // Colour always comes from the current frame when it is visible.
        {"colour change", Pm(1, 0, 0, 1), Pm(0, 0, 1, 1), {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GLuint tex = Texture(Img(16, 8, c.before), GL_RGBA8);
        // Off for a frame, then on: the warm-up copies the picture exactly.
        params["Edge_Smooth"] = 0.0f;
        RunFrame(Frame(tex, 16, 8));
        params["Edge_Smooth"] = 0.8f;
        for (int i = 0; i < 3; ++i) RunFrame(Frame(tex, 16, 8));
        passesref::UploadTexture(tex, Img(16, 8, c.after), GL_RGBA8);
        RunFrame(Frame(tex, 16, 8));
        const Img got = ReadTarget(passes.InputPictureTarget());
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got.C(5, 4, ch), c.want[ch], 0.5f / 255.0f) << "channel " << ch;
    }
}

TEST_F(PassesStabiliser, PairSizeFollowsInputAndReducedRenderSize) {
    Start();
    params["Motion_Mode"] = 1.0f;  // the reveal history follows the pair's size
    struct Case {
        int allocW, allocH;
        float scale;
        int renderW, renderH, w, h;
    } cases[] = {
        {64, 32, 1.0f, 16, 16, 64, 32},   {64, 32, 0.5f, 40, 20, 40, 20}, {64, 32, 0.5f, 100, 100, 64, 32},
        {64, 32, 0.75f, 50, 40, 50, 32},  {64, 32, 0.999f, 16, 16, 64, 32}, {0, 0, 1.0f, 16, 16, 1, 1},
        {64, 32, 1.0f, 16, 16, 64, 32},
    };
    const GLuint tex = Texture(Img(64, 32, {0.2f, 0.2f, 0.2f, 1}), GL_RGBA8);
    int prevW = 0, prevH = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocW << "x" << c.allocH << " at " << c.scale);
        auto f = Frame(tex, c.allocW, c.allocH);
        f.renderScale = c.scale;
        f.renderW = c.renderW;
        f.renderH = c.renderH;
        const GLuint oldTex = passes.InputPair().t[0].texture;
        RunFrame(f);
        EXPECT_EQ(passes.InputPairW(), c.w);
        EXPECT_EQ(passes.InputPairH(), c.h);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(passes.InputPair().t[i].width, unsigned(c.w));
            EXPECT_EQ(passes.InputPair().t[i].height, unsigned(c.h));
            EXPECT_EQ(passes.RevealPair().t[i].width, unsigned(c.w));
            EXPECT_EQ(passes.RevealPair().t[i].height, unsigned(c.h));
            EXPECT_EQ(passes.InputPair().t[i].internalFormat, GLenum(GL_RGBA8));
            EXPECT_EQ(passes.RevealPair().t[i].internalFormat, GLenum(GL_RGBA16F));
        }
        const bool resized = c.w != prevW || c.h != prevH;
        if (resized) {
            // Made again, with the warm-up restarted (and counted down once).
            EXPECT_EQ(passes.InputPair().warmup, 1);
            EXPECT_EQ(passes.RevealPair().warmup, 1);
        } else {
            EXPECT_EQ(passes.InputPair().t[0].texture, oldTex);
        }
        prevW = c.w;
        prevH = c.h;
        RunFrame(f);
        RunFrame(f);
        EXPECT_EQ(passes.InputPair().warmup, 0);
    }
}

TEST_F(PassesStabiliser, LaterPassesReadTheStabilisedCopy) {
    Start();
    params["Edge_Smooth"] = 0.8f;
    params["Motion_Sens"] = 1.0f;
    // 48 visible columns of 64; beyond them opaque white that must not be read.
    Img before(64, 32, Pm(1, 1, 1, 200 / 255.f)), after(64, 32, Pm(1, 1, 1, 210 / 255.f));
    for (int y = 0; y < 32; ++y)
        for (int x = 48; x < 64; ++x) {
            before.Set(x, y, {1, 1, 1, 1});
            after.Set(x, y, {1, 1, 1, 1});
        }
    const GLuint tex = Texture(before, GL_RGBA8);
    const auto f = Frame(tex, 64, 32, 0.75f, 1.0f);
    for (int i = 0; i < 3; ++i) RunFrame(f);
    passesref::UploadTexture(tex, after, GL_RGBA8);
    RunFrame(f);
    // Stabilised alpha 203/255, where the host's picture says 210/255.
    const Img mask = ReadTarget(passes.MaskTarget());
    const Img motion = ReadTarget(passes.MotionPair().Current());
    // (The last field columns would also blend in the texel beyond the
    // visible edge, as any bilinear read at maxUV does.)
    for (int x : {0, 200, 400}) {
        EXPECT_NEAR(mask.C(x, 10, 0), 203 / 255.f, 2e-3f) << x;
        EXPECT_NEAR(mask.C(x, 10, 3), 203 / 255.f, 2e-3f) << x;
        EXPECT_NEAR(motion.C(x, 10, 2), 203 / 255.f, 2e-3f) << x;
    }
}

}  // namespace
