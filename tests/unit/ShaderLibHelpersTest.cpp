// The library's coordinate, colour, compositing, mask, cell and relief
// helpers on the GPU, against hand-worked values and the CPU versions.
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using cpuref::Image;
using cpuref::vec2;
using cpuref::vec3;
using cpuref::vec4;

namespace {

// Gives each test a fresh GL context and a way to run a shader snippet over a list of points.
// Tests pass points to Eval, get one vec4 back per point in the same order, and check the count
// before they index the result.
class ShaderLibHelpers : public ::testing::Test {
protected:
    testsupport::GLTestContext gl;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no GL call is made without
    // a working context.
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }

    // Runs `body` over one pixel per input point and returns the results.
    std::vector<vec4> Eval(const std::string& body, const std::vector<vec4>& points,
                           std::vector<gpuref::Binding> textures = {},
                           const std::function<void(GLuint)>& uniforms = nullptr) {
        // The points form a single row, one texel each, so pixel i of the output belongs to point
        // i.
        Image in = gpuref::PointsImage(points, int(points.size()));
        std::string log;
        Image out = gpuref::EvalPoints(body, in, &log, std::move(textures), uniforms);
        // Not an ASSERT, because those return without a value and cannot be used in a function
        // that returns one. After a failure the loop still follows the real output width, and the
        // size check in the caller stops the test.
        EXPECT_EQ(out.w, int(points.size())) << log;
        std::vector<vec4> r;
        for (int i = 0; i < out.w; ++i) r.push_back(out.texel(i, 0));
        return r;
    }
};

// Components are checked one by one so that a failure names the channel. A tolerance of 0 demands
// exact equality.
void ExpectVec(vec4 got, vec4 want, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what << " (x)";
    EXPECT_NEAR(got.y, want.y, tol) << what << " (y)";
    EXPECT_NEAR(got.z, want.z, tol) << what << " (z)";
    EXPECT_NEAR(got.w, want.w, tol) << what << " (w)";
}

// Largest difference over the four components, for a test that counts mismatching pixels instead
// of failing at the first one.
float MaxAbs(vec4 a, vec4 b) {
    return std::max(std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)),
                    std::max(std::fabs(a.z - b.z), std::fabs(a.w - b.w)));
}

// With the same value in all texels, a sample gives v wherever it is taken inside the image.
Image Constant4(int w, int h, vec4 v) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, v);
    return img;
}

// texelFetch reads the texel of the current pixel without filtering, so the snippet sees the point
// exactly as it was given, including NaN and infinity.
constexpr const char* kPointHead = R"(
uniform sampler2D testPts;
vec4 P0() { return texelFetch(testPts, ivec2(gl_FragCoord.xy), 0); }
)";

// Runs one table through both the GPU function and its CPU version, so that the CPU code can serve
// as a reference elsewhere.
TEST_F(ShaderLibHelpers, SafePMRejectsNonFiniteAndKeepsColourUnderAlpha) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        vec4 in, want;
    };
    // A NaN or infinity in any channel clears the whole pixel. Otherwise alpha is clamped to 0..1
    // first and the colour then to 0..alpha: with alpha 0.5 a red of 0.8 becomes 0.5, and with
    // alpha 1.5 a red of 2 becomes 1. The value 1e30 is finite, so it is clamped to its alpha of
    // 0.25 and not rejected.
    const std::vector<Case> cases = {
        {{nan, 0.2f, 0.2f, 0.5f}, {0, 0, 0, 0}},
        {{0.2f, 0.2f, 0.2f, nan}, {0, 0, 0, 0}},
        {{inf, 0.0f, 0.0f, 1.0f}, {0, 0, 0, 0}},
        {{0.1f, 0.1f, -inf, 0.5f}, {0, 0, 0, 0}},
        {{0.8f, 0.2f, 0.2f, 0.5f}, {0.5f, 0.2f, 0.2f, 0.5f}},
        {{2.0f, -1.0f, 0.5f, 1.5f}, {1.0f, 0.0f, 0.5f, 1.0f}},
        {{0.3f, 0.3f, 0.3f, -0.2f}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{1e30f, 0.0f, 0.0f, 0.25f}, {0.25f, 0.0f, 0.0f, 0.25f}},
    };
    std::vector<vec4> pts;
    for (const Case& c : cases) pts.push_back(c.in);
    std::vector<vec4> got = Eval(std::string(kPointHead) + "void main() { fragColor = safePM(P0()); }\n", pts);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        ExpectVec(got[i], cases[i].want, 1e-6f, "safePM case " + std::to_string(i));
        ExpectVec(cpuref::safePM(cases[i].in), cases[i].want, 1e-6f, "CPU safePM case " + std::to_string(i));
    }
}

TEST_F(ShaderLibHelpers, OutPMClampsColourAndCoverage) {
    // xyz colour, w coverage.
    const std::vector<vec4> pts = {{2.0f, 0.5f, -1.0f, 1.5f}, {0.5f, 0.25f, 1.0f, 0.5f}, {0.5f, 0.5f, 0.5f, -1.0f}};
    // Colour and coverage are clamped to 0..1 before they are multiplied. In the first case (2,
    // 0.5, -1) becomes (1, 0.5, 0) with coverage 1; in the second 0.5 * 0.5 gives 0.25.
    const std::vector<vec4> want = {{1.0f, 0.5f, 0.0f, 1.0f}, {0.25f, 0.125f, 0.5f, 0.5f}, {0, 0, 0, 0}};
    std::vector<vec4> got =
        Eval(std::string(kPointHead) + "void main() { vec4 q = P0(); fragColor = outPM(q.xyz, q.w); }\n", pts);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ExpectVec(got[i], want[i], 1e-6f, "outPM case " + std::to_string(i));
}

TEST_F(ShaderLibHelpers, OverAndHudOverComposite) {
    // over(top, under) for a half-covered top; hudOver onto transparent,
    // under an empty overlay, and onto a half-covered straight colour.
    const std::vector<vec4> pts = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
    // The x of the point selects the case. hudOver changes col and alpha in place, so both are set
    // up before the call and written out after it.
    std::vector<vec4> got = Eval(std::string(kPointHead) + R"(
void main() {
    int c = int(P0().x);
    vec3 col = vec3(0.2, 0.4, 0.6);
    float alpha = 0.0;
    if (c == 0) { fragColor = over(vec4(0.25, 0.0, 0.0, 0.5), vec4(0.0, 0.5, 0.0, 1.0)); return; }
    if (c == 1) { hudOver(col, alpha, vec4(0.3, 0.15, 0.0, 0.6)); }
    if (c == 2) { alpha = 0.7; hudOver(col, alpha, vec4(0.0)); }
    if (c == 3) { col = vec3(1.0, 0.0, 0.0); alpha = 0.5; hudOver(col, alpha, vec4(0.0, 0.5, 0.0, 0.5)); }
    fragColor = vec4(col, alpha);
}
)",
                                 pts);
    ASSERT_EQ(got.size(), 4u);
    // The top is premultiplied and the lower layer is scaled by 1 - 0.5: green is 0.5 * 0.5 = 0.25
    // and alpha is 0.5 + 1 * 0.5 = 1.
    ExpectVec(got[0], {0.25f, 0.25f, 0.0f, 1.0f}, 1e-6f, "over");
    // Over a transparent pixel the overlay's own straight colour shows.
    ExpectVec(got[1], {0.5f, 0.25f, 0.0f, 0.6f}, 1e-6f, "hudOver onto transparent");
    // An overlay with no coverage must hand back both the colour and the alpha of 0.7 unchanged.
    ExpectVec(got[2], {0.2f, 0.4f, 0.6f, 0.7f}, 1e-6f, "hudOver of an empty overlay");
    // na = 0.75; col = ((0, .5, 0) + (1, 0, 0) * 0.5 * 0.5) / 0.75.
    ExpectVec(got[3], {0.25f / 0.75f, 0.5f / 0.75f, 0.0f, 0.75f}, 1e-6f, "hudOver onto half cover");
}

// The four colours sit at 0, 1/3, 2/3 and 1, and positions outside that range take the nearest end
// colour.
TEST_F(ShaderLibHelpers, Grad4StopsAndHexColours) {
    // x = t for grad4 (a red, b green, c blue, d white); hex in the last two.
    const std::vector<float> ts = {-1.0f, 0.0f, 0.25f, 1.0f / 3.0f, 0.5f, 5.0f / 6.0f, 1.0f, 2.0f};
    std::vector<vec4> pts;
    for (float t : ts) pts.push_back({t, 0, 0, 0});
    // The alpha channel is free, so the first three pixels use it to carry the hex results.
    std::vector<vec4> got = Eval(std::string(kPointHead) + R"(
void main() {
    fragColor = vec4(grad4(P0().x, vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(1.0)), 0.0);
    if (int(gl_FragCoord.x) == 0) fragColor.w = hex(0xFF8000).g;
    if (int(gl_FragCoord.x) == 1) fragColor.w = hex(0x123456).b;
    if (int(gl_FragCoord.x) == 2) fragColor.w = hex(0xFF8000).r + hex(0x123456).r;
}
)",
                                 pts);
    ASSERT_EQ(got.size(), ts.size());
    // With stops a third apart, t = 0.25 is three quarters of the way from a to b, 0.5 is halfway
    // from b to c, and 5/6 is halfway from c to d.
    const vec3 a{1, 0, 0}, b{0, 1, 0}, c{0, 0, 1}, d{1, 1, 1};
    const vec3 want[] = {a, a, cpuref::mix(a, b, 0.75f), b, cpuref::mix(b, c, 0.5f), cpuref::mix(c, d, 0.5f), d, d};
    for (size_t i = 0; i < ts.size(); ++i)
        ExpectVec({got[i].x, got[i].y, got[i].z, 0.0f}, vec4(want[i], 0.0f), 1e-5f, "grad4 at " + std::to_string(ts[i]));
    // The bytes 0x80, 0x56 and 0x12 are 128, 86 and 18, and 0xFF gives 1. The third check adds the
    // red channels of two colours, hence the sum.
    EXPECT_NEAR(got[0].w, 128.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(got[1].w, 86.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(got[2].w, 1.0f + 18.0f / 255.0f, 1e-6f);
}

TEST_F(ShaderLibHelpers, AspectHelpersStayFiniteAtZeroHeight) {
    struct Case {
        float w, h, aspect, px;
    };
    // A height below 1 counts as 1: 640 by 0 gives an aspect of 640 and a pixel size of 1, and so
    // does the fractional height 0.5 with a width of 50.
    const Case cases[] = {{640, 360, 640.0f / 360.0f, 1.0f / 360.0f}, {640, 0, 640, 1}, {0, 0, 0, 1}, {50, 0.5f, 50, 1}};
    for (const Case& c : cases) {
        // The last component takes x = 0.8 to picture coordinates and multiplies by the aspect
        // again, so it should return to 0.8.
        std::vector<vec4> got = Eval(std::string(kPointHead) + R"(
void main() {
    vec2 P = toP(vec2(0.5, 0.25));
    fragColor = vec4(ASPECT(), PX(), P.x, toUV(vec2(0.8, 0.4)).x * ASPECT());
}
)",
                                     {{0, 0, 0, 0}}, {},
                                     [&](GLuint p) { gpuref::U2(p, "resolution", c.w, c.h); });
        ASSERT_EQ(got.size(), 1u);
        const std::string what = "resolution " + std::to_string(c.w) + " x " + std::to_string(c.h);
        EXPECT_TRUE(std::isfinite(got[0].x) && std::isfinite(got[0].y)) << what;
        EXPECT_NEAR(got[0].x, c.aspect, 1e-5f) << what;
        EXPECT_NEAR(got[0].y, c.px, 1e-7f) << what;
        EXPECT_NEAR(got[0].z, 0.5f * c.aspect, 1e-5f) << what;
        // A width of 0 makes the aspect 0, and the way back through toUV then has no defined
        // result to compare.
        if (c.aspect > 0) {
            EXPECT_NEAR(got[0].w, 0.8f, 1e-5f) << what;
        }
    }
}

// With y pointing up, a quarter turn takes (1, 0) to (0, 1), and an eighth turn takes (0, 2) to
// (-sqrt 2, sqrt 2). Swapped signs in the matrix would flip both results.
TEST_F(ShaderLibHelpers, Rot2TurnsCounterClockwise) {
    std::vector<vec4> got = Eval(std::string(kPointHead) +
                                     "void main() { fragColor = vec4(rot2(PI * 0.5) * vec2(1.0, 0.0), "
                                     "rot2(TAU / 8.0) * vec2(0.0, 2.0)); }\n",
                                 {{0, 0, 0, 0}});
    ASSERT_EQ(got.size(), 1u);
    const float s = std::sqrt(2.0f);
    ExpectVec(got[0], {0.0f, 1.0f, -s, s}, 1e-5f, "rot2");
}

// Input texels, premultiplied: transparent, bright grey, dark grey below
// the key, half-covered grey whose straight luma sits on the key.
Image MaskInput() {
    Image img(4, 1);
    img.set(0, 0, {0, 0, 0, 0});
    img.set(1, 0, {0.5f, 0.5f, 0.5f, 1.0f});
    img.set(2, 0, {0.05f, 0.05f, 0.05f, 1.0f});
    img.set(3, 0, {0.06f, 0.06f, 0.06f, 0.5f});
    return img;
}

// Checks maskAt on the GPU and in the CPU version for the same four texels under several Scope and
// Mask_Source settings.
TEST_F(ShaderLibHelpers, MaskAtHonoursScopeSourceAndKey) {
    Image input = MaskInput();
    GLuint tex = gpuref::MakeTexture(input);
    std::vector<vec4> pts;
    // The points are texel centres, x = 0.125, 0.375, 0.625 and 0.875, so filtering mixes no
    // neighbours into a result.
    for (int i = 0; i < 4; ++i) pts.push_back({(float(i) + 0.5f) / 4.0f, 0.5f, 0, 0});
    struct Case {
        float scope, source;
        vec4 want;  // one value per input texel
    };
    // Texel 2 tells the two sources apart: it is opaque but dark, so alpha gives 1 and the luma
    // key 0. Texel 3 gives 0.5 either way, once as its alpha and once as the middle of the key
    // ramp; multiplying the two would give 0.25.
    const Case cases[] = {
        {0.0f, 0.0f, {1, 1, 1, 1}},        // "Full Frame": everything, even transparent
        {0.49f, 1.0f, {1, 1, 1, 1}},       // below 0.5 is still "Full Frame"
        {1.0f, 0.0f, {0, 1, 1, 0.5f}},     // alpha
        {1.0f, 1.0f, {0, 1, 0, 0.5f}},     // luma key at 0.12 (straight luma 0.12 sits mid-ramp)
        {1.0f, 0.6f, {0, 1, 0, 0.5f}},     // option index rounds to 1
        {1.0f, 2.0f, {0, 1, 1, 0.5f}},     // any other option reads alpha
    };
    for (const Case& c : cases) {
        std::vector<vec4> got =
            Eval(std::string(kPointHead) + "void main() { fragColor = vec4(maskAt(P0().xy)); }\n", pts,
                 {{"inputTexture", 0, tex}}, [&](GLuint p) {
                     gpuref::U1(p, "Scope", c.scope);
                     gpuref::U1(p, "Mask_Source", c.source);
                     gpuref::U1(p, "Luma_Key", 0.12f);
                 });
        ASSERT_EQ(got.size(), 4u);
        const float want[4] = {c.want.x, c.want.y, c.want.z, c.want.w};
        // The CPU environment needs the same settings as the uniforms above. It holds a pointer to
        // the input image, which therefore has to outlive it.
        cpuref::Env env;
        env.input = &input;
        env.Scope = c.scope;
        env.Mask_Source = c.source;
        env.Luma_Key = 0.12f;
        for (int i = 0; i < 4; ++i) {
            const std::string what = "Scope " + std::to_string(c.scope) + " Mask_Source " +
                                     std::to_string(c.source) + " texel " + std::to_string(i);
            EXPECT_NEAR(got[size_t(i)].x, want[i], 1e-4f) << what;
            EXPECT_NEAR(env.maskAt({pts[size_t(i)].x, pts[size_t(i)].y}), want[i], 1e-4f) << "CPU " << what;
        }
    }
    glDeleteTextures(1, &tex);
}

TEST_F(ShaderLibHelpers, SrcPMScalesByMaxUVAndClampsToThePicture) {
    // An 8 x 2 texture whose visible picture is its left half: texels 0..3.
    Image input(8, 2);
    // Red grows by 1/8 per column, so a result tells which column was read. Both rows are equal,
    // which makes the vertical position irrelevant.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) input.set(x, y, {float(x) / 8.0f, 0.0f, 0.0f, 1.0f});
    GLuint tex = gpuref::MakeTexture(input);
    // maxUV halves x before the lookup: 0.125 becomes 0.0625, the centre of texel 0, and 0.875
    // becomes 0.4375, the centre of texel 3. The other two points lie outside the picture on
    // either side.
    const std::vector<vec4> pts = {{0.125f, 0.5f, 0, 0}, {0.875f, 0.5f, 0, 0}, {3.0f, 0.5f, 0, 0}, {-2.0f, 0.5f, 0, 0}};
    // The input is opaque, so the premultiplied and the straight red must be the same.
    std::vector<vec4> got = Eval(std::string(kPointHead) + "void main() { fragColor = vec4(srcPM(P0().xy).r, "
                                                           "srcRGB(P0().xy).r, 0.0, 0.0); }\n",
                                 pts, {{"inputTexture", 0, tex}},
                                 [](GLuint p) { gpuref::U2(p, "maxUV", 0.5f, 1.0f); });
    ASSERT_EQ(got.size(), 4u);
    // Texel centres 0 and 3; a point past the picture clamps to its edge at
    // maxUV (halfway between texels 3 and 4 in the bilinear texture), one
    // before it to the texture's left edge (texel 0).
    const float want[4] = {0.0f, 3.0f / 8.0f, 3.5f / 8.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[size_t(i)].x, want[i], 1e-5f) << "point " << i;
        EXPECT_NEAR(got[size_t(i)].y, want[i], 1e-5f) << "point " << i;
    }
    glDeleteTextures(1, &tex);
}

// Texel (x, y) of a cell texture holds (x, y, tag, 1).
Image CellTexture(int w, int h, float tag) {
    // Storing the index as the value lets a result name the cell it came from, and the tag tells
    // two such textures apart.
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, {float(x), float(y), tag, 1.0f});
    return img;
}

TEST_F(ShaderLibHelpers, StateCellAndPreCellFetchWholeTexelsInsideTheTexture) {
    Image state = CellTexture(4, 3, 1.0f), pre = CellTexture(5, 2, 2.0f);
    GLuint st = gpuref::MakeTexture(state), pt = gpuref::MakeTexture(pre);
    // Covers both corners, a point just short of the right edge, points outside the picture, and
    // points inside a cell but off its centre.
    const std::vector<vec4> pts = {{1.0f, 1.0f, 0, 0}, {0.0f, 0.0f, 0, 0}, {0.999f, 0.5f, 0, 0},
                                   {-1.0f, 2.0f, 0, 0}, {0.25f, 0.34f, 0, 0}, {0.5f, 0.99f, 0, 0}};
    // The tags are checked in the shader. Reading the wrong texture turns the whole result into
    // -1, a value that no cell index can have.
    std::vector<vec4> got = Eval(std::string(kPointHead) + R"(
void main() {
    vec4 s = stateCell(P0().xy);
    vec4 q = preCell(P0().xy);
    fragColor = vec4(s.xy, q.xy);
    if (s.z != 1.0 || q.z != 2.0) fragColor = vec4(-1.0);
}
)",
                                 pts, {{"stateTex", 8, st}, {"preTex", 4, pt}});
    ASSERT_EQ(got.size(), pts.size());
    // Cell indices: state 4 x 3, pre 5 x 2.
    const vec4 want[] = {{3, 2, 4, 1}, {0, 0, 0, 0}, {3, 1, 4, 1}, {0, 2, 0, 1}, {1, 1, 1, 0}, {2, 2, 2, 1}};
    // A cell index is the coordinate times the size, rounded down and held inside the texture. In
    // the 4 by 3 state texture (1, 1) would be cell (4, 3) and becomes (3, 2); (0.25, 0.34) gives
    // 1 and 1.02, so cell (1, 1). Whole texels are fetched without blending, hence the tolerance
    // of 0.
    for (size_t i = 0; i < pts.size(); ++i)
        ExpectVec(got[i], want[i], 0.0f, "cells at point " + std::to_string(i));
    glDeleteTextures(1, &st);
    glDeleteTextures(1, &pt);
}

TEST_F(ShaderLibHelpers, EchoAtReadsTheFourthForAnyOtherIndex) {
    GLuint t[4];
    for (int i = 0; i < 4; ++i) {
        Image one(1, 1);
        // A texture of one texel gives the same value at any position, so the red level alone
        // identifies the echo: 0.1 for the first up to 0.4 for the fourth.
        one.set(0, 0, {float(i + 1) * 0.1f, 0, 0, 1});
        t[i] = gpuref::MakeTexture(one);
    }
    // 7 and -1 lie outside the valid range on both sides, and both are expected to read the fourth
    // texture.
    const std::vector<int> idx = {0, 1, 2, 3, 7, -1};
    std::vector<vec4> pts;
    for (int i : idx) pts.push_back({float(i), 0, 0, 0});
    std::vector<vec4> got = Eval(std::string(kPointHead) +
                                     "void main() { fragColor = echoAt(int(P0().x), vec2(0.5)); }\n",
                                 pts,
                                 {{"echoTex0", 9, t[0]}, {"echoTex1", 10, t[1]}, {"echoTex2", 11, t[2]},
                                  {"echoTex3", 12, t[3]}});
    ASSERT_EQ(got.size(), idx.size());
    const float want[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f};
    for (size_t i = 0; i < idx.size(); ++i) EXPECT_NEAR(got[i].x, want[i], 1e-6f) << "index " << idx[i];
    glDeleteTextures(4, t);
}

// A field texture of the given size from a function of the texel centre.
template <class F>
Image FieldImage(int w, int h, F f) {
    // The function receives the texel centre in 0..1, (x + 0.5) / w, so a sample taken at a centre
    // returns its value without blending. At a width of 32 the first centre is 0.015625.
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set(x, y, f(vec2((float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h))));
    return img;
}

TEST_F(ShaderLibHelpers, FieldGradientOfARampPointsUpTheRamp) {
    // r rises along y, b along x, both at slope 1 per picture: the bilinear
    // field reproduces the ramp between texel centres.
    const int W = 32, H = 24;
    Image field = FieldImage(W, H, [](vec2 p) { return vec4(p.y, 0.0f, p.x, 0.0f); });
    GLuint ft = gpuref::MakeTexture(field);
    const std::vector<vec4> pts = {{0.5f, 0.5f, 0, 0}, {0.3f, 0.7f, 0, 0}, {0.62f, 0.41f, 0, 0}};
    // The second argument of fieldGrad picks the channel. Channel 2 rises along x and gives (1,
    // 0), channel 0 rises along y and gives (0, 1), which together make (1, 0, 0, 1).
    std::vector<vec4> got = Eval(std::string(kPointHead) +
                                     "void main() { fragColor = vec4(fieldGrad(P0().xy, 2), fieldGrad(P0().xy, 0)); }\n",
                                 pts, {{"maskField", 1, ft}},
                                 [&](GLuint p) { gpuref::U2(p, "fieldTexel", 1.0f / W, 1.0f / H); });
    ASSERT_EQ(got.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) ExpectVec(got[i], {1, 0, 0, 1}, 1e-3f, "gradient " + std::to_string(i));
    glDeleteTextures(1, &ft);
}

TEST_F(ShaderLibHelpers, PhysicsHelpersScaleToAspectSpace) {
    // The four texels are equal, so where the helpers sample has no influence and the test is
    // about their scaling.
    Image phys(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) phys.set(x, y, {0.1f, 0.2f, 0.03f, -0.04f});
    GLuint t = gpuref::MakeTexture(phys);
    std::vector<vec4> got = Eval(std::string(kPointHead) +
                                     "void main() { fragColor = vec4(bodyVelP(vec2(0.3)), inertiaP(vec2(0.7, 2.0))); }\n",
                                 {{0, 0, 0, 0}}, {{"physField", 5, t}}, [](GLuint p) {
                                     gpuref::U2(p, "resolution", 200.0f, 100.0f);
                                     gpuref::U1(p, "Inertia", 0.5f);
                                 });
    ASSERT_EQ(got.size(), 1u);
    // A resolution of 200 by 100 has aspect 2, which scales the x components alone. The body
    // velocity is (0.1 * 1.6 * 2, 0.2 * 1.6) = (0.32, 0.32). The inertia has no factor 1.6 but is
    // scaled by the Inertia setting: (0.03 * 2 * 0.5, -0.04 * 0.5) = (0.03, -0.02).
    ExpectVec(got[0], {0.1f * 1.6f * 2.0f, 0.2f * 1.6f, 0.03f * 2.0f * 0.5f, -0.04f * 0.5f}, 1e-6f, "physics");
    glDeleteTextures(1, &t);
}

// ---------------------------------------------------------------------------
// vol3D

constexpr int kFW = 48, kFH = 27;

// A soft round figure: mask, two blurs and a luma ripple, all smooth.
Image BlobField() {
    return FieldImage(kFW, kFH, [](vec2 p) {
        // Distance from the centre with x stretched by 1.6. The mask r is 1 up to 0.25 and reaches
        // 0 near 0.417, g falls more slowly and ends at 0.5, and b fades from the centre out to
        // about 0.556.
        float d = cpuref::length(vec2((p.x - 0.5f) * 1.6f, p.y - 0.5f));
        float r = cpuref::clampf(1.0f - (d - 0.25f) * 6.0f, 0.0f, 1.0f);
        float g = cpuref::clampf(1.0f - (d - 0.25f) * 4.0f, 0.0f, 1.0f);
        float b = cpuref::clampf(1.0f - d * 1.8f, 0.0f, 1.0f);
        float a = 0.4f + 0.3f * std::sin(p.x * 9.0f) * std::cos(p.y * 7.0f);
        return vec4(r, g, b, a);
    });
}

// The w of the point chooses between vol3D and vol3DPM. The colour given to vol3DPM is the one
// given to vol3D multiplied by its alpha of 0.5, so the two results can be compared directly.
constexpr const char* kVolBody = R"(
uniform float amt;
void main() {
    vec4 q = P0();
    if (q.w < 0.5) fragColor = vec4(vol3D(vec3(0.6, 0.3, 0.1), q.xy, amt), 0.0);
    else fragColor = vol3DPM(vec4(0.3, 0.15, 0.05, 0.5), q.xy, amt);
}
)";

// 81 points from 0.1 to 0.9 in both directions, which covers the figure and the background around
// it. pmFlag goes into w, where the shader reads it to choose the function.
std::vector<vec4> GridPoints(float pmFlag) {
    std::vector<vec4> pts;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 9; ++i) pts.push_back({0.1f + 0.1f * float(i), 0.1f + 0.1f * float(j), 0.0f, pmFlag});
    return pts;
}

// The field holds a real figure here, so an unchanged colour comes from the amount and not from a
// flat field.
TEST_F(ShaderLibHelpers, Vol3DLeavesColourAloneAtOrBelowTheThreshold) {
    Image field = BlobField();
    GLuint ft = gpuref::MakeTexture(field);
    // 0.001 is itself still off, and a negative amount counts as off too. The comparison is exact,
    // as the colour should come back untouched.
    for (float amt : {0.001f, 0.0f, -1.0f}) {
        std::vector<vec4> got = Eval(std::string(kPointHead) + kVolBody, GridPoints(0.0f), {{"maskField", 1, ft}},
                                     [&](GLuint p) {
                                         gpuref::U1(p, "amt", amt);
                                         gpuref::U2(p, "fieldTexel", 1.0f / kFW, 1.0f / kFH);
                                     });
        for (const vec4& g : got) ExpectVec(g, {0.6f, 0.3f, 0.1f, 0.0f}, 0.0f, "amt " + std::to_string(amt));
    }
    glDeleteTextures(1, &ft);
}

TEST_F(ShaderLibHelpers, Vol3DOverAConstantFullFrameFieldIsNeutral) {
    // A mask that is 1 everywhere, with constant blurs and luma, has no slope and no edge, so
    // there is no relief to shade even at full strength.
    Image field = FieldImage(kFW, kFH, [](vec2) { return vec4(1.0f, 1.0f, 1.0f, 0.35f); });
    GLuint ft = gpuref::MakeTexture(field);
    for (float flag : {0.0f, 1.0f}) {
        std::vector<vec4> got = Eval(std::string(kPointHead) + kVolBody, GridPoints(flag), {{"maskField", 1, ft}},
                                     [&](GLuint p) {
                                         gpuref::U1(p, "amt", 1.0f);
                                         gpuref::U2(p, "fieldTexel", 1.0f / kFW, 1.0f / kFH);
                                     });
        // The second colour is the first one times 0.5, with its alpha kept. The amount is 1, so
        // the relief is really worked out, and the tolerance is small but not 0.
        const vec4 want = flag < 0.5f ? vec4(0.6f, 0.3f, 0.1f, 0.0f) : vec4(0.3f, 0.15f, 0.05f, 0.5f);
        for (const vec4& g : got) ExpectVec(g, want, 1e-5f, flag < 0.5f ? "vol3D" : "vol3DPM");
    }
    glDeleteTextures(1, &ft);
}

TEST_F(ShaderLibHelpers, Vol3DOverAFigureMatchesCpu) {
    Image field = BlobField();
    GLuint ft = gpuref::MakeTexture(field);
    // Env plays the part of the uniforms and textures on the CPU side. It points at the local
    // field image, and the shader gets its fieldTexel from here so that both use the same value.
    cpuref::Env env;
    env.mask = &field;
    env.fieldTexel = {1.0f / kFW, 1.0f / kFH};
    for (float amt : {0.5f, 1.0f}) {
        for (float flag : {0.0f, 1.0f}) {
            std::vector<vec4> pts = GridPoints(flag);
            std::vector<vec4> got = Eval(std::string(kPointHead) + kVolBody, pts, {{"maskField", 1, ft}},
                                         [&](GLuint p) {
                                             gpuref::U1(p, "amt", amt);
                                             gpuref::U2(p, "fieldTexel", env.fieldTexel.x, env.fieldTexel.y);
                                         });
            ASSERT_EQ(got.size(), pts.size());
            float moved = 0.0f;
            for (size_t i = 0; i < pts.size(); ++i) {
                vec2 uv{pts[i].x, pts[i].y};
                vec4 want;
                if (flag < 0.5f) {
                    want = vec4(env.vol3D({0.6f, 0.3f, 0.1f}, uv, amt), 0.0f);
                } else {
                    // The reference applies the relief to the straight colour and multiplies by
                    // alpha afterwards. Shading the premultiplied colour directly could give
                    // another result.
                    want = vec4(env.vol3D({0.6f, 0.3f, 0.1f}, uv, amt) * 0.5f, 0.5f);
                }
                ExpectVec(got[i], want, 2e-3f, "vol3D amt " + std::to_string(amt) + " at " + std::to_string(uv.x) +
                                                   ", " + std::to_string(uv.y));
                // Tracks how far the expected red moves from its input, 0.6 for vol3D and 0.3 for
                // the premultiplied form.
                moved = std::max(moved, std::fabs(want.x - (flag < 0.5f ? 0.6f : 0.3f)));
            }
            // The relief really changes the colour over the figure.
            EXPECT_GT(moved, 0.05f);
        }
    }
    glDeleteTextures(1, &ft);
}

}  // namespace

namespace {

TEST_F(ShaderLibHelpers, Make3DPMAndItsRimTubeMatchCpu) {
    Image field = BlobField();
    // A constant velocity makes the motion the same at all points, so differences between pixels
    // come from the field and the input.
    Image phys = Constant4(8, 8, {0.15f, -0.05f, 0.0f, 0.0f});
    // The columns repeat every seven texels and blue rises with the row, so a colour taken from
    // the wrong place in the input is likely to show.
    Image input(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) input.set(x, y, {0.05f * float(x % 7), 0.4f, 0.2f + 0.03f * float(y), 0.9f});
    GLuint ft = gpuref::MakeTexture(field), pt = gpuref::MakeTexture(phys), it = gpuref::MakeTexture(input);
    cpuref::Env env;
    env.mask = &field;
    env.phys = &phys;
    env.input = &input;
    env.fieldTexel = {1.0f / kFW, 1.0f / kFH};
    // The shader gets its resolution, fieldTexel and time from this environment, so a change here
    // reaches both sides.
    env.resolution = {160.0f, 90.0f};
    env.time = 2.5f;

    // Points over the figure, its rim and the background; w picks the
    // colour: an opaque one (its own tint) or a faint one (tinted from the
    // input).
    std::vector<vec4> pts;
    // 144 points from 0.06 to 0.94. The two colours alternate like a chessboard, so both fall on
    // the figure, its rim and the background.
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i)
            pts.push_back({0.06f + 0.08f * float(i), 0.06f + 0.08f * float(j), 0.0f, float((i + j) % 2)});
    struct Case {
        float relief, edge, shadow;
    };
    // The second set lowers the relief while edge and shadow are at full strength, so the three
    // settings are not just scaled together.
    for (const Case& c : {Case{0.9f, 0.6f, 0.7f}, Case{0.3f, 1.0f, 1.0f}}) {
        std::vector<vec4> got = Eval(std::string(kPointHead) + R"(
uniform vec3 knobs;
void main() {
    vec4 q = P0();
    vec4 fx = q.w < 0.5 ? vec4(0.5, 0.3, 0.1, 0.9) : vec4(0.02, 0.01, 0.0, 0.1);
    fragColor = make3DPM(fx, q.xy, knobs.x, knobs.y, knobs.z);
}
)",
                                     pts, {{"maskField", 1, ft}, {"physField", 5, pt}, {"inputTexture", 0, it}},
                                     [&](GLuint p) {
                                         gpuref::U2(p, "resolution", env.resolution.x, env.resolution.y);
                                         gpuref::U2(p, "fieldTexel", env.fieldTexel.x, env.fieldTexel.y);
                                         gpuref::U1(p, "time", env.time);
                                         // The drift is worked out on the CPU and passed in as a
                                         // uniform. It has to be taken at the same time as the
                                         // environment's, or the tube would differ between the two
                                         // sides.
                                         const zyn::RimDrift drift = zyn::RimDriftAt(env.time);
                                         gpuref::U2(p, "fxRimDrift", drift.x, drift.y);
                                         // glUniform3f writes to the program in use, so this
                                         // callback relies on the program being bound when it
                                         // runs.
                                         glUniform3f(glGetUniformLocation(p, "knobs"), c.relief, c.edge, c.shadow);
                                     });
        ASSERT_EQ(got.size(), pts.size());
        int off = 0, onTube = 0, shaded = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            vec2 uv{pts[i].x, pts[i].y};
            // These two colours and the 0.5 limit repeat the ones in the shader text above and
            // must be changed together with them.
            vec4 fx = pts[i].w < 0.5f ? vec4(0.5f, 0.3f, 0.1f, 0.9f) : vec4(0.02f, 0.01f, 0.0f, 0.1f);
            vec4 want = env.make3DPM(fx, uv, c.relief, c.edge, c.shadow);
            // A mismatch is counted and not failed at once, because a few pixels out of the 144
            // are allowed to differ.
            if (MaxAbs(got[i], want) > 2e-3f) ++off;
            // Counts the points where the tube covers more than 0.2, using the CPU version. This
            // shows that the grid reaches the rim and has no part in the comparison.
            if (env.rimTube3(uv, c.edge, vec3(0.3f), vec3(1.0f), vec3(1.0f), 0.9f, 0.35f, 0.55f).w > 0.2f) ++onTube;
            // The result covering more than the effect colour did means that something was added
            // beneath or around it. With the faint colour, alpha has to rise from 0.1 to above
            // 0.15.
            if (want.w > fx.w + 0.05f) ++shaded;
        }
        // The tube's lumpiness is value noise, whose rare wrap points may
        // differ (see the noise tests); everything else agrees.
        EXPECT_LE(off, 3) << "relief " << c.relief;
        // The fixture reaches the tube and the drop shadow.
        EXPECT_GT(onTube, 5);
        // If too few points were reached, the comparison would say little about these parts, so a
        // change to the grid or the figure has to keep both counts above 5.
        EXPECT_GT(shaded, 5);
    }
    glDeleteTextures(1, &ft);
    glDeleteTextures(1, &pt);
    glDeleteTextures(1, &it);
}

}  // namespace
