// Mask field: the three mask modes against a CPU reference, the two separable
// blurs against a CPU Gaussian with clamp-to-edge, and the temporal smoothing
// (warm-up, drift followed with the minimum weight, jumps taken at once, the
// weight following the previous frame's interval).
#include "tests/unit/PassesRef.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using passesref::Img;
using passesref::Luma;
using passesref::PassesTest;
using passesref::Px;
using passesref::ReadTarget;
using passesref::Smoothstep;

constexpr int kW = 480, kH = 64;

// CPU mask pass for an input of exactly twice the field size: each of the
// four sub-samples of a field texel lands on one input texel centre.
Img CpuMask(const Img& in, int mode, float lumaKey) {
    Img out(kW, kH);
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            float m = 0, l = 0;
            for (int s = 0; s < 4; ++s) {
                const float* c = in.At(2 * i + (s & 1), 2 * j + (s >> 1));
                const float a = c[3];
                const float r = a > 1e-4f ? c[0] / a : 0, g = a > 1e-4f ? c[1] / a : 0, b = a > 1e-4f ? c[2] / a : 0;
                const float y = Luma(r, g, b);
                float mm = a;
                if (mode == 1) mm = Smoothstep(lumaKey - 0.04f, lumaKey + 0.04f, y) * (a >= 1e-4f ? 1.0f : 0.0f);
                if (mode == 2) mm = 1.0f;
                m += mm;
                l += y * a;
            }
            out.Set(i, j, {m * 0.25f, 0, 0, l * 0.25f});
        }
    return out;
}

// Separable Gaussian of the r channel, clamp-to-edge: horizontal then
// vertical, 9 taps (sigma 2) into g and 15 taps of stride 3 (sigma 12) into b.
Img CpuBlur(const Img& m) {
    auto blur1d = [&](const Img& src, int srcCh, bool horizontal, int taps, float denom, int stride) {
        Img out(kW, kH);
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                float s = 0, ws = 0;
                for (int k = -taps; k <= taps; ++k) {
                    const float w = std::exp(-float(k * k) / denom);
                    const int x = horizontal ? i + k * stride : i, y = horizontal ? j : j + k * stride;
                    s += w * src.Clamped(x, y)[srcCh];
                    ws += w;
                }
                out.At(i, j)[0] = s / ws;
            }
        return out;
    };
    const Img smallH = blur1d(m, 0, true, 4, 8.0f, 1), smallV = blur1d(smallH, 0, false, 4, 8.0f, 1);
    const Img largeH = blur1d(m, 0, true, 7, 32.0f, 3), largeV = blur1d(largeH, 0, false, 7, 32.0f, 3);
    Img out = m;
    for (int j = 0; j < kH; ++j)
        for (int i = 0; i < kW; ++i) {
            out.At(i, j)[1] = smallV.C(i, j, 0);
            out.At(i, j)[2] = largeV.C(i, j, 0);
        }
    return out;
}

// A coloured disc with a soft rim over a transparent background, twice the
// field size, premultiplied; plus a dim opaque bar at the left edge so the
// blurs have to clamp there.
Img FigureInput(int allocW = 2 * kW) {
    Img in(allocW, 2 * kH);
    for (int y = 0; y < 2 * kH; ++y)
        for (int x = 0; x < 2 * kW; ++x) {
            const float d = std::hypot(float(x) - 400.5f, float(y) - 64.5f);
            const float a = std::clamp((50.0f - d) / 8.0f, 0.0f, 1.0f);
            Px straight = {0.9f, 0.55f, 0.2f, 1};
            if (x < 24) {
                in.Set(x, y, {0.05f, 0.05f, 0.05f, 1.0f});  // straight luma 0.05: below the luma key
                continue;
            }
            if (x >= 600 && x < 640) straight = {0.0f, 0.1f, 1.0f, 1};  // bright blue stripe, luma 0.17
            if (x >= 600 && x < 640 && a == 0) in.Set(x, y, {0.0f, 0.1f * 0.7f, 0.7f, 0.7f});
            else in.Set(x, y, {straight[0] * a, straight[1] * a, straight[2] * a, a});
        }
    // Beyond the visible picture: opaque white that must never be read.
    for (int y = 0; y < 2 * kH; ++y)
        for (int x = 2 * kW; x < allocW; ++x) in.Set(x, y, {1, 1, 1, 1});
    return in;
}

using PassesMask = PassesTest;

TEST_F(PassesMask, ModesAndBlursMatchCpuReference) {
    Start();
    params["Edge_Smooth"] = 0.0f;  // no stabiliser, no smoothing
    const Img in = FigureInput(1024);
    const GLuint tex = Texture(in);
    struct Case {
        const char* name;
        float scope, source, key;
        int mode;
    } cases[] = {
        {"alpha", 1, 0, 0.12f, 0},
        {"luma key", 1, 1, 0.12f, 1},
        {"luma key 0.3", 1, 1, 0.3f, 1},
        {"full frame over alpha", 0, 0, 0.12f, 2},
        {"full frame over luma", 0, 1, 0.12f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params["Scope"] = c.scope;
        params["Mask_Source"] = c.source;
        params["Luma_Key"] = c.key;
        // maxUV limits the reads to the visible 960 of the 1024 allocated columns.
        passes.RunFields(Frame(tex, 1024, 2 * kH, 960.0f / 1024.0f, 1.0f), quad);
        Img visible(2 * kW, 2 * kH);
        for (int y = 0; y < 2 * kH; ++y)
            for (int x = 0; x < 2 * kW; ++x) {
                const float* p = in.At(x, y);
                visible.Set(x, y, {p[0], p[1], p[2], p[3]});
            }
        const Img want = CpuBlur(CpuMask(visible, c.mode, c.key));
        const Img got = ReadTarget(passes.MaskTarget());
        for (int ch = 0; ch < 4; ++ch) EXPECT_LT(passesref::MaxDiff(got, want, ch), 3e-3f) << "channel " << ch;
        // Edge smoothing off: the field the effect sees is this frame's.
        const Img field = ReadTarget(passes.SmoothPair().Current());
        for (int ch = 0; ch < 4; ++ch) EXPECT_LE(passesref::MaxDiff(field, got, ch), 1e-3f);
        if (c.mode == 2) {
            for (int ch = 0; ch < 3; ++ch) EXPECT_LT(passesref::MaxDiff(got, Img(kW, kH, {1, 1, 1, 1}), ch), 1e-3f);
        }
    }
}

TEST_F(PassesMask, KeyAndAlphaEdgeCases) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    struct Case {
        const char* name;
        float source, key;
        Px premultiplied;
        float mask, luma;
    } cases[] = {
        {"alpha opaque", 0, 0.12f, {0.3f, 0.3f, 0.3f, 1.0f}, 1.0f, 0.3f},
        {"alpha transparent", 0, 0.12f, {0, 0, 0, 0}, 0.0f, 0.0f},
        {"alpha half", 0, 0.12f, {0.25f, 0.25f, 0.25f, 0.5f}, 0.5f, 0.25f},
        {"key: luma 0.079", 1, 0.12f, {0.079f, 0.079f, 0.079f, 1}, 0.0f, 0.079f},
        {"key: luma 0.161", 1, 0.12f, {0.161f, 0.161f, 0.161f, 1}, 1.0f, 0.161f},
        {"key: luma 0.12", 1, 0.12f, {0.12f, 0.12f, 0.12f, 1}, 0.5f, 0.12f},
        // Straight luma decides, not the premultiplied one.
        {"key: straight 0.2 at alpha 0.5", 1, 0.12f, {0.1f, 0.1f, 0.1f, 0.5f}, 1.0f, 0.1f},
        {"key: transparent bright", 1, 0.12f, {1, 1, 1, 0}, 0.0f, 0.0f},
        {"key 0: transparent pixel", 1, 0.0f, {1, 1, 1, 0}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params["Mask_Source"] = c.source;
        params["Luma_Key"] = c.key;
        const GLuint tex = Texture(Img(16, 8, c.premultiplied));
        passes.RunFields(Frame(tex, 16, 8), quad);
        const Img got = ReadTarget(passes.MaskTarget());
        EXPECT_NEAR(got.C(200, 30, 0), c.mask, 2e-3f);
        EXPECT_NEAR(got.C(200, 30, 3), c.luma, 2e-3f);
    }
}

// Uniform white pictures of a given alpha make every channel of the field
// equal that alpha, so one number tells what the smoothing did.
class PassesSmoothing : public PassesTest {
protected:
    float Step(GLuint tex, float alpha) {
        passesref::UploadTexture(tex, Img(16, 8, {alpha, alpha, alpha, alpha}));
        passes.RunFields(Frame(tex, 16, 8), quad);
        hostTime += hostStep;
        const Img field = ReadTarget(passes.SmoothPair().Current());
        for (int ch = 1; ch < 4; ++ch) EXPECT_NEAR(field.C(100, 20, ch), field.C(100, 20, 0), 2e-3f);
        return field.C(100, 20, 0);
    }
    double hostStep = 0.0;
};

TEST_F(PassesSmoothing, WarmUpDriftAndJumps) {
    struct Case {
        double hostStep;
        float edgeSmooth, amin;
    } cases[] = {
        {0.0, 0.8f, 0.28f},  // no host time: 1/60 s
        {1.0 / 60.0, 0.8f, 0.28f},
        {1.0 / 30.0, 0.8f, 1.0f - 0.72f * 0.72f},
        {1.0 / 120.0, 0.8f, 1.0f - std::sqrt(0.72f)},
        {1.0 / 60.0, 0.5f, 0.55f},
    };
    Start();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.hostStep << " smooth " << c.edgeSmooth);
        // Fresh field textures for every case (another height each time).
        ASSERT_TRUE(passes.EnsureFieldTextures(480, kFieldH + (round++ % 2)));
        ASSERT_EQ(passes.SmoothPair().warmup, 2);
        hostStep = c.hostStep;
        hostTime = 100.0;
        params["Edge_Smooth"] = c.edgeSmooth;
        const GLuint tex = Texture(Img(16, 8));
        // The first two frames after creation are the fresh field.
        EXPECT_NEAR(Step(tex, 0.2f), 0.2f, 1e-3f);
        EXPECT_NEAR(Step(tex, 0.25f), 0.25f, 1e-3f);
        // A drift of 0.05 is followed with weight amin; amin comes from the
        // interval measured in the previous frame.
        EXPECT_NEAR(Step(tex, 0.30f), 0.25f + c.amin * 0.05f, 1.5e-3f);
        // Jumps are taken over in one frame.
        EXPECT_NEAR(Step(tex, 1.0f), 1.0f, 1e-3f);
        EXPECT_NEAR(Step(tex, 0.0f), 0.0f, 1e-3f);
        EXPECT_NEAR(Step(tex, 1.0f), 1.0f, 1e-3f);
    }
}

TEST_F(PassesSmoothing, EdgeSmoothZeroGivesTheFreshField) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    const GLuint tex = Texture(Img(16, 8));
    for (float a : {0.2f, 0.25f, 0.3f, 0.32f, 0.34f}) EXPECT_NEAR(Step(tex, a), a, 1e-3f);
}

}  // namespace
