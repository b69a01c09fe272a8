// Helpers for the debris tests: a piece as its four state texels, float
// fixture textures, texel read and write, and a fixture that drives
// zyn::DebrisSystem directly at a 160 x 90 render size.
#pragma once

#include "debris/Debris.h"
#include "ffgl/Scoped.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

namespace debrisref {

using Texel = std::array<float, 4>;

// A piece as its four state texels.
struct Piece {
    Texel s0{}, s1{}, s2{}, s3{};
};

// Fixture textures for the inputs of the simulation: float RGBA, filled from a
// function of the texel centre's uv.
class FloatTexture {
public:
    FloatTexture(int w, int h, const std::function<Texel(float, float)>& f) {
        std::vector<float> px(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Texel t = f((x + 0.5f) / w, (y + 0.5f) / h);
                for (int c = 0; c < 4; ++c) px[(static_cast<size_t>(y) * w + x) * 4 + c] = t[c];
            }
        EXPECT_TRUE(zyn::CreateTarget(target_, static_cast<unsigned>(w), static_cast<unsigned>(h), GL_RGBA32F));
        glBindTexture(GL_TEXTURE_2D, target_.texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~FloatTexture() { zyn::ReleaseTarget(target_); }
    GLuint name() const { return target_.texture; }
    const zyn::RenderTarget& target() const { return target_; }

private:
    zyn::RenderTarget target_;
};

inline std::vector<float> ReadTexture(GLuint texture, int w, int h) {
    std::vector<float> px(static_cast<size_t>(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
}

inline void WriteTexel(GLuint texture, int i, const Texel& t) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, i, 0, 1, 1, GL_RGBA, GL_FLOAT, t.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

class DebrisSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        ASSERT_TRUE(quad.Initialise());
        // 160 x 90 render size: aspect 1.7778.
        ASSERT_TRUE(debris.EnsureResources(160, 90, slot));
    }
    void TearDown() override {
        debris.ReleaseSimulationProgram();
        debris.ReleaseRenderProgram();
        debris.ReleaseAtlasProgramAndTextures();
        zyn::ReleaseShared(slot);
        quad.Release();
    }

    void Place(int i, const Piece& p) {
        const int cur = debris.CurrentSet();
        WriteTexel(debris.State(cur, 0).texture, i, p.s0);
        WriteTexel(debris.State(cur, 1).texture, i, p.s1);
        WriteTexel(debris.State(cur, 2).texture, i, p.s2);
        WriteTexel(debris.State(cur, 3).texture, i, p.s3);
    }
    // Draws the composite of `fx` and the current pieces into `out` (RGBA8)
    // and reads it back.
    std::vector<uint8_t> Composite(const zyn::RenderTarget& out, const FloatTexture& fx,
                                   const zyn::DebrisFrame& frame) {
        {
            ffglex::ScopedFBOBinding fbo(out.framebuffer);
            ffglex::ScopedViewport viewport;
            debris.RenderComposite(fx.target(), frame, quad);
        }
        std::vector<uint8_t> px(static_cast<size_t>(out.width) * out.height * 4);
        glBindTexture(GL_TEXTURE_2D, out.texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    }
    // Simulates frame `f` of a 60 fps show, makes its result current and
    // answers the four state textures it wrote.
    std::array<std::vector<float>, 4> Step(const FloatTexture& fx, const zyn::DebrisFrame& frame, int f) {
        debris.StartCountersAt(unsigned(f), float(f) / 60.0f);
        debris.Simulate(fx.target(), frame, quad);
        auto state = ReadNext();
        debris.Flip();
        return state;
    }
    // The four state textures of the set the simulation just wrote.
    std::array<std::vector<float>, 4> ReadNext() {
        std::array<std::vector<float>, 4> out;
        const int next = debris.CurrentSet() ^ 1;
        for (int k = 0; k < 4; ++k) out[k] = ReadTexture(debris.State(next, k).texture, zyn::kDebrisPieces, 1);
        return out;
    }

    testsupport::GLTestContext gl;
    ffglex::FFGLScreenQuad quad;
    zyn::DebrisSystem debris;
    zyn::PoolSlot slot = nullptr;
};

// Where pieces are born over a run of frames of a show that has reached frame
// counter `first`: every slot free, a figure outline everywhere that moves and
// is drawn, so only the simulation's random numbers decide.
struct BirthStats {
    double perFrame = 0;  // births per frame
    double distinct = 0;  // share of births at a point no other birth of the same slot used
    double spreadX = 0;   // standard deviation of the birth points
    double spreadY = 0;
};

inline BirthStats MeasureBirths(zyn::DebrisSystem& debris, const ffglex::FFGLScreenQuad& quad, unsigned first,
                                int frames) {
    FloatTexture fx(64, 32, [](float, float) { return Texel{0.5f, 0.4f, 0.1f, 1.0f}; });
    FloatTexture field(32, 16, [](float, float) { return Texel{0.0f, 0.0f, 0.5f, 0.0f}; });
    FloatTexture motion(32, 16, [](float, float) { return Texel{1.0f, 0.0f, 0.0f, 0.0f}; });
    FloatTexture phys(32, 16, [](float, float) { return Texel{0.5f, 0.0f, 0.0f, 0.0f}; });
    zyn::DebrisFrame frame;
    frame.physTex = phys.name();
    frame.fieldTex = field.name();
    frame.motionTex = motion.name();
    frame.amount = 0.25f;
    frame.materialRow = 1;  // "Solid": a birth chance of 0.15 per free slot
    const int cur = debris.CurrentSet();
    for (int k = 0; k < 4; ++k) {
        const std::vector<float> zero(zyn::kDebrisPieces * 4, 0.0f);
        glBindTexture(GL_TEXTURE_2D, debris.State(cur, k).texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, zyn::kDebrisPieces, 1, GL_RGBA, GL_FLOAT, zero.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    std::set<std::tuple<int, float, float>> points;
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int f = 0; f < frames; ++f) {
        debris.StartCountersAt(first + unsigned(f), 0.0f);
        debris.Simulate(fx.target(), frame, quad);
        const auto s0 = ReadTexture(debris.State(cur ^ 1, 0).texture, zyn::kDebrisPieces, 1);
        const auto s1 = ReadTexture(debris.State(cur ^ 1, 1).texture, zyn::kDebrisPieces, 1);
        for (int i = 0; i < zyn::kDebrisPieces; ++i) {
            if (s1[i * 4] <= 0.0f) continue;
            const float x = s0[i * 4], y = s0[i * 4 + 1];
            points.insert({i, x, y});
            n += 1;
            sx += x;
            sy += y;
            sxx += double(x) * x;
            syy += double(y) * y;
        }
    }
    BirthStats b;
    if (n == 0) return b;
    b.perFrame = n / frames;
    b.distinct = double(points.size()) / n;
    b.spreadX = std::sqrt(std::max(0.0, sxx / n - (sx / n) * (sx / n)));
    b.spreadY = std::sqrt(std::max(0.0, syy / n - (sy / n) * (sy / n)));
    return b;
}

}  // namespace debrisref
