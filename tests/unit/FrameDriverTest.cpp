// The frame driver: render scale and size, output routes with the pooled
// targets, the beat clock, failures, and the GL state the host finds after a
// frame.
#include "framework/FXBase.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

// A clock term's phase: clock x rate reduced to [0, period) in double
// precision, continuous across every multiple of the period and exact at a
// month of seconds, where a float clock has lost a frame's precision.
TEST(ClockPhase, ReducesTheTermIntoItsPeriod) {
    // A period that is not a whole number, for terms that feed a sine or cosine.
    constexpr double kTwoPi = 6.283185307179586;
    struct Case {
        double clock, rate, period, want;
    };
    // Worked through: 2.0 x 0.8 = 1.6 leaves 0.6 in a period of 1, and -0.05 x 10 = -0.5 becomes
    // 1023.5 in a period of 1024. The product 1e300 x 1e300 overflows to infinity and gives 0, as
    // do a NaN clock and a zero period.
    for (const Case& c : {Case{0.0, 0.8, 1.0, 0.0}, Case{1.0, 0.8, 1.0, 0.8}, Case{2.0, 0.8, 1.0, 0.6},
                          Case{-0.5, 1.0, 1.0, 0.5},            // below 0: into the period from above
                          Case{-0.05, 10.0, 1024.0, 1023.5},    // floor of it matches mod(floor(-0.5), 1024)
                          Case{2592000.25, 1.0, 1.0, 0.25},     // 30 days and a quarter second
                          Case{86400.0 + 1.0 / 60.0, 3.0, kTwoPi, std::fmod((86400.0 + 1.0 / 60.0) * 3.0, kTwoPi)},
                          Case{1e300, 1e300, 1.0, 0.0},           // not finite: 0
                          Case{std::nan(""), 1.0, 1.0, 0.0}, Case{1.0, 1.0, 0.0, 0.0}}) {
        const double got = zyn::ClockPhase(c.clock, c.rate, c.period);
        EXPECT_NEAR(got, c.want, 1e-9) << "clock " << c.clock << " rate " << c.rate << " period " << c.period;
        // A zero period has an empty range [0, 0), so the bounds are checked for positive periods
        // alone. The upper bound is strict: a result rounded up to the period itself would fail.
        if (c.period > 0.0) {
            EXPECT_GE(got, 0.0);
            EXPECT_LT(got, c.period);
        }
    }
}

// The input's target, asked both ways: directly where the context can
// answer, and by a scoped bind that older contexts need. Neither leaves an
// error or a binding behind.
TEST(InputTarget, OnlyTwoDimensionalTexturesPassEitherWay) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    ASSERT_TRUE(testsupport::LoadPluginGL());
    struct Case {
        const char* what;
        GLenum target;
        bool is2D;
    };
    // The list covers targets that also hold images but cannot be sampled through a sampler2D, so
    // a wrong yes would let such an input through.
    for (const Case& c : {Case{"2D texture", GL_TEXTURE_2D, true}, Case{"3D texture", GL_TEXTURE_3D, false},
                          Case{"2D array texture", GL_TEXTURE_2D_ARRAY, false},
                          Case{"cube map", GL_TEXTURE_CUBE_MAP, false},
                          Case{"rectangle texture", GL_TEXTURE_RECTANGLE, false},
                          Case{"1D texture", GL_TEXTURE_1D, false},
                          Case{"buffer texture", GL_TEXTURE_BUFFER, false}}) {
        GLuint name = 0;
        glGenTextures(1, &name);
        // A generated name has no target until it is first bound. Binding fixes the target, and
        // unbinding right after leaves binding 0, which the check below relies on.
        glBindTexture(c.target, name);
        glBindTexture(c.target, 0);
        for (bool direct : {true, false}) {
            // With direct false the answer comes from trying a bind to GL_TEXTURE_2D. For a name
            // of another target GL raises GL_INVALID_OPERATION, which the function has to consume
            // before it returns.
            EXPECT_EQ(zyn::IsTexture2D(name, direct), c.is2D) << c.what << (direct ? ", asked" : ", bound");
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
            // Starting at -1 makes a query that writes nothing show up as a failure instead of
            // passing as 0.
            GLint bound = -1;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            EXPECT_EQ(bound, 0) << c.what;
        }
        glDeleteTextures(1, &name);
    }
}

// Auto limits the pixel count to that of 3840x2160. For 5120x2880 the scale is sqrt(8294400 /
// 14745600) = 0.75, giving 3840x2160. For 4096x2160 it would be about 0.968, which is close enough
// to 1 that full size is kept.
TEST(RenderScale, AutoAndFixedScales) {
    struct Case {
        float param;
        bool present;
        int w, h;
        int rw, rh;
    } cases[] = {
        {0, true, 1920, 1080, 1920, 1080},   // Auto keeps full size
        {0, true, 3840, 2160, 3840, 2160},
        {0, true, 4096, 2160, 4096, 2160},   // a ~ 0.968
        {0, true, 5120, 2880, 3840, 2160},   // a = 0.75
        {0, false, 5120, 2880, 3840, 2160},  // a missing parameter chooses automatically
        {1, true, 5120, 2880, 5120, 2880},   // Full
        {2, true, 1920, 1080, 1440, 810},    // 75%
        {3, true, 1920, 1080, 960, 540},     // 50%
        {3, true, 20, 10, 16, 16},           // never below 16
        {2.5f, true, 1920, 1080, 960, 540},  // halves round away from zero: 3
        {0, true, 1, 1, 16, 16},
        {0, true, 0, 0, 16, 16},
    };
    for (const auto& c : cases) {
        const float s = zyn::RenderScaleFor(c.param, c.present, c.w, c.h);
        // Width and height are floored separately, so 20x10 at 50% would be 10x5 and becomes
        // 16x16, losing its aspect ratio. An empty viewport also gives 16x16, so no target of size
        // zero is requested.
        EXPECT_EQ(zyn::RenderExtent(c.w, s), c.rw) << c.param << " " << c.w << "x" << c.h;
        EXPECT_EQ(zyn::RenderExtent(c.h, s), c.rh) << c.param << " " << c.w << "x" << c.h;
    }
}

// An effect that shows its coordinate and the resolution it is told:
// r, g = picture uv, b = resolution.x / 2048, a = 1. It declares its own
// "Motion_Sens" and mentions inertia, so the wrapper adds nothing.
class CoordEffect : public zyn::FXBase {
public:
    // "Motion_Sens" has to be declared before SetupEffect for the motion parameters to stay out.
    // The flag swaps between two sources that draw the same picture, so generic inertia is the one
    // thing that changes.
    explicit CoordEffect(bool genericInertia = false) {
        AddRangeParam("Motion_Sens", 0.0f, 0.0f, 1.0f);
        SetupEffect(genericInertia ? kSourceGeneric : kSource, false, 0, 0);
    }
    // Call counters for the three hooks. They start at 0 with each new effect, so after one frame
    // a value of 1 means the hook ran exactly once.
    int beforeDraws = 0, afterDraws = 0, analysisDone = 0;
    void OnBeforeMainDraw() override { ++beforeDraws; }
    void OnAfterMainDraw() override { ++afterDraws; }
    void OnAnalysisDone() override { ++analysisDone; }

    // Dividing i_uv by maxUV undoes the scale of an input that fills part of its texture, so p
    // runs from 0 to 1 across the picture. The word "inertia" in the shader's comment is what
    // turns generic inertia off.
    static constexpr const char* kSource =
        "// handles inertia itself\n"
        "void main() { vec2 p = i_uv / maxUV; fragColor = vec4(p.x, p.y, resolution.x / 2048.0, 1.0); }\n";
    // The same main function without the comment line, so the search for "inertia" finds nothing
    // and generic inertia stays on.
    static constexpr const char* kSourceGeneric =
        "void main() { vec2 p = i_uv / maxUV; fragColor = vec4(p.x, p.y, resolution.x / 2048.0, 1.0); }\n";
};

// Gives each test a current GL context and helpers that play the host: Make builds and initialises
// an effect, and Frame runs it once into a target. Tests call DeInitGL themselves while the
// context is still current.
class FrameDriverTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no GL call runs without a
    // context.
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }

    // The plugin's GL functions are loaded before InitGL, which needs them. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<CoordEffect> Make(unsigned w, unsigned h, bool genericInertia = false) {
        auto e = std::make_unique<CoordEffect>(genericInertia);
        ffgl::FFGLViewportStruct vp{0, 0, w, h};
        EXPECT_TRUE(testsupport::LoadPluginGL());
        EXPECT_EQ(e->InitGL(&vp).UIntValue, FF_SUCCESS);
        return e;
    }

    // One frame into `target` as a host would: bind it with a full viewport.
    uint32_t Frame(CoordEffect& e, host::InputTexture& input, host::HostFramebuffer& target) {
        target.bind();
        // The viewport is set to the whole target, since the effect takes its output size from the
        // host's state and not from the input picture.
        glViewport(0, 0, target.width(), target.height());
        return testsupport::ProcessFrame(&e, input, target.fbo());
    }

    // Fills all four channels with the same value, so the default is opaque white.
    static std::vector<uint8_t> Pixels(int w, int h, uint8_t a = 255) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, a);
        return px;
    }

    // As a fixture member the context outlives the locals of the test body, so their GL objects
    // are destroyed first.
    testsupport::GLTestContext gl;
};

// Samples one channel as GL_LINEAR with clamping to the edge does. Texel centres lie at half
// positions, hence the -0.5. Stretching 32 texels to 64 pixels, pixel 0 maps to -0.25 and is
// clamped to texel 0, while pixel 1 maps to 0.25 and mixes texels 0 and 1 at 75% and 25%.
float Bilinear(const std::vector<float>& img, int w, int h, int ch, float u, float v) {
    float x = u * w - 0.5f, y = v * h - 0.5f;
    x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    // At the last column or row the neighbour is the texel itself, so the read stays inside the
    // image.
    int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    float fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) { return img[(static_cast<size_t>(yy) * w + xx) * 4 + ch]; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// The picture at "Full", "75%" and "50%" against a CPU reference, bilinear
// stretch included.
TEST_F(FrameDriverTest, CoordinatePictureAtEveryScale) {
    // Small enough to compare every pixel on the CPU, and both 75% (48x24) and 50% (32x16) stay at
    // or above the minimum extent of 16, so the scales apply exactly.
    const int W = 64, H = 32;
    host::InputTexture input;
    auto px = Pixels(48, 24);
    ASSERT_TRUE(input.create(px.data(), 48, 24, 64, 32));  // picture inside a larger allocation
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(W, H));
    struct Case {
        float option;
        float scale;
        zyn::OutputRoute route;
    } cases[] = {{1, 1.0f, zyn::OutputRoute::Host},
                 {2, 0.75f, zyn::OutputRoute::ScaledTarget},
                 {3, 0.5f, zyn::OutputRoute::ScaledTarget}};
    for (const auto& c : cases) {
        // A new effect for each scale resets the hook counters and keeps targets of the previous
        // scale out of the result.
        auto e = Make(W, H);
        // Render_Scale is the last parameter in the list, so its index is the count minus one.
        e->SetFloatParameter(static_cast<unsigned>(e->GetParams().size() - 1), c.option);
        // Cleared to transparent black, so a pixel the frame does not cover fails at least in
        // alpha, where 1 is expected.
        target.clear(0, 0, 0, 0);
        ASSERT_EQ(Frame(*e, input, target), FF_SUCCESS);
        EXPECT_EQ(e->LastFrame().route, c.route);
        const int rw = zyn::RenderExtent(W, c.scale), rh = zyn::RenderExtent(H, c.scale);
        EXPECT_EQ(e->LastFrame().renderW, rw);
        EXPECT_EQ(e->LastFrame().renderH, rh);
        // CPU reference of the picture at render size.
        std::vector<float> small(static_cast<size_t>(rw) * rh * 4);
        // The shader is told the size it renders at: the viewport width when drawing straight to
        // the host, the reduced width otherwise. At 50% that is 32, so blue is 32 / 2048.
        const float resX = c.route == zyn::OutputRoute::Host ? static_cast<float>(W) : static_cast<float>(rw);
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x) {
                float* p = &small[(static_cast<size_t>(y) * rw + x) * 4];
                // The shader runs at pixel centres, so the first of 32 columns holds 0.5 / 32 and
                // not 0.
                p[0] = (x + 0.5f) / rw;
                p[1] = (y + 0.5f) / rh;
                p[2] = resX / 2048.0f;
                p[3] = 1.0f;
            }
        const std::vector<uint8_t> out = target.read();
        // Mismatches are counted and reported once; a check per channel could print 64 x 32 x 4 =
        // 8192 failures.
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const float want = Bilinear(small, rw, rh, ch, (x + 0.5f) / W, (y + 0.5f) / H);
                    const float got = out[(static_cast<size_t>(y) * W + x) * 4 + ch] / 255.0f;
                    // The margin of 2.5 steps of 255 leaves room for 8-bit rounding and for the
                    // limited precision of the GPU's filter weights.
                    if (std::fabs(want - got) > 2.5f / 255.0f) ++bad;
                }
        EXPECT_EQ(bad, 0) << "scale option " << c.option;
        // The route must not change how often the hooks run: once per frame, with or without a
        // scaled target.
        EXPECT_EQ(e->beforeDraws, 1);
        EXPECT_EQ(e->afterDraws, 1);
        EXPECT_EQ(e->analysisDone, 1);
        e->DeInitGL();
    }
}

// The input is 64x36 while the target is 1920x1080, so the expected 960x540 can come only from the
// viewport and the scale.
TEST_F(FrameDriverTest, HalfScaleAt1080pSeesHalfResolutionAndFillsTheViewport) {
    host::InputTexture input;
    auto px = Pixels(64, 36);
    ASSERT_TRUE(input.create(px.data(), 64, 36));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(1920, 1080));
    auto e = Make(1920, 1080);
    e->SetFloatParameter(static_cast<unsigned>(e->GetParams().size() - 1), 3.0f);  // "50%"
    // Confirms that the last index really is Render_Scale, which the other tests here rely on when
    // they set it by position.
    ASSERT_EQ(e->GetParamInfo(static_cast<unsigned>(e->GetParams().size() - 1))->name, "Render_Scale");
    target.clear(0, 0, 0, 0);
    ASSERT_EQ(Frame(*e, input, target), FF_SUCCESS);
    EXPECT_EQ(e->LastFrame().renderW, 960);
    EXPECT_EQ(e->LastFrame().renderH, 540);
    EXPECT_EQ(e->ScaledW(), 960);
    const std::vector<uint8_t> out = target.read();
    // The four corners and the centre: a blit that used the render size as its destination would
    // leave the far corners at the cleared alpha of 0.
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}, {960, 540}}) {
        const uint8_t* p = &out[(static_cast<size_t>(y) * 1920 + x) * 4];
        EXPECT_EQ(p[3], 255) << x << "," << y << " not covered by the blit";
        // At half resolution blue is 960 / 2048 x 255, about 119.5; the full width of 1920 would
        // give about 239.
        EXPECT_NEAR(p[2], 960.0 / 2048.0 * 255.0, 1.5) << "resolution.x seen by the main pass";
    }
    e->DeInitGL();
}

// With generic inertia the main pass reads the precomputed low-pass field
// from full HD up, and takes its own taps below; an effect with its own
// inertia never asks for the field.
TEST_F(FrameDriverTest, GenericInertiaReadsTheLowpassFieldFromFullHdUp) {
    // 1600x1250 is taller than full HD but has 2,000,000 pixels against 2,073,600, and it still
    // takes its own taps, so height alone does not decide.
    struct Case {
        int w, h;
        bool field;
    } cases[] = {{640, 360, false}, {1600, 1250, false}, {1920, 1080, true}, {2560, 1600, true}};
    host::InputTexture input;
    auto px = Pixels(16, 16);
    ASSERT_TRUE(input.create(px.data(), 16, 16));
    for (const auto& c : cases) {
        host::HostFramebuffer target;
        ASSERT_TRUE(target.create(c.w, c.h));
        auto generic = Make(static_cast<unsigned>(c.w), static_cast<unsigned>(c.h), true);
        ASSERT_TRUE(generic->GenericInertia());
        ASSERT_EQ(Frame(*generic, input, target), FF_SUCCESS);
        EXPECT_EQ(generic->LastFrame().inertiaFromField, c.field) << c.w << "x" << c.h;
        // The frame record and the compiled shader variant have to agree; a variant without this
        // bit would ignore the field even if it had been prepared.
        EXPECT_EQ((generic->LastFrame().mainVariant & zyn::kVariantInertiaField) != 0, c.field) << c.w << "x" << c.h;
        generic->DeInitGL();
        // The same size with a source that handles inertia itself, which separates the effect of
        // the source from that of the resolution.
        auto own = Make(static_cast<unsigned>(c.w), static_cast<unsigned>(c.h), false);
        ASSERT_EQ(Frame(*own, input, target), FF_SUCCESS);
        EXPECT_FALSE(own->LastFrame().inertiaFromField) << "only generic inertia reads the low-pass field";
        own->DeInitGL();
    }
}

// The clock is the number of counted bars plus the current phase. A large drop counts as a new
// bar: 0.95 to 0.02 gives 1.02, and 0.9 to 0.3 gives 1.3. The small drop from 0.3 to 0.1 adds no
// bar, so the clock itself goes back.
TEST_F(FrameDriverTest, BeatClockCountsBarsOnBackwardJumps) {
    host::InputTexture input;
    auto px = Pixels(16, 16);
    ASSERT_TRUE(input.create(px.data(), 16, 16));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(32, 32));
    struct Case {
        std::vector<float> phases;
        std::vector<float> clocks;
    } cases[] = {{{0.95f, 0.02f}, {0.95f, 1.02f}},
                 {{0.3f, 0.1f}, {0.3f, 0.1f}},
                 {{0.9f, 0.3f}, {0.9f, 1.3f}},
                 {{0.9f, 0.1f, 0.9f, 0.2f}, {0.9f, 1.1f, 1.9f, 2.2f}}};
    for (const auto& c : cases) {
        // The bar count and the last phase live in the effect, so each sequence needs a new one.
        auto e = Make(32, 32);
        for (size_t i = 0; i < c.phases.size(); ++i) {
            // The host reports the phase before the frame, and the clock is read after it. In the
            // last sequence the rise from 0.1 to 0.9 adds nothing, and the next drop to 0.2 makes
            // the second bar: 2.2.
            e->SetBeatInfo(120.0f, c.phases[i]);
            ASSERT_EQ(Frame(*e, input, target), FF_SUCCESS);
            EXPECT_NEAR(e->LastFrame().beatClock, c.clocks[i], 1e-6) << "frame " << i;
        }
        e->DeInitGL();
    }
}

TEST_F(FrameDriverTest, FrameWithoutInputFailsAndChangesNothing) {
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(32, 32));
    auto e = Make(32, 32);
    // A known colour in the target makes any draw or clear by the failing frames visible in the
    // pixels read back below.
    target.clear(0.25f, 0.5f, 0.75f, 1.0f);
    target.bind();
    glViewport(0, 0, 32, 32);
    // Covers a count of zero and a count of one whose entry is null. The null process struct
    // follows after the loop.
    for (uint32_t n : {0u, 1u}) {
        ffgl::FFGLTextureStruct* list[] = {nullptr};
        ffgl::ProcessOpenGLStruct pgl{n, list, target.fbo()};
        EXPECT_EQ(zyn::PlugMain(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&pgl), e.get()).UIntValue, FF_FAIL);
    }
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(nullptr), e.get()).UIntValue, FF_FAIL);
    // A failed frame must leave no trace in state carried between frames. Index 0 and warmup 2 are
    // the starting values of the smoothing pair, so no step of it was used up.
    EXPECT_EQ(e->Analysis().RecordedFieldW(), 0) << "field textures untouched";
    EXPECT_EQ(e->Analysis().SmoothPair().index, 0);
    EXPECT_EQ(e->Analysis().SmoothPair().warmup, 2);
    EXPECT_EQ(e->BarCount(), 0.0f);
    // The hook did not run, so the call failed before the main pass was prepared.
    EXPECT_EQ(e->beforeDraws, 0);
    const std::vector<uint8_t> out = target.read();
    // Red was cleared to 0.25, and 0.25 x 255 = 63.75 is stored as 64.
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[3], 255);
    e->DeInitGL();
}

// The host's GL state after every route, with distinct draw and read
// framebuffers and a used texture binding of its own.
TEST_F(FrameDriverTest, HostGLStateUntouchedOnEveryRoute) {
    host::InputTexture input;
    auto px = Pixels(40, 20);
    ASSERT_TRUE(input.create(px.data(), 40, 20));
    // The read framebuffer is a different object from the draw one, so code that restores both
    // from a single saved name would be caught.
    host::HostFramebuffer target, readSide;
    ASSERT_TRUE(target.create(64, 32));
    ASSERT_TRUE(readSide.create(8, 8));
    // Options 1 and 0 draw at full size, since Auto does not reduce 64x32, while 2 and 3 go
    // through a scaled target.
    for (float option : {1.0f, 2.0f, 3.0f, 0.0f}) {
        auto e = Make(64, 32);
        e->SetFloatParameter(static_cast<unsigned>(e->GetParams().size() - 1), option);
        // The first frame may have to create the scaled target and the second finds it in place,
        // so both paths are checked for leaked state.
        for (int frame = 0; frame < 2; ++frame) {
            const testsupport::WatchedFrame w = testsupport::RunWatchedFrame(e.get(), input, target.fbo(), readSide.fbo());
            ASSERT_EQ(w.result, FF_SUCCESS);
            // The watcher returns the names of changed state as text, so an empty string means
            // nothing differed, and a failure prints what did.
            EXPECT_EQ(w.changed, "") << "render scale option " << option;
            EXPECT_EQ(w.error, 0u);
        }
        e->DeInitGL();
    }
}

TEST_F(FrameDriverTest, PoolSharesScaledTargetsPerContextAndSize) {
    host::InputTexture input;
    auto px = Pixels(16, 16);
    ASSERT_TRUE(input.create(px.data(), 16, 16));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 64));
    // The pool is shared by the whole process, so sizes are compared with this starting value and
    // not with zero.
    const std::size_t poolBefore = zyn::PoolSize();
    auto a = Make(64, 64);
    auto b = Make(64, 64);
    for (auto* e : {a.get(), b.get()}) {
        e->SetFloatParameter(static_cast<unsigned>(e->GetParams().size() - 1), 3.0f);
        ASSERT_EQ(Frame(*e, input, target), FF_SUCCESS);
    }
    // Two effects at 50% of 64x64 both need a 32x32 target, and the pool grows by one entry, not
    // two.
    ASSERT_EQ(zyn::PoolSize(), poolBefore + 1);
    zyn::PoolSlot shared = a->ScaledOutputSlot();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(b->ScaledOutputSlot(), shared);
    // The count covers the two effects; the copy of the slot held by this test is not included.
    EXPECT_EQ(shared->refCount, 2);
    EXPECT_EQ(shared->width, 32);
    // The GL name is kept separately so that glIsTexture can be asked about it after the entry is
    // gone.
    const GLuint texture = shared->target.texture;

    // Another size gets its own entry; going back finds the shared one again.
    host::HostFramebuffer wide;
    ASSERT_TRUE(wide.create(96, 64));
    // At 96x64 the effect needs 48x32, so b gives up its share of the 32x32 entry and takes a new
    // one. The old entry survives because a still uses it.
    ASSERT_EQ(Frame(*b, input, wide), FF_SUCCESS);
    EXPECT_EQ(zyn::PoolSize(), poolBefore + 2);
    EXPECT_EQ(shared->refCount, 1);
    ASSERT_EQ(Frame(*b, input, target), FF_SUCCESS);
    EXPECT_EQ(zyn::PoolSize(), poolBefore + 1) << "the unused 48x32 entry is freed";
    EXPECT_EQ(b->ScaledOutputSlot(), shared);

    // A separate context gets a separate entry at the same size.
    {
        host::GLContext other;
        ASSERT_TRUE(other.create());
        ASSERT_TRUE(other.makeCurrent());
        // Framebuffer objects are not shared between GL contexts, so the second context needs an
        // input and a target of its own.
        host::InputTexture input2;
        ASSERT_TRUE(input2.create(px.data(), 16, 16));
        host::HostFramebuffer target2;
        ASSERT_TRUE(target2.create(64, 64));
        auto c = Make(64, 64);
        c->SetFloatParameter(static_cast<unsigned>(c->GetParams().size() - 1), 3.0f);
        ASSERT_EQ(Frame(*c, input2, target2), FF_SUCCESS);
        EXPECT_NE(c->ScaledOutputSlot(), shared);
        EXPECT_EQ(zyn::PoolSize(), poolBefore + 2);
        // The effect and the test's own GL objects are released while their context is still
        // current. After destroy their names could no longer be deleted.
        c->DeInitGL();
        EXPECT_EQ(zyn::PoolSize(), poolBefore + 1);
        input2.release();
        target2.release();
        other.destroy();
        // The first context must be current again before a and b are shut down, or their deletes
        // and the glIsTexture queries would go to the wrong context.
        ASSERT_TRUE(gl.context().makeCurrent());
    }

    // The first user leaving lowers the count to 1 and keeps the texture alive; the last one
    // leaving deletes it and removes the entry.
    a->DeInitGL();
    EXPECT_EQ(b->ScaledOutputSlot(), shared);
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_TRUE(glIsTexture(texture));
    b->DeInitGL();
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_EQ(zyn::PoolSize(), poolBefore);
}

// One instance at 50%: the scaled-output slot, then debris on at the same
// render size takes the same pool entry for its effect-output slot.
TEST_F(FrameDriverTest, DebrisAfterScaledOutputReusesTheSameEntry) {
    host::InputTexture input;
    auto px = Pixels(16, 16);
    ASSERT_TRUE(input.create(px.data(), 16, 16));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 64));
    const std::size_t poolBefore = zyn::PoolSize();
    auto e = Make(64, 64);
    // Finds a parameter's index by its name, so this test does not depend on the order. An unknown
    // name records a failure and returns 0, and the test goes on.
    auto index = [&](const char* name) {
        for (unsigned i = 0; i < e->GetNumParams(); ++i)
            if (e->GetParamInfo(i)->name == name) return i;
        ADD_FAILURE() << name;
        return 0u;
    };
    e->SetFloatParameter(index("Render_Scale"), 3.0f);
    ASSERT_EQ(Frame(*e, input, target), FF_SUCCESS);
    ASSERT_EQ(e->LastFrame().route, zyn::OutputRoute::ScaledTarget);
    zyn::PoolSlot scaled = e->ScaledOutputSlot();
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->refCount, 1);

    e->SetFloatParameter(index("Material"), 9.0f);  // "Sparks"
    // With debris above 0 the picture has to be rendered to a texture first, even where it would
    // otherwise go through the scaled route, so the route becomes EffectTarget.
    e->SetFloatParameter(index("Debris"), 0.5f);
    ASSERT_EQ(Frame(*e, input, target), FF_SUCCESS);
    ASSERT_EQ(e->LastFrame().route, zyn::OutputRoute::EffectTarget);
    EXPECT_EQ(e->EffectOutputSlot(), scaled);
    // One effect now holds the entry twice, once for each slot, so the count is 2 while the pool
    // still has a single new entry.
    EXPECT_EQ(scaled->refCount, 2);
    EXPECT_EQ(zyn::PoolSize(), poolBefore + 1);
    // Both slots must give back their reference here; one left over would keep the entry in the
    // pool.
    e->DeInitGL();
    EXPECT_EQ(zyn::PoolSize(), poolBefore);
}

TEST_F(FrameDriverTest, CreatingAnExistingTargetChangesNothing) {
    zyn::RenderTarget t;
    ASSERT_TRUE(zyn::CreateTarget(t, 8, 4, GL_RGBA16F));
    // This copies the GL names and sizes, not the GL objects, so it must not be released as well.
    const zyn::RenderTarget copy = t;
    // Creating over an existing target is refused. Overwriting the names would leave the old
    // texture and framebuffer with no owner to delete them.
    EXPECT_FALSE(zyn::CreateTarget(t, 16, 16, GL_RGBA8));
    EXPECT_EQ(t.width, copy.width);
    EXPECT_EQ(t.height, copy.height);
    EXPECT_EQ(t.internalFormat, copy.internalFormat);
    EXPECT_EQ(t.framebuffer, copy.framebuffer);
    EXPECT_EQ(t.texture, copy.texture);
    // Release deletes the GL objects and resets the fields, so the struct reads as empty while the
    // copy still holds the old texture name for the check.
    zyn::ReleaseTarget(t);
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(t.width, 0u);
    EXPECT_FALSE(glIsTexture(copy.texture));
    zyn::ReleaseTarget(t);  // safe on a released target
}

}  // namespace
