// The assembled Glintcast main shader (effect, library and wrapper, exactly
// as the effect object hands it to the host layer) drawn over fixed inputs,
// against the CPU reference of the look, and the look's own edge cases.
#include "effects/glintcast/Quor_Glintcast.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"
#include "tests/unit/GlintcastRef.h"
#include "tests/unit/GlintcastShader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using cpuref::Image;
using cpuref::vec2;
using cpuref::vec3;
using cpuref::vec4;
using glintref::GlintParams;

namespace {

constexpr int kW = 96, kH = 64;    // render size
constexpr int kFW = 48, kFH = 32;  // field size

// A keyed figure: an opaque ellipse with a soft rim and a colour ramp from
// dark to bright (so the dots see a range of luma), transparent around it.
float FigureAlpha(vec2 uv) {
    float d = cpuref::length(vec2((uv.x - 0.45f) * 1.5f, (uv.y - 0.5f) * 1.1f));
    return cpuref::clampf((0.42f - d) * 25.0f, 0.0f, 1.0f);
}

Image FigureInput() {
    Image img(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec2 uv{(float(x) + 0.5f) / kW, (float(y) + 0.5f) / kH};
            float a = FigureAlpha(uv);
            vec3 c{0.15f + 0.8f * uv.x, 0.1f + 0.6f * uv.y, 0.3f};
            img.set(x, y, vec4(c * a, a));
        }
    return img;
}

// The mask field as the analysis would leave it: mask, a small and a wide
// blur (approximated by wider soft edges) and the premultiplied luma.
Image FigureField() {
    Image img(kFW, kFH);
    for (int y = 0; y < kFH; ++y)
        for (int x = 0; x < kFW; ++x) {
            vec2 uv{(float(x) + 0.5f) / kFW, (float(y) + 0.5f) / kFH};
            float d = cpuref::length(vec2((uv.x - 0.45f) * 1.5f, (uv.y - 0.5f) * 1.1f));
            float r = cpuref::clampf((0.42f - d) * 25.0f, 0.0f, 1.0f);
            float g = cpuref::clampf((0.44f - d) * 10.0f, 0.0f, 1.0f);
            float b = cpuref::clampf((0.5f - d) * 3.0f, 0.0f, 1.0f);
            img.set(x, y, {r, g, b, r * 0.4f});
        }
    return img;
}

// The figure, its mask field and a body at rest.
struct Scene : glintref::Scene {
    Scene() {
        input = FigureInput();
        field = FigureField();
        phys = Image(4, 4);
    }
};

// Draws the Glintcast main shader once over a kW x kH float target.
class GlintcastLook : public glintref::GlintcastShaderTest {
protected:
    Image Draw(const Scene& s, const GlintParams& g) { return glintref::DrawGlintcast(prog, kW, kH, s, g); }

    static Image Reference(const Scene& s, const GlintParams& g) {
        cpuref::Env env;
        env.input = &s.input;
        env.mask = &s.field;
        env.phys = &s.phys;
        env.resolution = {float(kW), float(kH)};
        env.fieldTexel = {1.0f / kFW, 1.0f / kFH};
        env.time = s.time;
        env.Scope = s.scope;
        env.Mask_Source = 0.0f;
        env.Luma_Key = 0.12f;
        return glintref::GlintcastImage(env, g);
    }
};

float MaxDiff(vec4 a, vec4 b) {
    return std::max(std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)),
                    std::max(std::fabs(a.z - b.z), std::fabs(a.w - b.w)));
}

// Pixels whose colour differs by more than `tol`.
int CountDiffering(const Image& a, const Image& b, float tol) {
    int n = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (MaxDiff(a.texel(x, y), b.texel(x, y)) > tol) ++n;
    return n;
}

int CountLit(const Image& img) {
    int n = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (img.texel(x, y).w > 0.05f) ++n;
    return n;
}

TEST_F(GlintcastLook, MatchesTheCpuReferencePixelByPixel) {
    struct Case {
        const char* what;
        GlintParams g;
        float scope, time;
    };
    auto with = [](auto set) {
        GlintParams g;
        set(g);
        return g;
    };
    const Case cases[] = {
        {"defaults", GlintParams{}, 1.0f, 1.37f},
        {"dense big dots, strong rays, other hue", with([](GlintParams& g) {
             g.Density = 1.0f;
             g.Dot = 4.0f;
             g.Rays = 1.0f;
             g.Hue = 0.6f;
         }),
         1.0f, 3.9f},
        {"smallest dots, full scatter, fast", with([](GlintParams& g) {
             g.Dot = 0.8f;
             g.Scatter = 1.0f;
             g.Speed = 3.0f;
         }),
         1.0f, 0.4f},
        {"volume relief and half mix", with([](GlintParams& g) {
             g.Volume_3D = 0.8f;
             g.Mix = 0.5f;
         }),
         1.0f, 2.2f},
        {"full frame", GlintParams{}, 0.0f, 5.0f},
    };
    for (const Case& c : cases) {
        Scene s;
        s.scope = c.scope;
        s.time = c.time;
        Image got = Draw(s, c.g);
        Image want = Reference(s, c.g);
        // Most pixels agree to rounding. The dots' twinkle phase is a hash
        // times 20, so the hashes' last-place differences (see the library
        // tests) show as a few 1e-3 in a dot's brightness; pixels on a dot's
        // rim, a cell or ray-sector boundary, or a hash on its wrap may fall
        // the other way on the GPU. Both kinds are bounded in count.
        EXPECT_LE(CountDiffering(got, want, 2e-3f), kW * kH / 20) << c.what;
        EXPECT_LE(CountDiffering(got, want, 0.03f), kW * kH / 200) << c.what;
        // The comparison is not vacuous: the look draws something.
        EXPECT_GT(CountLit(want), 40) << c.what;
        EXPECT_GT(CountLit(got), 40) << c.what;
    }
}

TEST_F(GlintcastLook, MixZeroGivesTheInputBack) {
    Scene s;
    GlintParams g;
    g.Mix = 0.0f;
    Image got = Draw(s, g);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec4 in = s.input.texel(x, y);
            ASSERT_LE(MaxDiff(got.texel(x, y), in), 1e-4f) << x << ", " << y;
        }
}

TEST_F(GlintcastLook, NothingDrawnIsTransparentBlackAndColourStaysUnderAlpha) {
    Scene s;
    GlintParams g;
    g.Rays = 0.0f;
    g.Scatter = 0.0f;
    g.Density = 0.0f;
    Image empty = Draw(s, g);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(MaxDiff(empty.texel(x, y), vec4(0.0f)), 0.0f) << x << ", " << y;

    Image full = Draw(s, GlintParams{});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec4 p = full.texel(x, y);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.w));
            ASSERT_LE(std::max(p.x, std::max(p.y, p.z)), p.w + 1e-6f) << x << ", " << y;
            ASSERT_LE(p.w, 1.0f);
        }
}

TEST_F(GlintcastLook, DensityZeroLeavesRaysAndSparklesOnly) {
    GlintParams g;
    g.Density = 0.0f;
    g.Scatter = 1.0f;
    GlintParams noRays = g;
    noRays.Rays = 0.0f;
    // Sparkles are redrawn ten times per second of clock and only about one
    // block in 700 flashes; look at many draws so that some show.
    int sparkle = 0, expected = 0;
    for (int k = 0; k < 40; ++k) {
        Scene s;
        s.time = 3.7f * float(k) + 0.05f;  // a fresh sparkle pattern each time
        Image only = Draw(s, noRays);
        Image want = Reference(s, noRays);
        int lit = CountLit(only);
        sparkle += lit;
        expected += CountLit(want);
        // Without dots and rays only sparkles remain: a small share of the
        // picture, in 2 x 2 blocks, all where the wide mask blur reaches.
        EXPECT_LT(lit, kW * kH / 50);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                vec2 uv{(float(x) + 0.5f) / kW, (float(y) + 0.5f) / kH};
                vec2 uvPartner{(float(x ^ 1) + 0.5f) / kW, uv.y};
                if (only.texel(x, y).w <= 0.0f) continue;
                EXPECT_GT(s.field.sample(uv).z, 0.02f) << x << ", " << y;
                if (s.field.sample(uvPartner).z > 0.05f) {
                    EXPECT_GT(only.texel(x ^ 1, y).w, 0.0f) << "sparkles come in 2 x 2 blocks";
                }
            }
    }
    Scene s;
    const int withRays = CountLit(Draw(s, g));
    EXPECT_GT(sparkle, 0);
    // The block hash is compared against 0.9985, a window narrower than the
    // hashes' GPU rounding at these cell numbers, so single blocks may flash
    // on one side and not the other; the number that flash agrees with the
    // reference.
    EXPECT_NEAR(double(sparkle), double(expected), 0.25 * expected + 8.0);
    EXPECT_GT(withRays, CountLit(Draw(s, noRays)) + 100);
}

TEST_F(GlintcastLook, SpeedZeroFreezesTheLook) {
    Scene a, b;
    a.time = 1.0f;
    b.time = 7.25f;
    GlintParams g;
    g.Speed = 0.0f;
    g.Scatter = 1.0f;
    Image ga = Draw(a, g), gb = Draw(b, g);
    EXPECT_EQ(CountDiffering(ga, gb, 0.0f), 0);
    EXPECT_GT(CountLit(ga), 40);
    // With the clock running the two moments differ.
    g.Speed = 1.0f;
    EXPECT_GT(CountDiffering(Draw(a, g), Draw(b, g), 1e-3f), 100);
}

TEST_F(GlintcastLook, DotsOnlyOnTheFigureUnlessFullFrame) {
    Scene s;
    GlintParams g;
    g.Rays = 0.0f;
    g.Scatter = 0.0f;
    g.Density = 1.0f;
    auto outsideLit = [](const Image& img) {
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                vec2 uv{(float(x) + 0.5f) / kW, (float(y) + 0.5f) / kH};
                if (FigureAlpha(uv) == 0.0f && img.texel(x, y).w > 0.0f) ++n;
            }
        return n;
    };
    // A dot is drawn around its centre, so it may reach at most a dot
    // radius past the figure's edge; far outside nothing lights.
    Image person = Draw(s, g);
    int spill = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            vec2 uv{(float(x) + 0.5f) / kW, (float(y) + 0.5f) / kH};
            float d = cpuref::length(vec2((uv.x - 0.45f) * 1.5f, (uv.y - 0.5f) * 1.1f));
            if (d > 0.42f + 6.0f / kH && person.texel(x, y).w > 0.0f) ++spill;
        }
    EXPECT_EQ(spill, 0);
    s.scope = 0.0f;
    Image full = Draw(s, g);
    EXPECT_GT(outsideLit(full), 200);
    EXPECT_GT(outsideLit(full), 10 * std::max(outsideLit(person), 1));
}

}  // namespace

// The look is a layer that hosts composite over other footage. Each look of
// the table is drawn and laid over black and over 50 % grey; the CPU
// reference tells which lights each pixel holds.
//  - Over black the picture is the one the look has always drawn: the
//    premultiplied colour is the light weighted by its coverage twice.
//  - A pixel with only rays or sparkles is never darker than the grey.
//  - A pixel on a lone dot lies between the grey and that dot's own colour,
//    channel by channel: no dark ring around the dots.
//  - Where a dot lights a pixel in full, alpha is 1.
//  - The output stays valid premultiplied alpha.
TEST_F(GlintcastLook, OverGreyLightBrightensAndDotsHaveNoDarkRing) {
    struct Case {
        const char* what;
        GlintParams g;
        bool rays, dots;  // the look draws pixels of only rays or sparkles; of a lone dot
    };
    auto with = [](auto set) {
        GlintParams g;
        set(g);
        return g;
    };
    const Case cases[] = {
        {"defaults", GlintParams{}, true, true},
        {"Rays 1, no dots", with([](GlintParams& g) {
             g.Rays = 1.0f;
             g.Density = 0.0f;
         }),
         true, false},
        {"Density 1, no rays", with([](GlintParams& g) {
             g.Density = 1.0f;
             g.Rays = 0.0f;
         }),
         false, true},
        {"Scatter 1", with([](GlintParams& g) { g.Scatter = 1.0f; }), true, true},
    };
    constexpr float kGrey = 0.5f, kLevel = 1.0f / 255.0f;
    int fullDots = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int lightOnly = 0, loneDot = 0;
        for (float time : {1.37f, 6.05f, 11.3f}) {
            Scene s;
            s.time = time;
            const Image got = Draw(s, c.g);
            cpuref::Env env;
            env.input = &s.input;
            env.mask = &s.field;
            env.phys = &s.phys;
            env.resolution = {float(kW), float(kH)};
            env.fieldTexel = {1.0f / kFW, 1.0f / kFH};
            env.time = s.time;
            env.Scope = s.scope;
            env.Mask_Source = 0.0f;
            env.Luma_Key = 0.12f;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const vec2 frag{float(x) + 0.5f, float(y) + 0.5f};
                    const vec2 uv = frag / env.resolution;
                    const glintref::Lights l = glintref::GlintcastLights(env, c.g, frag, uv);
                    const vec4 p = got.texel(x, y);
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w));
                    ASSERT_LE(std::max(p.x, std::max(p.y, p.z)), p.w + 1e-6f) << x << ", " << y;
                    ASSERT_LE(p.w, 1.0f);

                    // Over black: the colour of the stage that took the
                    // coverage once in alpha (the GPU follows the reference,
                    // see MatchesTheCpuReferencePixelByPixel).
                    const vec4 now = glintref::finish(env, c.g, l.col, l.aa, uv);
                    const vec4 before = glintref::finishCoverageOnce(env, c.g, l.col, l.aa, uv);
                    ASSERT_LE(MaxDiff(vec4(now.x, now.y, now.z, 0.0f), vec4(before.x, before.y, before.z, 0.0f)),
                              0.5f * kLevel)
                        << x << ", " << y;

                    const vec3 overGrey = vec3(p.x, p.y, p.z) + vec3(kGrey * (1.0f - p.w));
                    const bool dot0 = l.dt[0] > 1e-3f, dot1 = l.dt[1] > 1e-3f;
                    const bool light = l.rays > 1e-3f || l.sparkle > 0.0f;
                    if (!dot0 && !dot1 && light && p.w > 0.0f) {
                        ++lightOnly;
                        EXPECT_GE(cpuref::luma(overGrey), kGrey - kLevel)
                            << "rays or sparkles darken the grey at " << x << ", " << y << " (alpha " << p.w << ")";
                    }
                    if (dot0 != dot1 && !light && p.w > 0.0f) {
                        ++loneDot;
                        // The dot's colour where it is lit in full. A bright
                        // dot's colour x 1.3 may pass 1 in a channel: its core
                        // then clips towards white while its rim keeps the
                        // colour's own hue (scaled down to fit), as it always
                        // has over black; a rim pixel lies between the grey
                        // and either of the two.
                        const vec3 dc = l.dotColour[dot0 ? 0 : 1];
                        const vec3 core = cpuref::clamp(dc, 0.0f, 1.0f);
                        const vec3 rim = dc * (1.0f / std::max(1.0f, std::max(dc.x, std::max(dc.y, dc.z))));
                        const float g3[3] = {overGrey.x, overGrey.y, overGrey.z};
                        const float c3[3] = {core.x, core.y, core.z};
                        const float r3[3] = {rim.x, rim.y, rim.z};
                        for (int k = 0; k < 3; ++k) {
                            EXPECT_GE(g3[k], std::min(kGrey, std::min(c3[k], r3[k])) - kLevel)
                                << "dark ring at " << x << ", " << y << ", channel " << k << " (alpha " << p.w << ")";
                            EXPECT_LE(g3[k], std::max(kGrey, std::max(c3[k], r3[k])) + kLevel)
                                << "bright ring at " << x << ", " << y << ", channel " << k;
                        }
                    }
                    // A dot that lights a pixel in full keeps it opaque.
                    if (std::max(l.dt[0], l.dt[1]) >= 0.999f) {
                        ++fullDots;
                        EXPECT_GE(p.w, 0.995f) << x << ", " << y;
                    }
                }
        }
        // Each look draws the pixels it is checked on.
        if (c.rays) {
            EXPECT_GT(lightOnly, 200);
        }
        if (c.dots) {
            EXPECT_GT(loneDot, 100);
        }
    }
    EXPECT_GT(fullDots, 0) << "no dot lit a pixel in full: the opacity check saw nothing";
}

// "Mix" crossfades the premultiplied input and the premultiplied effect
// linearly: at any Mix the output is the same blend of its ends.
TEST_F(GlintcastLook, MixIsALinearCrossfadeOfPremultipliedColour) {
    Scene s;
    GlintParams g;
    g.Scatter = 1.0f;
    g.Mix = 0.0f;
    const Image in = Draw(s, g);
    g.Mix = 1.0f;
    const Image fx = Draw(s, g);
    ASSERT_GT(CountDiffering(in, fx, 0.05f), 500);
    for (float m : {0.3f, 0.75f}) {
        g.Mix = m;
        const Image got = Draw(s, g);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const vec4 want = in.texel(x, y) * (1.0f - m) + fx.texel(x, y) * m;
                ASSERT_LE(MaxDiff(got.texel(x, y), want), 1e-4f) << "Mix " << m << " at " << x << ", " << y;
            }
    }
}
