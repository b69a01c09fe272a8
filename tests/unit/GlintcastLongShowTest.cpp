// The assembled Glintcast main shader as a show uses it: "Mix" crossfades the
// premultiplied input and the glints linearly, "Mix" 0 gives the input back
// however far the body's inertia displaces the look, and the look after a
// month of effect clock still sparkles as at minute 1.
#include "effects/glintcast/Quor_Glintcast.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"
#include "tests/unit/GlintcastRef.h"
#include "tests/unit/GlintcastShader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using cpuref::Image;
using cpuref::vec4;
using glintref::GlintParams;

namespace {

Image Constant(int w, int h, vec4 v) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, v);
    return img;
}

// The picture's size with what the draw reads.
struct Scene : glintref::Scene {
    int w = 96, h = 64;
};

class GlintcastLongShow : public glintref::GlintcastShaderTest {
protected:
    Image Draw(const Scene& s, const GlintParams& g) { return glintref::DrawGlintcast(prog, s.w, s.h, s, g); }
};

GlintParams NoGlints() {
    GlintParams g;
    g.Density = 0.0f;
    g.Rays = 0.0f;
    g.Scatter = 0.0f;
    return g;
}

// An opaque input without glints fades linearly with "Mix"; glints over a
// transparent input fade in linearly too.
TEST_F(GlintcastLongShow, MixCrossfadesPremultipliedColourLinearly) {
    Scene opaque;
    opaque.input = Constant(opaque.w, opaque.h, {0.8f, 0.6f, 0.4f, 1.0f});
    opaque.field = Constant(48, 32, {1, 1, 1, 0.5f});
    opaque.phys = Image(4, 4);
    for (float mix : {0.25f, 0.5f, 0.75f}) {
        SCOPED_TRACE(testing::Message() << "Mix " << mix);
        GlintParams g = NoGlints();
        g.Mix = mix;
        const Image got = Draw(opaque, g);
        const vec4 p = got.texel(40, 30);
        EXPECT_NEAR(p.x, 0.8f * (1 - mix), 1e-3f);
        EXPECT_NEAR(p.y, 0.6f * (1 - mix), 1e-3f);
        EXPECT_NEAR(p.z, 0.4f * (1 - mix), 1e-3f);
        EXPECT_NEAR(p.w, 1.0f - mix, 1e-3f);
    }

    // Rays over a transparent input: Mix m gives m times the full glints.
    Scene clear = opaque;
    clear.input = Image(clear.w, clear.h);
    GlintParams full;
    full.Rays = 1.0f;
    full.Scatter = 0.0f;
    full.Density = 0.0f;
    const Image whole = Draw(clear, full);
    int lit = 0;
    for (float mix : {0.25f, 0.5f, 0.75f}) {
        SCOPED_TRACE(testing::Message() << "Mix " << mix);
        GlintParams g = full;
        g.Mix = mix;
        const Image got = Draw(clear, g);
        float worst = 0.0f;
        for (int y = 0; y < clear.h; ++y)
            for (int x = 0; x < clear.w; ++x) {
                const vec4 a = got.texel(x, y), b = whole.texel(x, y);
                if (b.w > 0.05f) ++lit;
                worst = std::max({worst, std::fabs(a.x - mix * b.x), std::fabs(a.w - mix * b.w)});
            }
        EXPECT_LT(worst, 1e-3f);
    }
    EXPECT_GT(lit, 100) << "the rays draw something";
}

// "Mix" 0 gives the input unchanged, whatever the inertia displacement.
TEST_F(GlintcastLongShow, MixZeroGivesTheInputWhileTheBodyMoves) {
    Scene s;
    // A picture with detail everywhere, so any displacement shows.
    s.input = Image(s.w, s.h);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const float a = ((x / 3 + y / 2) % 2) ? 1.0f : 0.5f;
            s.input.set(x, y, {float(x) / s.w * a, float(y) / s.h * a, 0.3f * a, a});
        }
    s.field = Constant(48, 32, {1, 1, 1, 0.5f});
    struct Case {
        float dx, dy, inertia;
    } cases[] = {{0.02f, 0.0f, 1.0f}, {0.0f, -0.03f, 2.0f}, {0.015f, 0.015f, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "displacement " << c.dx << ", " << c.dy << " Inertia " << c.inertia);
        s.phys = Constant(4, 4, {0.0f, 0.0f, c.dx, c.dy});
        s.inertia = c.inertia;
        GlintParams g;
        g.Mix = 0.0f;
        const Image got = Draw(s, g);
        float worst = 0.0f;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const vec4 a = got.texel(x, y), b = s.input.texel(x, y);
                worst = std::max({worst, std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z),
                                  std::fabs(a.w - b.w)});
            }
        EXPECT_LT(worst, 1e-4f);
    }
}

// Sparkles only, over a figure whose wide blur covers the picture: the count
// over ten draws stays that of minute 1 at any clock the look may be handed.
// (Consecutive draws shift one pattern diagonally by a block, so the draws
// are taken 1.3 s apart to sample different parts of it.)
TEST_F(GlintcastLongShow, SparklesKeepTheirVarietyOnALongClock) {
    Scene s;
    s.w = 512;
    s.h = 256;
    s.input = Constant(s.w, s.h, {0.5f, 0.4f, 0.3f, 1.0f});
    s.field = Constant(48, 32, {1, 1, 1, 0.5f});
    s.phys = Image(4, 4);
    GlintParams g;
    g.Density = 0.0f;
    g.Rays = 0.0f;
    g.Scatter = 1.0f;
    auto count = [&](double start) {
        int n = 0;
        for (int k = 0; k < 10; ++k) {
            s.time = float(start + 1.3 * k);
            const Image got = Draw(s, g);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) n += got.texel(x, y).w > 0.5f ? 1 : 0;
        }
        return n;
    };
    const int minute1 = count(60.05);
    // About 0.15 % of the 2 x 2 blocks, four pixels each, ten draws.
    EXPECT_GT(minute1, 0.5 * 0.0015 * (s.w / 2) * (s.h / 2) * 4 * 10);
    for (double t : {3600.05, 86400.05, 604800.05, 2592000.05}) {
        SCOPED_TRACE(testing::Message() << "clock " << t << " s");
        const int n = count(t);
        EXPECT_NEAR(n, minute1, 0.25 * minute1);
    }
}

}  // namespace
