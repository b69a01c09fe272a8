// The framework's main wrapper around small probe effects, assembled by the
// framework's own assembly: generic inertia (dead zone, full action, cap,
// the inline nine-tap filter and the precomputed one), the 3D look and the
// motion reveal.
#include "framework/ShaderAssembly.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using cpuref::Image;
using cpuref::vec2;
using cpuref::vec4;

namespace {

constexpr int kW = 24, kH = 16;

// Reports the coordinate it samples with (the wrapper's fxUV after the
// assembly's renaming) and the undisplaced one.
constexpr const char* kUVProbe = "void main()\n{\n    fragColor = vec4(i_uv, fxUV0);\n}\n";

// Draws a fixed premultiplied colour.
constexpr const char* kColourProbe = "void main()\n{\n    fragColor = vec4(0.4, 0.24, 0.08, 0.8);\n}\n";

Image Constant(int w, int h, vec4 v) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, v);
    return img;
}

// Uniform values of one draw.
struct Knobs {
    float inertia = 1.0f, pre = 0.0f, studio = 0.0f, motionMode = 0.0f, motion = 1.0f;
    vec2 maxUV{1.0f, 1.0f};
};

class Wrapper : public ::testing::Test {
protected:
    testsupport::GLTestContext gl;
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }

    static GLuint Build(const std::string& effect, const zyn::ShaderSwitches& sw, std::string* log) {
        return gpuref::BuildProgram(gpuref::Complete(zyn::AssembleMain(effect, sw)), log);
    }

    // Draws `prog` with the given textures (absent ones are not bound).
    Image Draw(GLuint prog, const Knobs& k, const Image* phys, const Image* inertiaField = nullptr,
               const Image* field = nullptr, const Image* input = nullptr, const Image* reveal = nullptr) {
        std::vector<gpuref::Binding> b;
        std::vector<GLuint> made;
        auto bind = [&](const char* name, int unit, const Image* img) {
            if (!img) return;
            made.push_back(gpuref::MakeTexture(*img));
            b.push_back({name, unit, made.back()});
        };
        bind("inputTexture", 0, input);
        bind("maskField", 1, field);
        bind("physField", 5, phys);
        const Image taps = phys ? gpuref::DisplacementOf(*phys) : Image();
        bind("fxInertiaTaps", 14, phys ? &taps : nullptr);
        bind("revealField", 6, reveal);
        bind("inertiaField", 15, inertiaField);
        Image out = gpuref::Run(prog, kW, kH, b, [&](GLuint p) {
            gpuref::U2(p, "maxUV", k.maxUV.x, k.maxUV.y);
            gpuref::U2(p, "resolution", float(kW), float(kH));
            gpuref::U2(p, "fieldTexel", 1.0f / 16.0f, 1.0f / 16.0f);
            gpuref::U1(p, "Inertia", k.inertia);
            gpuref::U1(p, "fxInertiaPre", k.pre);
            gpuref::U1(p, "Studio_3D", k.studio);
            gpuref::U1(p, "Motion_Mode", k.motionMode);
            gpuref::U1(p, "Motion", k.motion);
            gpuref::U1(p, "Scope", 1.0f);
        });
        for (GLuint t : made) glDeleteTextures(1, &t);
        return out;
    }
};

TEST_F(Wrapper, InertiaDeadZoneFullActionAndCap) {
    std::string log;
    GLuint prog = Build(kUVProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    const vec2 dir{0.6f, -0.8f};
    auto ramp = [](float dl) {
        float t = cpuref::clampf((dl - 0.0015f) / (0.005f - 0.0015f), 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    };
    struct Case {
        float length, inertia;
        float acts;  // length of the displacement applied, before Inertia
    };
    const Case cases[] = {
        {0.001f, 1.0f, 0.0f},             // inside the dead zone: nothing
        {0.0014f, 2.0f, 0.0f},
        {0.003f, 1.0f, 0.003f * ramp(0.003f)},  // on the ramp
        {0.005f, 1.0f, 0.005f},           // full from 0.005 on
        {0.012f, 2.0f, 0.012f},
        {0.05f, 1.0f, 0.02f},             // capped at 0.02, same direction
        {0.05f, 0.0f, 0.0f},              // Inertia 0: untouched
    };
    for (const Case& c : cases) {
        Image phys = Constant(16, 16, {0.0f, 0.0f, dir.x * c.length, dir.y * c.length});
        Knobs k;
        k.inertia = c.inertia;
        k.maxUV = {0.5f, 0.8f};
        Image out = Draw(prog, k, &phys);
        const std::string what = "displacement " + std::to_string(c.length) + " Inertia " + std::to_string(c.inertia);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                vec4 p = out.texel(x, y);
                vec2 iuv{p.z, p.w};
                vec2 want = iuv - dir * (c.acts * c.inertia) * k.maxUV;
                if (c.acts == 0.0f) {
                    ASSERT_EQ(p.x, iuv.x) << what;
                    ASSERT_EQ(p.y, iuv.y) << what;
                } else {
                    ASSERT_NEAR(p.x, want.x, 2e-7f) << what;
                    ASSERT_NEAR(p.y, want.y, 2e-7f) << what;
                }
            }
    }
    glDeleteProgram(prog);
}

TEST_F(Wrapper, InertiaZeroReadsNoField) {
    // A physics field of NaN would poison the coordinate if it were read.
    std::string log;
    GLuint prog = Build(kUVProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Image phys = Constant(16, 16, {nan, nan, nan, nan});
    for (float pre : {0.0f, 1.0f}) {
        Knobs k;
        k.inertia = 0.0f;
        k.pre = pre;
        Image out = Draw(prog, k, &phys, &phys);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                vec4 p = out.texel(x, y);
                ASSERT_EQ(p.x, p.z);
                ASSERT_EQ(p.y, p.w);
            }
    }
    glDeleteProgram(prog);
}

// The nine-tap low-pass of the wrapper, on the CPU: a golden-angle spiral
// of radius 0.04, round on screen, centre weighted twice.
vec2 NineTap(const Image& phys, vec2 uv0) {
    vec2 sum{0.0f, 0.0f};
    for (int k = 0; k < 9; ++k) {
        float an = 2.39996f * float(k);
        float rr = k == 0 ? 0.0f : 0.04f * std::sqrt(float(k) / 8.0f);
        vec2 o{std::cos(an) * rr * float(kH) / float(kW), std::sin(an) * rr};
        vec4 t = phys.sample(cpuref::clamp(uv0 + o, 0.0f, 1.0f));
        sum = sum + vec2(t.z, t.w) * (k == 0 ? 2.0f : 1.0f);
    }
    return sum / 10.0f;
}

TEST_F(Wrapper, InlineFilterAndPrecomputedFieldGiveTheSameRide) {
    std::string log;
    GLuint prog = Build(kUVProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    // A displacement that varies across the picture, always above the dead
    // zone and below the cap.
    Image phys(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            phys.set(x, y, {0.0f, 0.0f, 0.006f + 0.008f * float(x) / 15.0f, -0.004f - 0.006f * float(y) / 15.0f});
    // The precomputed field: the same low-pass at field resolution.
    Image low(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            vec2 d = NineTap(phys, {(float(x) + 0.5f) / 16.0f, (float(y) + 0.5f) / 16.0f});
            low.set(x, y, {d.x, d.y, 0.0f, 0.0f});
        }
    // With the precomputed field bound the physics field must not be read:
    // give it nonsense then.
    Image junk = Constant(16, 16, {0.0f, 0.0f, 0.5f, 0.5f});

    Knobs k;
    k.inertia = 1.5f;
    Image inl = Draw(prog, k, &phys);
    k.pre = 1.0f;
    Image pre = Draw(prog, k, &junk, &low);
    float worstInline = 0.0f, worstBetween = 0.0f;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec4 a = inl.texel(x, y), b = pre.texel(x, y);
            vec2 uv0{a.z, a.w};
            vec2 want = uv0 - NineTap(phys, uv0) * k.inertia;
            worstInline = std::max(worstInline, std::max(std::fabs(a.x - want.x), std::fabs(a.y - want.y)));
            vec4 l = low.sample(uv0);
            vec2 wantPre = uv0 - vec2(l.x, l.y) * k.inertia;
            EXPECT_NEAR(b.x, wantPre.x, 1e-5f);
            EXPECT_NEAR(b.y, wantPre.y, 1e-5f);
            worstBetween = std::max(worstBetween, std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)));
        }
    EXPECT_LT(worstInline, 1e-5f);
    // The two paths differ only by where the filter is evaluated; the
    // displacement itself is about 0.01 * 1.5.
    EXPECT_LT(worstBetween, 1e-3f);
    glDeleteProgram(prog);
}

TEST_F(Wrapper, WithoutGenericInertiaTheCoordinateStays) {
    std::string log;
    zyn::ShaderSwitches sw = gpuref::GlintcastSwitches();
    sw.genericInertia = false;
    GLuint prog = Build(kUVProbe, sw, &log);
    ASSERT_NE(prog, 0u) << log;
    Image phys = Constant(16, 16, {0.0f, 0.0f, 0.01f, 0.01f});
    Image out = Draw(prog, Knobs{}, &phys);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec4 p = out.texel(x, y);
            ASSERT_EQ(p.x, p.z);
            ASSERT_EQ(p.y, p.w);
        }
    glDeleteProgram(prog);
}

TEST_F(Wrapper, CompilesWithoutTheOptionalParameters) {
    // An effect with every switch off declares neither "Studio_3D" nor the
    // motion parameters; the wrapper must not need them then.
    zyn::ShaderSwitches off;
    std::string text = gpuref::Glsl("ffgl/FragmentPrologue.glsl") +
                       "\nuniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\n"
                       "uniform float Inertia;\n" +
                       zyn::AssembleMain(kColourProbe, off);
    std::string log;
    GLuint prog = gpuref::BuildProgram(text, &log);
    ASSERT_NE(prog, 0u) << log;
    Image out = Draw(prog, Knobs{}, nullptr);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_NEAR(out.texel(x, y).w, 0.8f, 1e-6f);
    glDeleteProgram(prog);
}

// A soft figure in the mask field with a steep rim, so the 3D look has
// something to light.
Image FigureField() {
    Image img(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            vec2 p{(float(x) + 0.5f) / 16.0f, (float(y) + 0.5f) / 16.0f};
            float d = cpuref::length(p - vec2(0.5f, 0.5f));
            float r = cpuref::clampf((0.3f - d) * 12.0f, 0.0f, 1.0f);
            float b = cpuref::clampf((0.45f - d) * 3.0f, 0.0f, 1.0f);
            img.set(x, y, {r, r, b, 0.3f * r});
        }
    return img;
}

TEST_F(Wrapper, Studio3DLeavesTheEffectAloneAtOrBelowTheThresholdAndElseIsMake3DPM) {
    std::string log;
    GLuint prog = Build(kColourProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    Image field = FigureField();
    Image phys = Constant(16, 16, {0.2f, -0.1f, 0.0f, 0.0f});  // a moving body swings the key light
    Image input = Constant(kW, kH, {0.1f, 0.2f, 0.3f, 1.0f});
    for (float amount : {0.0f, 0.001f}) {
        Knobs k;
        k.studio = amount;
        Image out = Draw(prog, k, &phys, nullptr, &field, &input);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                vec4 p = out.texel(x, y);
                ASSERT_EQ(p.x, 0.4f);
                ASSERT_EQ(p.y, 0.24f);
                ASSERT_EQ(p.z, 0.08f);
                ASSERT_EQ(p.w, 0.8f);
            }
    }
    // Above the threshold: exactly the library's conversion with relief,
    // edge and shadow at 0.9, 0.6 and 0.7 times the amount.
    GLuint ref = gpuref::BuildProgram(gpuref::LibraryShader(R"(
uniform float amount;
void main() {
    fragColor = make3DPM(vec4(0.4, 0.24, 0.08, 0.8), i_uv / maxUV, amount * 0.9, amount * 0.6, amount * 0.7);
}
)"),
                                      &log);
    ASSERT_NE(ref, 0u) << log;
    Knobs k;
    k.studio = 0.8f;
    Image out = Draw(prog, k, &phys, nullptr, &field, &input);
    GLuint ft = gpuref::MakeTexture(field), pt = gpuref::MakeTexture(phys), it = gpuref::MakeTexture(input);
    Image want = gpuref::Run(ref, kW, kH, {{"maskField", 1, ft}, {"physField", 5, pt}, {"inputTexture", 0, it}},
                             [&](GLuint p) {
                                 gpuref::U2(p, "maxUV", 1.0f, 1.0f);
                                 gpuref::U2(p, "resolution", float(kW), float(kH));
                                 gpuref::U2(p, "fieldTexel", 1.0f / 16.0f, 1.0f / 16.0f);
                                 gpuref::U1(p, "amount", 0.8f);
                             });
    int changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec4 g = out.texel(x, y), w = want.texel(x, y);
            EXPECT_NEAR(g.x, w.x, 1e-5f);
            EXPECT_NEAR(g.y, w.y, 1e-5f);
            EXPECT_NEAR(g.z, w.z, 1e-5f);
            EXPECT_NEAR(g.w, w.w, 1e-5f);
            if (std::fabs(g.x - 0.4f) > 0.02f) ++changed;
        }
    EXPECT_GT(changed, kW * kH / 4);
    glDeleteTextures(1, &ft);
    glDeleteTextures(1, &pt);
    glDeleteTextures(1, &it);
    glDeleteProgram(ref);
    glDeleteProgram(prog);
}

TEST_F(Wrapper, MotionRevealShowsTheEffectWhereThePictureMoves) {
    std::string log;
    GLuint prog = Build(kColourProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    const vec4 fx{0.4f, 0.24f, 0.08f, 0.8f}, src{0.1f, 0.2f, 0.3f, 1.0f};
    Image input = Constant(kW, kH, src);
    Image still = Constant(kW, kH, {0.0f, 0, 0, 0});
    Image moving = Constant(kW, kH, {0.7f, 0, 0, 0});
    Image mid = Constant(kW, kH, {0.2f, 0, 0, 0});
    Image phys = Constant(16, 16, {0, 0, 0, 0});
    auto mv = [](float h) {
        float t = cpuref::clampf((h - 0.02f) / 0.48f, 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    };
    struct Case {
        const char* what;
        float mode, motion;
        const Image* reveal;
        vec4 want;
    };
    const Case cases[] = {
        {"\"No Motion\" leaves the effect", 0.0f, 1.0f, &still, fx},
        {"Motion 0 leaves the effect", 1.0f, 0.0f, &still, fx},
        {"Motion 0.001 leaves the effect", 1.0f, 0.001f, &still, fx},
        {"a still picture shows the input", 1.0f, 1.0f, &still, src},
        {"history above 0.5 shows the effect in full", 1.0f, 1.0f, &moving, fx},
        {"half reveal over a still picture", 1.0f, 0.5f, &still, cpuref::mix(src, fx, 0.5f)},
        {"partial history", 1.0f, 1.0f, &mid, cpuref::mix(src, fx, mv(0.2f))},
        // A host may send "Motion" beyond its range: the blend stops at the
        // two colours instead of running past them (colour above alpha).
        {"Motion 3 over a still picture shows the input, not beyond it", 1.0f, 3.0f, &still, src},
        {"Motion 3 over partial history shows the input, not beyond it", 1.0f, 3.0f, &mid, src},
        {"Motion 3 with history above 0.5 shows the effect", 1.0f, 3.0f, &moving, fx},
    };
    for (const Case& c : cases) {
        Knobs k;
        k.motionMode = c.mode;
        k.motion = c.motion;
        Image out = Draw(prog, k, &phys, nullptr, nullptr, &input, c.reveal);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                vec4 p = out.texel(x, y);
                ASSERT_NEAR(p.x, c.want.x, 1e-5f) << c.what;
                ASSERT_NEAR(p.w, c.want.w, 1e-5f) << c.what;
            }
    }
    glDeleteProgram(prog);
}

// Where the reveal shows the input as the host sent it, colour above alpha
// (straight alpha, noise) must not reach the host: the output is valid
// premultiplied colour on this route as on every other.
TEST_F(Wrapper, MotionRevealKeepsColourWithinAlphaForAnyInput) {
    std::string log;
    GLuint prog = Build(kColourProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    Image still = Constant(kW, kH, {0.0f, 0, 0, 0});
    Image mid = Constant(kW, kH, {0.2f, 0, 0, 0});
    Image phys = Constant(16, 16, {0, 0, 0, 0});
    struct Case {
        vec4 input;
        const Image* reveal;
        vec4 want;  // the input clamped to premultiplied form, or a blend toward it
    };
    const Case cases[] = {
        {{1.0f, 0.6f, 0.8f, 0.0f}, &still, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{1.0f, 0.6f, 0.8f, 0.5f}, &still, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{2.0f, -1.0f, 0.3f, 1.5f}, &still, {1.0f, 0.0f, 0.3f, 1.0f}},
        {{1.0f, 0.6f, 0.8f, 0.0f}, &mid, {-1.0f, -1.0f, -1.0f, -1.0f}},  // only the bound is checked
    };
    for (const Case& c : cases) {
        Image input = Constant(kW, kH, c.input);
        Knobs k;
        k.motionMode = 1.0f;
        k.motion = 1.0f;
        Image out = Draw(prog, k, &phys, nullptr, nullptr, &input, c.reveal);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const vec4 p = out.texel(x, y);
                const std::string where = "input (" + std::to_string(c.input.x) + ", " + std::to_string(c.input.y) +
                                          ", " + std::to_string(c.input.z) + ", " + std::to_string(c.input.w) + ")";
                ASSERT_LE(std::max({p.x, p.y, p.z}), p.w + 1e-6f) << where;
                ASSERT_GE(std::min({p.x, p.y, p.z, p.w}), 0.0f) << where;
                ASSERT_LE(p.w, 1.0f) << where;
                if (c.want.w >= 0.0f) {
                    ASSERT_NEAR(p.x, c.want.x, 1e-5f) << where;
                    ASSERT_NEAR(p.y, c.want.y, 1e-5f) << where;
                    ASSERT_NEAR(p.z, c.want.z, 1e-5f) << where;
                    ASSERT_NEAR(p.w, c.want.w, 1e-5f) << where;
                }
            }
    }
    glDeleteProgram(prog);
}

TEST_F(Wrapper, MotionRevealReadsTheHistoryInInputTextureCoordinates) {
    // The input fills the left half of its texture (maxUV.x = 0.5). The
    // history texture has the input's layout: moving in its left half only.
    std::string log;
    GLuint prog = Build(kColourProbe, gpuref::GlintcastSwitches(), &log);
    ASSERT_NE(prog, 0u) << log;
    Image input = Constant(kW, kH, {0.1f, 0.2f, 0.3f, 1.0f});
    Image reveal(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) reveal.set(x, y, {x < kW / 2 ? 1.0f : 0.0f, 0, 0, 0});
    Image phys = Constant(16, 16, {0, 0, 0, 0});
    Knobs k;
    k.motionMode = 1.0f;
    k.maxUV = {0.5f, 1.0f};
    Image out = Draw(prog, k, &phys, nullptr, nullptr, &input, &reveal);
    // Every output pixel lies in the texture's left half, which moves: the
    // effect shows everywhere, also over the right half of the picture.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_NEAR(out.texel(x, y).x, 0.4f, 1e-5f) << x << ", " << y;
    glDeleteProgram(prog);
}

}  // namespace
