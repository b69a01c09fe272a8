// The library's hashes and noises on the GPU against single-precision CPU
// versions of the same formulas.
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using cpuref::vec2;
using cpuref::vec3;
using cpuref::vec4;

namespace {

class ShaderLibNoise : public ::testing::Test {
protected:
    testsupport::GLTestContext gl;
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }
};

// Points that exercise integer lattice positions, fractions, negatives and
// large magnitudes (where the hashes' float rounding is coarsest).
std::vector<vec4> HashPoints() {
    std::vector<vec4> pts;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            float x = float(i - 8) * 3.0f + float(j) * 0.37f;
            float y = float(j - 8) * 2.0f - float(i) * 0.11f;
            if (j >= 12) {  // large cell indices as the dot grid produces them
                x = float(i * 97 + j * 13);
                y = -float(j * 151 + i);
            }
            pts.push_back({x, y, 0.0f, 0.0f});
        }
    return pts;
}

constexpr const char* kHashBody = R"(
uniform sampler2D testPts;
uniform int mode;
void main() {
    vec2 p = texelFetch(testPts, ivec2(gl_FragCoord.xy), 0).xy;
    if (mode == 0) fragColor = vec4(hash11(p.x), hash21(p), hash22(p));
    else fragColor = vec4(hash32(p), 0.0);
}
)";

TEST_F(ShaderLibNoise, HashesMatchCpuAndStayInUnitInterval) {
    std::vector<vec4> pts = HashPoints();
    cpuref::Image in = gpuref::PointsImage(pts, 16);
    std::string log;
    cpuref::Image a = gpuref::EvalPoints(kHashBody, in, &log, {}, [](GLuint p) { gpuref::U1i(p, "mode", 0); });
    ASSERT_EQ(a.w, 16) << log;
    cpuref::Image b = gpuref::EvalPoints(kHashBody, in, &log, {}, [](GLuint p) { gpuref::U1i(p, "mode", 1); });
    ASSERT_EQ(b.w, 16) << log;

    // Each hash takes the fraction of a product of magnitude up to about
    // 2e4 (2e3 for hash11), whose last bits differ between the GPU's fused
    // multiply-adds and the CPU: a few units in the last place, up to about
    // 6e-3 after the fraction. A wrong formula differs by about 1/3 on
    // average, so the mean difference is held much tighter than the worst.
    const float tol[7] = {2e-3f, 1e-2f, 1e-2f, 1e-2f, 1e-2f, 1e-2f, 1e-2f};
    double sum = 0.0;
    for (size_t k = 0; k < pts.size(); ++k) {
        vec2 p{pts[k].x, pts[k].y};
        vec4 g = a.texel(int(k % 16), int(k / 16));
        vec4 g3 = b.texel(int(k % 16), int(k / 16));
        float want[7] = {cpuref::hash11(p.x), cpuref::hash21(p), cpuref::hash22(p).x, cpuref::hash22(p).y,
                         cpuref::hash32(p).x, cpuref::hash32(p).y, cpuref::hash32(p).z};
        float got[7] = {g.x, g.y, g.z, g.w, g3.x, g3.y, g3.z};
        for (int c = 0; c < 7; ++c) {
            EXPECT_GE(got[c], 0.0f);
            EXPECT_LT(got[c], 1.0f);
            float d = gpuref::WrapDiff(got[c], want[c]);
            sum += d;
            EXPECT_LE(d, tol[c]) << "function " << c << " at (" << p.x << ", " << p.y << ")";
        }
    }
    EXPECT_LT(sum / double(pts.size() * 7), 5e-4);
}

TEST_F(ShaderLibNoise, ValueNoiseAndFbm2MatchCpu) {
    std::vector<vec4> pts;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) pts.push_back({float(i) * 0.37f - 2.0f, float(j) * 0.29f + 0.5f, 0, 0});
    cpuref::Image in = gpuref::PointsImage(pts, 16);
    std::string log;
    cpuref::Image out = gpuref::EvalPoints(R"(
uniform sampler2D testPts;
void main() {
    vec2 p = texelFetch(testPts, ivec2(gl_FragCoord.xy), 0).xy;
    fragColor = vec4(vnoise(p), fbm2(p), vnoise(floor(p)), hash21(floor(p)));
}
)",
                                           in, &log);
    ASSERT_EQ(out.w, 16) << log;
    // Values agree to the hashes' rounding (see above). A point may differ
    // more only where a corner hash sits on the wrap of fract() (0.999 on
    // one side, 0.0 on the other), and such points are rare.
    float lo = 1.0f, hi = 0.0f;
    int wrapped = 0;
    for (size_t k = 0; k < pts.size(); ++k) {
        vec2 p{pts[k].x, pts[k].y};
        vec4 g = out.texel(int(k % 16), int(k / 16));
        if (std::fabs(g.x - cpuref::vnoise(p)) > 1e-2f) {
            EXPECT_TRUE(cpuref::vnoiseFragile(p)) << "vnoise at " << p.x << ", " << p.y;
            ++wrapped;
        }
        if (std::fabs(g.y - cpuref::fbm2(p)) > 1e-2f) {
            EXPECT_TRUE(cpuref::fbm2Fragile(p)) << "fbm2 at " << p.x << ", " << p.y;
            ++wrapped;
        }
        // At a lattice point value noise is the corner's hash.
        EXPECT_NEAR(g.z, g.w, 1e-6f);
        EXPECT_GE(g.y, 0.0f);
        EXPECT_LT(g.y, 1.0f);
        lo = std::min(lo, g.y);
        hi = std::max(hi, g.y);
    }
    EXPECT_LE(wrapped, int(pts.size()) / 20);
    // The octaves really vary over the grid.
    EXPECT_GT(hi - lo, 0.2f);
}

TEST_F(ShaderLibNoise, SimplexNoiseAndFbm3MatchCpu) {
    std::vector<vec4> pts;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            pts.push_back({float(i) * 0.41f - 3.0f, float(j) * 0.33f - 1.0f, float(i + j) * 0.17f + 0.05f, 0});
    cpuref::Image in = gpuref::PointsImage(pts, 16);
    std::string log;
    cpuref::Image out = gpuref::EvalPoints(R"(
uniform sampler2D testPts;
void main() {
    vec3 p = texelFetch(testPts, ivec2(gl_FragCoord.xy), 0).xyz;
    fragColor = vec4(snoise(p), fbm3(p), snoise(p * 37.0 + 500.0), 0.0);
}
)",
                                           in, &log);
    ASSERT_EQ(out.w, 16) << log;
    float lo = 0.0f, hi = 0.0f;
    for (size_t k = 0; k < pts.size(); ++k) {
        vec3 p{pts[k].x, pts[k].y, pts[k].z};
        vec4 g = out.texel(int(k % 16), int(k / 16));
        EXPECT_NEAR(g.x, cpuref::snoise(p), 2e-3f) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_NEAR(g.y, cpuref::fbm3(p), 2e-3f) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_NEAR(g.z, cpuref::snoise(p * 37.0f + 500.0f), 2e-3f);
        EXPECT_LE(std::fabs(g.x), 1.0f);
        lo = std::min(lo, g.x);
        hi = std::max(hi, g.x);
    }
    // Both signs show up: the noise is centred on zero, not 0..1.
    EXPECT_LT(lo, -0.3f);
    EXPECT_GT(hi, 0.3f);
}

}  // namespace
