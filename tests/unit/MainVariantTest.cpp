// The main programs built for switched-off looks: which one a frame draws
// with, and that each draws the same picture as the full program. (The
// pictures of whole frames are held by the render tool's picture references.)
#include "effects/glintcast/Quor_Glintcast.h"
#include "ffgl/ProgramRegistry.h"
#include "ffgl/Shader.h"
#include "framework/ShaderAssembly.h"
#include "host/Host.h"
#include "platform/Platform.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"
#include "tests/unit/GlintcastRef.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using cpuref::Image;
using cpuref::vec4;

// Positions of the parameters these tests change, as the host numbers them. SetParam takes the
// number alone, so a shifted parameter list in the effect would make a test set the wrong value
// without any error from the call.
constexpr uint32_t kDensity = 0, kRays = 2, kScatter = 4, kVolume3D = 6, kMotionMode = 8, kMotion = 9, kStudio3D = 12,
                   kInertia = 18, kScope = 19, kMaskSource = 20;

// Sends one value the way a host does, through the plugin's single entry point. The struct sits on
// this stack frame and is passed by pointer, so it is good only for the length of the call. The
// value is in the host's range, not the shader's: Inertia runs 0..2 in the shader and is sent
// halved.
uint32_t SetParam(void* instance, uint32_t index, float value) {
    ffgl::SetParameterStruct s{index, ffgl::MixedFromFloat(value)};
    return zyn::PlugMain(ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(&s), instance).UIntValue;
}

// The text is made of near misses: a longer name with the same beginning, a bool, an indented
// declaration and plain uses inside a function. Only a declaration that starts its line, is a
// float and matches the whole name may change.
TEST(ConstantUniforms, OnlyWholeFloatDeclarationsBecomeConstants) {
    const std::string text =
        "uniform float Volume_3D;\nuniform float Volume_3D_Extra;\nuniform bool Flag;\n"
        "  uniform float Indented;\nuniform float Inertia;\nfloat f() { return Volume_3D + Inertia; }\n";
    // Flag and Indented are asked for as well, so a matching name alone must not be enough.
    // Missing does not occur in the text and has to be passed over without harm.
    const std::string out = zyn::WithConstantUniforms(
        text, {{"Volume_3D", 0.0f}, {"Inertia", 1.5f}, {"Flag", 1.0f}, {"Indented", 0.0f}, {"Missing", 0.0f}});
    // The whole text is compared, so the untouched lines count too. The value is written with a
    // decimal point even when it is whole: 0 becomes 0.0.
    EXPECT_EQ(out,
              "const float Volume_3D = 0.0;\nuniform float Volume_3D_Extra;\nuniform bool Flag;\n"
              "  uniform float Indented;\nconst float Inertia = 1.5;\nfloat f() { return Volume_3D + Inertia; }\n");
    // A value that cannot be written as a literal leaves the uniform.
    EXPECT_EQ(zyn::WithConstantUniforms(text, {{"Volume_3D", std::nanf("")}}), text);
}

// An instance of the plugin in its own context drawing a flat picture.
class MainVariantFrames : public ::testing::Test {
protected:
    // One size for the input picture, the target and the viewport.
    static constexpr int kW = 64, kH = 36;
    // The order matters: the context must exist before the GL functions are loaded, and those
    // before the textures are made. No instance is made here, because one test has to change the
    // environment first.
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        ASSERT_TRUE(testsupport::LoadPluginGL());
        // Every byte is 200, alpha included, so the picture is an even grey with an alpha of about
        // 0.78.
        std::vector<uint8_t> px(kW * kH * 4, 200);
        ASSERT_TRUE(input.create(px.data(), kW, kH));
        ASSERT_TRUE(target.create(kW, kH));
    }
    // Runs before the members are destroyed, so the context is still there for the plugin to free
    // its GL objects. A test that releases the instance itself must set the pointer to null, or it
    // would be released twice here.
    void TearDown() override {
        if (instance) zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance);
    }
    void Instantiate() {
        ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
        // The instance argument is null because this call creates it; the new pointer comes back
        // in the same mixed value that carries status codes for other calls.
        instance = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr).PointerValue;
        ASSERT_NE(instance, nullptr);
    }
    // One frame; the record of the frame driver after it.
    const zyn::FXBase::FrameInfo& Frame() {
        // The target is bound and the viewport set before the plugin is called, and the plugin is
        // also told the framebuffer to draw to. The result is a reference into the effect, so the
        // tests read it, or copy what they need, before drawing again.
        target.bind();
        glViewport(0, 0, kW, kH);
        // EXPECT and not ASSERT, since gtest's fatal checks can only be used in functions that
        // return void.
        EXPECT_EQ(testsupport::ProcessFrame(instance, input, target.fbo()), ffgl::FF_SUCCESS);
        return Effect().LastFrame();
    }
    // A static_cast from void* checks nothing: call this only after Instantiate has succeeded, and
    // only for an instance of this effect.
    Quor_Glintcast& Effect() { return *static_cast<Quor_Glintcast*>(instance); }

    // Declared first so that it is built before the picture and the target and destroyed after
    // them; both hold GL objects of this context.
    testsupport::GLTestContext gl;
    host::InputTexture input;
    host::HostFramebuffer target;
    // The instance that Frame and Effect work on, null until one is made. A test with several
    // instances switches between them by assigning here, and TearDown releases whichever is left.
    void* instance = nullptr;
};

// The variant a frame draws with follows the values as the shader's own
// tests see them: the relief and reveal by their thresholds, "Volume_3D" and
// "Inertia" only at an exact 0.
TEST_F(MainVariantFrames, VariantFollowsTheParameterValues) {
    Instantiate();
    constexpr unsigned kLooks = zyn::kVariantNoLooks, kVolume = zyn::kVariantNoVolume,
                       kTaps = zyn::kVariantInertiaTaps, kNoInertia = zyn::kVariantNoInertia;
    // Values are in the shader's units. The rows differ from the defaults in one or two values, so
    // a wrong bit points to its cause: Studio_3D at 0.5 takes away only the no-looks bit, and
    // Volume_3D at 1e-6 only the no-volume bit, because it is not exactly 0.
    struct Case {
        float studio3D, motionMode, motion, volume, inertia;
        unsigned variant;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, kLooks | kVolume | kTaps},  // the defaults
        {0.5f, 0.0f, 1.0f, 0.0f, 1.0f, kVolume | kTaps},           // relief on
        {0.001f, 0.0f, 1.0f, 0.0f, 1.0f, kLooks | kVolume | kTaps}, // at the threshold it is still off
        {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, kVolume | kTaps},           // reveal on
        {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, kLooks | kVolume | kTaps},  // reveal chosen but at no strength
        {0.0f, 0.0f, 1.0f, 1e-6f, 1.0f, kLooks | kTaps},
        {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, kLooks | kVolume | kNoInertia},
        {0.0f, 0.0f, 1.0f, 0.5f, 1e-6f, kLooks | kTaps},
        {0.0f, 0.0f, 1.0f, 0.5f, 0.0f, kLooks | kNoInertia},
        // Back to the defaults: the variant built first is drawn again.
        {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, kLooks | kVolume | kTaps},
    };
    // The figure's defaults ("Person", alpha) are built in as constants too.
    const unsigned figure = Effect().ConstantBit("Scope", 1.0f) | Effect().ConstantBit("Mask_Source", 0.0f);
    // ConstantBit gives 0 for a value that has no constant. A zero here would drop out of the
    // expected mask unnoticed, so both bits are checked before they are relied on.
    ASSERT_NE(Effect().ConstantBit("Scope", 1.0f), 0u);
    ASSERT_NE(Effect().ConstantBit("Mask_Source", 0.0f), 0u);
    // Scope and Mask_Source are not touched in this test, so every frame carries the two figure
    // bits on top of those in the table.
    for (Case& c : cases) c.variant |= figure;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Studio_3D " << c.studio3D << " Motion_Mode " << c.motionMode
                                        << " Motion " << c.motion << " Volume_3D " << c.volume << " Inertia "
                                        << c.inertia);
        // All five values are set for every case, so nothing is left over from the row before.
        ASSERT_EQ(SetParam(instance, kStudio3D, c.studio3D), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kMotionMode, c.motionMode), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kMotion, c.motion), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kVolume3D, c.volume), ffgl::FF_SUCCESS);
        // Halving keeps an exact 0 at 0 and leaves 1e-6 above it, so both sides of the exact test
        // survive the change of range.
        ASSERT_EQ(SetParam(instance, kInertia, c.inertia / 2.0f), ffgl::FF_SUCCESS);  // range 0..2
        const zyn::FXBase::FrameInfo& info = Frame();
        // The full mask is compared, so a bit too many fails just like a missing one.
        EXPECT_EQ(info.mainVariant, c.variant);
        // Being lean depends on the no-looks bit alone: the row with the relief on still has the
        // no-volume and taps bits, yet must not count as lean.
        EXPECT_EQ(info.leanMain(), (c.variant & kLooks) != 0);
    }
    // GL holds an error until it is read, so a single check after the loop covers the frames
    // before it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The effect's switched-off looks and the figure options: a constant is
// built in at exactly its value, and only there.
TEST_F(MainVariantFrames, ConstantValuesFollowTheParameters) {
    Instantiate();
    Quor_Glintcast& fx = Effect();
    // The bits are asked for by name and value, so the test does not depend on how the effect
    // numbers them. Scope and Mask_Source have a bit for each of two values, the three looks only
    // for 0.
    const unsigned noDots = fx.ConstantBit("Density", 0.0f), noRays = fx.ConstantBit("Rays", 0.0f),
                   noSparkles = fx.ConstantBit("Scatter", 0.0f), fullFrame = fx.ConstantBit("Scope", 0.0f),
                   person = fx.ConstantBit("Scope", 1.0f), alpha = fx.ConstantBit("Mask_Source", 0.0f),
                   lumaKey = fx.ConstantBit("Mask_Source", 1.0f);
    const unsigned all[] = {noDots, noRays, noSparkles, fullFrame, person, alpha, lumaKey};
    for (unsigned a : all) {
        EXPECT_NE(a, 0u);
        // Taking 1 away and masking clears the lowest set bit, so the result is 0 only for a
        // single bit: 4 & 3 is 0, but 6 & 5 is 4.
        EXPECT_EQ(a & (a - 1), 0u) << "one bit each";
        for (unsigned b : all) EXPECT_TRUE(a == b || (a & b) == 0u) << "distinct bits";
    }
    // Density has a constant at 0 but not at 0.5, and Hue has none even at 0. Both must give 0,
    // which adds nothing to a mask.
    EXPECT_EQ(fx.ConstantBit("Density", 0.5f), 0u);
    EXPECT_EQ(fx.ConstantBit("Hue", 0.0f), 0u);
    // Used to cut the looks, volume and inertia bits out of a frame's variant; they are set here
    // too but belong to the test above.
    const unsigned constants = noDots | noRays | noSparkles | fullFrame | person | alpha | lumaKey;
    // The first row has every look on and keeps only the two figure bits. The next rows switch off
    // one look at a time, and the last turns everything to its other constant at once.
    struct Case {
        float density, rays, scatter, scope, maskSource;  // as the host sends them, 0..1
        unsigned want;
    } cases[] = {
        {0.8f, 0.6f, 0.4f, 1.0f, 0.0f, person | alpha},
        {0.0f, 0.6f, 0.4f, 1.0f, 0.0f, noDots | person | alpha},
        {1e-6f, 0.6f, 0.4f, 1.0f, 0.0f, person | alpha},  // a trace of dots keeps them
        {0.8f, 0.0f, 0.4f, 1.0f, 0.0f, noRays | person | alpha},
        {0.8f, 0.6f, 0.0f, 1.0f, 0.0f, noSparkles | person | alpha},
        {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, noDots | noRays | noSparkles | fullFrame | lumaKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Density " << c.density << " Rays " << c.rays << " Scatter " << c.scatter
                                        << " Scope " << c.scope << " Mask_Source " << c.maskSource);
        ASSERT_EQ(SetParam(instance, kDensity, c.density), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kRays, c.rays), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kScatter, c.scatter), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kScope, c.scope), ffgl::FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kMaskSource, c.maskSource), ffgl::FF_SUCCESS);
        // Since all seven bits are kept by the mask, a frame with the person constant must also
        // lack the full-frame one, and likewise for alpha and the luma key.
        EXPECT_EQ(Frame().mainVariant & constants, c.want);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An operator cycling "Volume_3D", "Inertia", "Motion_Mode" and "Studio_3D"
// through their eight on/off combinations pays each variant's build once:
// the second round and later ones compile nothing.
TEST_F(MainVariantFrames, CyclingTheLooksBuildsEachVariantOnce) {
    Instantiate();
    // With variants off each frame would report variant 0 and there would be no builds to count.
    ASSERT_TRUE(Effect().MainVariantsEnabled());
    // The distinct variants of all three rounds, not just of the first.
    std::vector<unsigned> seen;
    uint64_t afterFirstRound = 0;
    for (int round = 0; round < 3; ++round) {
        // Bit 0 is the volume, bit 1 the inertia and bit 2 the looks. Combination 5, for example,
        // has volume and reveal on and inertia at 0.
        for (int bits = 0; bits < 8; ++bits) {
            SCOPED_TRACE(testing::Message() << "round " << round << " combination " << bits);
            ASSERT_EQ(SetParam(instance, kVolume3D, (bits & 1) ? 0.5f : 0.0f), ffgl::FF_SUCCESS);
            ASSERT_EQ(SetParam(instance, kInertia, (bits & 2) ? 0.5f : 0.0f), ffgl::FF_SUCCESS);
            // The relief and the reveal each switch the looks on.
            ASSERT_EQ(SetParam(instance, kMotionMode, (bits & 4) ? 1.0f : 0.0f), ffgl::FF_SUCCESS);
            // Only the middle round adds the relief to the reveal. Either one alone already takes
            // away the no-looks bit, so the variant has to stay the one built in the first round;
            // a new one would show up in both counts below.
            ASSERT_EQ(SetParam(instance, kStudio3D, (bits & 4) && round == 1 ? 0.5f : 0.0f), ffgl::FF_SUCCESS);
            const unsigned variant = Frame().mainVariant;
            if (std::find(seen.begin(), seen.end(), variant) == seen.end()) seen.push_back(variant);
        }
        // Read once the eight combinations have each been drawn a single time; the later rounds
        // are measured against it.
        if (round == 0) afterFirstRound = Effect().MainVariantCompiles();
    }
    // Eight distinct variants over 24 frames, and one build for each: the count after the first
    // round must already be 8 and must not move afterwards.
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(afterFirstRound, 8u);
    EXPECT_EQ(Effect().MainVariantCompiles(), afterFirstRound) << "a variant was built again";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A variant built by one instance is kept for its context while any
// instance lives there: an instance made after the builder was released
// links nothing to draw it. The last instance of the context takes the kept
// programs with it.
TEST_F(MainVariantFrames, AVariantIsKeptForTheContextUntilItsLastInstanceGoes) {
    // Three instances take part. The first builds the variant, the second keeps the context in use
    // while the first goes, and the third must find the variant ready.
    Instantiate();
    void* const first = instance;
    ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    void* const second = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr).PointerValue;
    ASSERT_NE(second, nullptr);
    // Kept in a variable because the registry is asked about this context again after the last
    // instance has gone.
    void* const context = platform::CurrentGLContext();
    // The second draws with the defaults: it holds the programs every frame
    // needs, but not the variant.
    instance = second;
    // Frame draws with whatever instance points to, so it is switched to the second for this draw
    // and back to the first afterwards.
    const unsigned defaults = Frame().mainVariant;
    instance = first;
    ASSERT_EQ(SetParam(first, kVolume3D, 0.5f), ffgl::FF_SUCCESS);  // a variant the defaults do not ask for
    // The defaults have Volume_3D at 0 and so the no-volume bit. At 0.5 that bit is gone, which
    // makes this a program the second instance has not drawn with.
    const unsigned variant = Frame().mainVariant;
    ASSERT_NE(variant, defaults);
    EXPECT_GE(zyn::programs::KeptCount(context), 1u);
    // The builder goes while the second instance is still alive, so the context keeps a user and
    // the variant must stay.
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), first).UIntValue, ffgl::FF_SUCCESS);

    // Also replaces the pointer to the instance just released, so neither Frame nor TearDown can
    // reach that one again.
    instance = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr).PointerValue;
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(SetParam(instance, kVolume3D, 0.5f), ffgl::FF_SUCCESS);
    // Read after instantiation and right before the draw, so programs linked while the instance
    // was made are not blamed on the frame.
    const int linked = ffglex::FFGLShader::LinkedProgramCount();
    EXPECT_EQ(Frame().mainVariant, variant);
    EXPECT_EQ(ffglex::FFGLShader::LinkedProgramCount(), linked) << "the kept variant was linked again";

    // The two instances left are released by hand, since the checks below need the context without
    // users. Clearing the pointer then keeps TearDown from releasing again.
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), second).UIntValue, ffgl::FF_SUCCESS);
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance).UIntValue, ffgl::FF_SUCCESS);
    instance = nullptr;
    EXPECT_EQ(zyn::programs::KeptCount(context), 0u);
    EXPECT_EQ(zyn::programs::ContextUsers(context), 0);
    // This count takes no context, so it covers the whole registry and not just the programs kept
    // for this one.
    EXPECT_EQ(zyn::programs::EntryCount(), 0u) << "a program outlived the context's last instance";
}

// The first half checks the decision from the renderer's name alone, the second the environment
// variable that overrules it.
TEST_F(MainVariantFrames, OnlySoftwareRasterisersBuildVariants) {
    struct Case {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Google SwiftShader", true},
        {"Apple Software Renderer", false},
        {"Apple Software Rasterizer", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
        {nullptr, false},
    };
    // A null or empty name must count as hardware and must not crash. The word LLVM cannot decide
    // either, because a graphics card's driver may carry it in its name too.
    for (const Case& c : cases)
        EXPECT_EQ(zyn::IsSoftwareRenderer(c.renderer), c.software) << (c.renderer ? c.renderer : "(null)");

    // FX_MAIN_VARIANTS=0 keeps the full program even here.
    ::setenv("FX_MAIN_VARIANTS", "0", 1);
    // The variable is set only around this call, so it cannot leak into later tests. The checks
    // after it therefore need the effect to take in the setting while it is being instantiated and
    // to hold on to it.
    Instantiate();
    ::unsetenv("FX_MAIN_VARIANTS");
    EXPECT_FALSE(Effect().MainVariantsEnabled());
    const zyn::FXBase::FrameInfo& info = Frame();
    // Variant 0 has no bit set and stands for the full program. The parameters are at their
    // defaults, which with variants on would give a lean one.
    EXPECT_EQ(info.mainVariant, 0u);
    EXPECT_FALSE(info.leanMain());
}

// A figure with a soft edge and texture, its mask field, and a body whose
// spring displacement varies over the picture, so that every inertia path
// moves the look by a different amount.
struct Scene {
    // The three fields have half the input's width and height, so one field texel covers 2 x 2
    // pixels of the picture.
    Image input{80, 48}, field{40, 24}, phys{40, 24}, lowpass{40, 24};
    Scene() {
        for (int y = 0; y < input.h; ++y)
            for (int x = 0; x < input.w; ++x) {
                // Sampled at pixel centres, as a shader does: x = 0 of 80 gives u = 0.00625.
                const float u = (x + 0.5f) / input.w, v = (y + 0.5f) / input.h;
                // The factor 1.6 is close to the picture's shape, 80 by 48, so the figure comes
                // out nearly round.
                const float d = std::hypot((u - 0.5f) * 1.6f, v - 0.5f);
                // Alpha rises from 0 at distance 0.4 to 1 at 0.35.
                const float a = cpuref::clampf((0.4f - d) * 20.0f, 0.0f, 1.0f);
                // Multiplying the whole vector by the alpha gives premultiplied colour. Red
                // follows u and green follows v, so a sample taken at a shifted place has another
                // value.
                input.set(x, y, vec4(0.2f + 0.7f * u, 0.3f + 0.5f * v, 0.5f, 1.0f) * a);
            }
        for (int y = 0; y < field.h; ++y)
            for (int x = 0; x < field.w; ++x) {
                const float u = (x + 0.5f) / field.w, v = (y + 0.5f) / field.h;
                const float d = std::hypot((u - 0.5f) * 1.6f, v - 0.5f);
                // Three edges of growing softness: the first ends at distance 0.35, the second
                // near 0.295, the third near 0.167. Fetching the wrong channel therefore changes
                // the picture.
                field.set(x, y,
                          {cpuref::clampf((0.4f - d) * 20.0f, 0.0f, 1.0f), cpuref::clampf((0.42f - d) * 8.0f, 0.0f, 1.0f),
                           cpuref::clampf((0.5f - d) * 3.0f, 0.0f, 1.0f), 0.3f * u});
                // Each channel changes across the field, so reading it at another place or with
                // other filtering gives another value.
                phys.set(x, y, {0.2f * u, -0.1f * v, 0.015f * std::sin(9.0f * u), -0.01f * v});
                lowpass.set(x, y, {0.012f * std::cos(7.0f * v), 0.008f * u, 0.0f, 1.0f});
            }
    }
};

// The effect's values of a draw.
struct Looks {
    // Each look is on by default, and the figure options equal the person and alpha constants, so
    // a case needs to change only what its variant has built in.
    float density = 0.9f, rays = 0.6f, scatter = 0.4f, scope = 1.0f, maskSource = 0.0f;
};

// Draws the scene with one program and reads the picture back. A name that a variant has as a
// constant is no longer a uniform and cannot be set, so the caller must pass the very value that
// was built in, or the two pictures differ for that reason alone.
Image Draw(GLuint program, const Scene& s, float volume, float inertia, float pre, const Looks& looks = {}) {
    // The taps texture is derived from the same phys image, so the variants that read it and the
    // full program work from one displacement.
    GLuint in = gpuref::MakeTexture(s.input), fld = gpuref::MakeTexture(s.field), ph = gpuref::MakeTexture(s.phys),
           lp = gpuref::MakeTexture(s.lowpass), taps = gpuref::MakeTexture(gpuref::DisplacementOf(s.phys));
    Image out = gpuref::Run(program, s.input.w, s.input.h,
                            {{"inputTexture", 0, in},
                             {"maskField", 1, fld},
                             {"physField", 5, ph},
                             {"fxInertiaTaps", 14, taps},
                             {"inertiaField", 15, lp}},
                            [&](GLuint p) {
                                gpuref::U2(p, "maxUV", 1.0f, 1.0f);
                                gpuref::U2(p, "resolution", float(s.input.w), float(s.input.h));
                                gpuref::U2(p, "fieldTexel", 1.0f / float(s.field.w), 1.0f / float(s.field.h));
                                // A fixed time, given to the phases below as well, makes every
                                // draw repeatable; the two must stay equal.
                                gpuref::U1(p, "time", 7.25f);
                                glintref::SetGlintPhases(p, 7.25f, 1.0f);
                                gpuref::U1(p, "Density", looks.density);
                                gpuref::U1(p, "Dot", 2.2f);
                                gpuref::U1(p, "Rays", looks.rays);
                                gpuref::U1(p, "Speed", 1.0f);
                                gpuref::U1(p, "Scatter", looks.scatter);
                                gpuref::U1(p, "Hue", 0.1f);
                                gpuref::U1(p, "Volume_3D", volume);
                                gpuref::U1(p, "Mix", 1.0f);
                                // Motion_Mode and Studio_3D stay at 0, since the no-looks variants
                                // can match the full program only with reveal and relief off.
                                gpuref::U1(p, "Motion_Mode", 0.0f);
                                gpuref::U1(p, "Motion", 1.0f);
                                gpuref::U1(p, "Studio_3D", 0.0f);
                                gpuref::U1(p, "Inertia", inertia);
                                gpuref::U1(p, "fxInertiaPre", pre);
                                gpuref::U1(p, "Scope", looks.scope);
                                gpuref::U1(p, "Mask_Source", looks.maskSource);
                                gpuref::U1(p, "Luma_Key", 0.12f);
                            });
    // Each draw makes its own five textures. Eleven cases with two draws each would otherwise
    // leave 110 behind.
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &fld);
    glDeleteTextures(1, &ph);
    glDeleteTextures(1, &lp);
    glDeleteTextures(1, &taps);
    return out;
}

TEST(MainVariantPicture, SameAsTheFullProgram) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    Quor_Glintcast glint;
    std::string log;
    const GLuint full = gpuref::BuildProgram(glint.MainVariantText(0), &log);
    ASSERT_NE(full, 0u) << log;
    // Variant 0 must be the complete main source itself; otherwise the reference would be just
    // another variant.
    ASSERT_EQ(glint.MainVariantText(0), glint.CompleteFragment(glint.MainSource()));
    const Scene scene;

    // The bits for Volume_3D at 0 and inertia through the taps texture. The cases that use it pass
    // volume 0, inertia 1 and pre 0 to fit.
    const unsigned lean = zyn::kVariantNoLooks | zyn::kVariantNoVolume | zyn::kVariantInertiaTaps;
    const unsigned person = glint.ConstantBit("Scope", 1.0f), alpha = glint.ConstantBit("Mask_Source", 0.0f);
    Looks noDots, noRays, noSparkles, fullFrame, lumaKey, nothing;
    noDots.density = 0.0f;
    noRays.rays = 0.0f;
    noSparkles.scatter = 0.0f;
    fullFrame.scope = 0.0f;
    lumaKey.maskSource = 1.0f;
    nothing.density = nothing.rays = nothing.scatter = 0.0f;
    // Each variant is paired with the values it was made for. The inertia-field variant goes with
    // pre 1 and the taps variants with pre 0, and a variant without the no-volume bit can be drawn
    // with a volume of 0.6.
    struct Case {
        unsigned variant;
        float volume, inertia, pre;
        Looks looks;
    } cases[] = {
        {zyn::kVariantNoLooks | zyn::kVariantNoVolume | zyn::kVariantInertiaTaps, 0.0f, 1.0f, 0.0f, {}},
        {zyn::kVariantNoLooks | zyn::kVariantInertiaField, 0.6f, 1.5f, 1.0f, {}},
        {zyn::kVariantNoVolume | zyn::kVariantNoInertia, 0.0f, 0.0f, 0.0f, {}},
        {zyn::kVariantNoLooks | zyn::kVariantInertiaTaps, 0.6f, 2.0f, 0.0f, {}},
        {lean | person | alpha, 0.0f, 1.0f, 0.0f, {}},
        {lean | glint.ConstantBit("Density", 0.0f), 0.0f, 1.0f, 0.0f, noDots},
        {lean | glint.ConstantBit("Rays", 0.0f), 0.0f, 1.0f, 0.0f, noRays},
        {lean | glint.ConstantBit("Scatter", 0.0f), 0.0f, 1.0f, 0.0f, noSparkles},
        {lean | glint.ConstantBit("Scope", 0.0f), 0.0f, 1.0f, 0.0f, fullFrame},
        {lean | person | glint.ConstantBit("Mask_Source", 1.0f), 0.0f, 1.0f, 0.0f, lumaKey},
        {lean | glint.ConstantBit("Density", 0.0f) | glint.ConstantBit("Rays", 0.0f) |
             glint.ConstantBit("Scatter", 0.0f),
         0.0f, 1.0f, 0.0f, nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant);
        const std::string text = glint.MainVariantText(c.variant);
        // Equal texts would mean comparing the full program with itself.
        ASSERT_NE(text, glint.MainVariantText(0));
        const GLuint variant = gpuref::BuildProgram(text, &log);
        ASSERT_NE(variant, 0u) << log;
        const Image want = Draw(full, scene, c.volume, c.inertia, c.pre, c.looks);
        const Image got = Draw(variant, scene, c.volume, c.inertia, c.pre, c.looks);
        int differ = 0, lit = 0;
        for (int y = 0; y < want.h; ++y)
            for (int x = 0; x < want.w; ++x) {
                const vec4 a = want.texel(x, y), b = got.texel(x, y);
                // Counts pixels, not channels, and allows no tolerance. A NaN counts as a
                // difference too, since it is unequal even to itself.
                differ += a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w;
                lit += a.w > 0.0f;
            }
        // Two empty pictures would be equal as well, so the lit pixels are checked next. Of 80 x
        // 48 = 3840 pixels, more than 960 must be lit with dots and rays, and more than 480 with
        // dots but no rays.
        EXPECT_EQ(differ, 0);
        // The figure's dots are there to compare; without them, the rays or
        // the sparkles; with no look at all, nothing.
        if (c.looks.density > 0.0f)
            EXPECT_GT(lit, want.w * want.h / (c.looks.rays > 0.0f ? 4 : 8));
        else if (c.looks.rays > 0.0f || c.looks.scatter > 0.0f)
            EXPECT_GT(lit, 0);
        else
            EXPECT_EQ(lit, 0);
        // The variant lives for one case; the full program is shared by all of them and goes after
        // the loop.
        glDeleteProgram(variant);
    }
    glDeleteProgram(full);
}

}  // namespace
