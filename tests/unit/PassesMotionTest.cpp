// Motion field and reveal history: detection thresholds, the warm-up after
// creation, the spreading and fading trail against a CPU reference, and the
// reveal pass's neighbourhood count, threshold and trail.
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

// Size of the CPU reference for the field. The pictures made by SquareAt are twice as large in
// both directions.
constexpr int kW = 480, kH = 64;

// Opaque and with equal channels, so the luma is simply v and premultiplied and straight colour
// are the same.
Img Grey(int w, int h, float v) { return Img(w, h, {v, v, v, 1}); }

// Feeds pictures to the field passes one at a time and reads back the motion field. The passes
// carry history from frame to frame, so a case sets its parameters and hostStep, calls FreshFields
// and then counts its frames from there.
class PassesMotion : public PassesTest {
protected:
    // Fresh field textures: another height each time, so every call makes them.
    void FreshFields() {
        // The height alternates between kFieldH and kFieldH + 1, so it differs from the previous
        // call and the old history is dropped. The check on the warm-up count proves that new
        // textures were really made.
        ASSERT_TRUE(passes.EnsureFieldTextures(480, kFieldH + (round_++ % 2)));
        ASSERT_EQ(passes.MotionPair().warmup, 2);
    }
    // Gives back the motion field of this frame: channel 0 is the trail, 1 the raw motion, 2 the
    // luma that the next frame is compared with, and 3 is 1. The time moves on after the draw, so
    // a step shows up as the interval of the following frame.
    Img Run(GLuint tex, const Img& picture, int w, int h) {
        passesref::UploadTexture(tex, picture);
        passes.RunFields(Frame(tex, w, h), quad);
        hostTime += hostStep;
        return ReadTarget(passes.MotionPair().Current());
    }
    // Seconds between two frames. At 0 the host time stands still and the passes fall back to 1/60
    // s.
    double hostStep = 0.0;
    int round_ = 0;
};

// Motion starts at 0.14 - 0.128 x sens and is full at 2.5 times that plus 0.02. At sensitivity 1
// this is 0.012 to 0.05, so a change of 0.031 lies halfway and gives 0.5; at 0.6 it is 0.0632 to
// 0.178 with the middle at 0.1206.
TEST_F(PassesMotion, ThresholdsFollowSensitivityAfterTheWarmUp) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    // The change is added to a luma of 0.5. One row has a negative change, as getting darker must
    // count like getting brighter.
    struct Case {
        float sens, change, raw;
    } cases[] = {
        {1.0f, 0.012f, 0.0f}, {1.0f, 0.031f, 0.5f},  {1.0f, 0.05f, 1.0f}, {1.0f, -0.05f, 1.0f},
        {0.0f, 0.14f, 0.0f},  {0.0f, 0.255f, 0.5f},  {0.0f, 0.37f, 1.0f}, {0.6f, 0.1206f, 0.5f},
        {0.6f, 0.06f, 0.0f},
    };
    const GLuint tex = Texture(Grey(16, 8, 0.5f));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sens " << c.sens << " change " << c.change);
        params["Motion_Sens"] = c.sens;
        FreshFields();
        // Against the cleared history the luma jumps from 0 to 0.5, yet the
        // first two frames report no motion.
        for (int i = 0; i < 2; ++i) {
            // The luma is stored during the warm-up too. Without it the third frame would be
            // compared with the cleared history and report a jump.
            const Img m = Run(tex, Grey(16, 8, 0.5f), 16, 8);
            EXPECT_EQ(passesref::MaxAbs(m, 0), 0.0f);
            EXPECT_EQ(passesref::MaxAbs(m, 1), 0.0f);
            EXPECT_NEAR(m.C(100, 30, 2), 0.5f, 1e-3f);
            EXPECT_EQ(m.C(100, 30, 3), 1.0f);
        }
        const Img m = Run(tex, Grey(16, 8, 0.5f + c.change), 16, 8);
        // The ramp is steep: at sensitivity 1 a luma error of 0.0001 near the middle moves the raw
        // value by about 0.004, hence the wider tolerance than for the luma itself.
        EXPECT_NEAR(m.C(100, 30, 1), c.raw, 5e-3f);
        EXPECT_NEAR(m.C(100, 30, 0), c.raw, 5e-3f);  // the trail was empty
        EXPECT_NEAR(m.C(100, 30, 2), 0.5f + c.change, 1e-3f);
    }
}

// The trail is multiplied by the decay raised to 60 times the interval, so it fades at the same
// speed at any frame rate. Over 1/30 s a decay of 0.92 keeps 0.92 x 0.92 = 0.8464.
TEST_F(PassesMotion, TrailFadesByDecayPerInterval) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    params["Motion_Sens"] = 1.0f;
    struct Case {
        float decay;
        double hostStep;
        float kept;
    } cases[] = {
        {0.92f, 0.0, 0.92f},                 // no host time: 1/60 s
        {0.92f, 1.0 / 30.0, 0.92f * 0.92f},  // per 1/60 s, raised to the interval
        {0.0f, 1.0 / 60.0, 0.0f},            // gone in one frame
        {0.99f, 1.0 / 60.0, 0.99f},
        {1.0f, 1.0 / 60.0, 0.999f},          // never sticks
    };
    const GLuint tex = Texture(Grey(16, 8, 0.5f));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decay " << c.decay << " step " << c.hostStep);
        params["Motion_Decay"] = c.decay;
        hostStep = c.hostStep;
        // Drops the trail of the previous case, which would otherwise add to this one.
        FreshFields();
        // Two equal frames use up the warm-up and leave 0.2 as the stored luma. The step to 0.8 is
        // then far above the 0.05 needed for full motion at sensitivity 1.
        Run(tex, Grey(16, 8, 0.2f), 16, 8);
        Run(tex, Grey(16, 8, 0.2f), 16, 8);
        const Img moved = Run(tex, Grey(16, 8, 0.8f), 16, 8);
        ASSERT_NEAR(moved.C(100, 30, 0), 1.0f, 1e-3f);
        // A still picture: no raw motion, the uniform trail keeps `kept`.
        const Img still = Run(tex, Grey(16, 8, 0.8f), 16, 8);
        // The trail is the same everywhere, so spreading it to the neighbours changes nothing and
        // only the decay is left to measure.
        EXPECT_EQ(passesref::MaxAbs(still, 1), 0.0f);
        EXPECT_NEAR(still.C(100, 30, 0), c.kept, 2e-3f);
    }
    // A still picture fades out entirely (frames 1/15 s apart keep 0.92^4).
    params["Motion_Decay"] = 0.92f;
    // Forty such frames leave about 2e-6 of the trail, well under the limit below. The picture
    // stays at 0.8, so no new motion feeds it.
    hostStep = 1.0 / 15.0;
    Img last;
    for (int i = 0; i < 40; ++i) last = Run(tex, Grey(16, 8, 0.8f), 16, 8);
    EXPECT_LT(passesref::MaxAbs(last, 0), 1e-4f);
    EXPECT_EQ(passesref::MaxAbs(last, 1), 0.0f);
}

// A bright square moving over a darker picture, at twice the field's
// resolution, so each luma sub-sample hits one input texel.
Img SquareAt(int x0, int y0) {
    // The bounds test lets the square hang over an edge of the picture. Its 40 pixels cover 20
    // field texels.
    Img in(2 * kW, 2 * kH, {0.1f, 0.1f, 0.1f, 1});
    for (int y = y0; y < y0 + 40; ++y)
        for (int x = x0; x < x0 + 40; ++x)
            if (x >= 0 && y >= 0 && x < 2 * kW && y < 2 * kH) in.Set(x, y, {0.9f, 0.7f, 0.3f, 1});
    return in;
}

// Mask and motion are drawn in one draw that fetches their shared input
// sub-samples once; it must give both fields exactly as the two passes do on
// their own, frame after frame (the motion history included).
TEST_F(PassesMotion, MaskAndMotionTogetherEqualTheSeparatePasses) {
    // Two sets of passes get the same frames side by side, one drawing mask and motion together
    // and one forced to draw them apart. Each keeps its own history, so a difference in one frame
    // would carry on into the next.
    Start();
    zyn::AnalysisPasses apart;
    StartPasses(apart);
    apart.KeepMaskAndMotionApartForTesting();
    params["Mask_Source"] = 1.0f;  // the luma key: every branch of the mask code
    const GLuint tex = Texture(SquareAt(0, 10));
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        passesref::UploadTexture(tex, SquareAt(n * 30, 10 + n * 6));
        // One frame description serves both, and the time moves on only after both have run;
        // otherwise they would measure different intervals and fade differently.
        const zyn::AnalysisFrame frame = Frame(tex, 2 * kW, 2 * kH);
        passes.RunFields(frame, quad);
        apart.RunFields(frame, quad);
        hostTime += 1.0 / 30.0;
        // Makes sure that the two really took different paths, since equal fields would prove
        // nothing if both drew the same way.
        EXPECT_TRUE(passes.MaskAndMotionDrawnTogether());
        EXPECT_FALSE(apart.MaskAndMotionDrawnTogether());
        const Img maskA = ReadTarget(passes.MaskTarget()), maskB = ReadTarget(apart.MaskTarget());
        const Img motionA = ReadTarget(passes.MotionPair().Current()), motionB = ReadTarget(apart.MotionPair().Current());
        int maskDiffer = 0, motionDiffer = 0, moving = 0;
        for (int j = 0; j < maskA.h; ++j)
            for (int i = 0; i < maskA.w; ++i)
                for (int c = 0; c < 4; ++c) {
                    // Compared bit for bit with no tolerance, as both ways are meant to do the
                    // same arithmetic on the same samples.
                    maskDiffer += maskA.C(i, j, c) != maskB.C(i, j, c);
                    motionDiffer += motionA.C(i, j, c) != motionB.C(i, j, c);
                    // Counts texels with raw motion, so that the comparison is not made on still
                    // fields alone. The first frames are left out of that check because the
                    // warm-up reports no motion.
                    moving += c == 1 && motionA.C(i, j, c) > 0.0f;
                }
        EXPECT_EQ(maskDiffer, 0);
        EXPECT_EQ(motionDiffer, 0);
        if (n >= 3) {
            EXPECT_GT(moving, 0) << "no motion to compare";
        }
    }
    // This second set is local to the test and has to be released by hand while the context is
    // still there.
    passesref::ReleaseAll(apart);
}

// The reference for each frame starts from the field read back for the frame before, not from its
// own earlier result. Errors cannot pile up that way, and a failure points to the frame that
// caused it.
TEST_F(PassesMotion, FieldMatchesCpuReference) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    params["Motion_Sens"] = 0.7f;
    params["Motion_Decay"] = 0.9f;
    const GLuint tex = Texture(SquareAt(0, 10));
    Img prev;
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const Img in = SquareAt(n * 30, 10 + n * 6);
        // Decay and warm-up are read before the frame is run, because running it changes both the
        // measured interval and the counter.
        const float decay = std::pow(0.9f, 60.0f * passes.FrameDt());
        const bool warm = passes.MotionPair().warmup < 1;
        const Img got = Run(tex, in, 2 * kW, 2 * kH);
        // The first frame has no earlier field to compute from and only supplies the history.
        if (n == 0) {
            prev = got;
            continue;
        }
        // For a sensitivity of 0.7 this gives 0.0504, and the ramp below ends at 0.146.
        const float thr = 0.14f + (0.012f - 0.14f) * 0.7f;
        float worst[3] = {0, 0, 0};
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) {
                float lc = 0;
                // The low bit of s steps in x and the high bit in y, which visits the 2 x 2 input
                // pixels under one field texel. The picture is opaque, so alpha plays no part.
                for (int s = 0; s < 4; ++s) {
                    const float* c = in.At(2 * i + (s & 1), 2 * j + (s >> 1));
                    lc += Luma(c[0], c[1], c[2]);
                }
                lc *= 0.25f;
                const float raw = Smoothstep(thr, thr * 2.5f + 0.02f, std::fabs(lc - prev.C(i, j, 2))) * (warm ? 1.f : 0.f);
                // The mean of the four direct neighbours; at the border the edge texel stands in
                // for the missing one.
                const float nb = 0.25f * (prev.Clamped(i + 1, j)[0] + prev.Clamped(i - 1, j)[0] +
                                          prev.Clamped(i, j + 1)[0] + prev.Clamped(i, j - 1)[0]);
                // Half of the old trail stays and half comes from the neighbours, so it spreads by
                // one texel per frame. A lone texel at 1 keeps 0.45 at a decay of 0.9 and gives
                // 0.1125 to each neighbour. New motion wins when it is stronger.
                const float hist = std::max(raw, (prev.C(i, j, 0) * 0.5f + nb * 0.5f) * decay);
                const float want[3] = {hist, raw, lc};
                // Only the largest error per channel is kept, so a failure gives one message and
                // not thousands.
                for (int ch = 0; ch < 3; ++ch) worst[ch] = std::max(worst[ch], std::fabs(got.C(i, j, ch) - want[ch]));
            }
        for (int ch = 0; ch < 3; ++ch) EXPECT_LT(worst[ch], 3e-3f) << "channel " << ch;
        if (n >= 3) {
            EXPECT_GT(passesref::MaxAbs(got, 1), 0.99f);  // the square's edges move
        }
        prev = got;
    }
}

// ---------------------------------------------------------------------------
// Reveal

class PassesReveal : public PassesTest {
protected:
    // The base fixture is set up first, then the passes are started and the parameters chosen.
    // Motion_Mode is already 1 before the first frame, so that frame counts as the request for the
    // reveal and begins its warm-up.
    void SetUp() override {
        PassesTest::SetUp();
        Start();
        params["Edge_Smooth"] = 0.0f;  // the copies equal the opaque input
        params["Motion_Mode"] = 1.0f;
        params["Motion_Sens"] = 0.6f;  // threshold 0.074
        tex = Texture(Img(32, 16), GL_RGBA8);
    }
    // The picture goes through an 8-bit texture, so values that are whole steps of 1/255 arrive
    // unchanged.
    void Step(const Img& picture) {
        passesref::UploadTexture(tex, picture, GL_RGBA8);
        RunFrame(Frame(tex, 32, 16));
    }
    GLuint tex = 0;
};

Img Grey8(float v) { return Img(32, 16, {v, v, v, 1}); }

TEST_F(PassesReveal, NeighbourhoodCountAndThresholdMatchCpuReference) {
    // A whole 8-bit step, so the changes around the threshold are exact: 146 is 18 steps up, or
    // 0.0706, and 147 is 19 steps, or 0.0745, with 0.074 in between.
    const float base = 128 / 255.f;
    auto withPixels = [&](std::initializer_list<std::pair<int, int>> pixels, float v) {
        Img img = Grey8(base);
        for (auto [x, y] : pixels) img.Set(x, y, {v, v, v, 1});
        return img;
    };
    // The raw value depends on how many of the 3 x 3 pixels changed: up to 2 give 0, 3 give 0.104,
    // 4 give 0.648, and 5 or more give 1. The corner of the block sees only four changed pixels,
    // itself included.
    struct Case {
        const char* name;
        Img after;
        int x, y;
        float raw;
        bool blackBefore = false;
    } cases[] = {
        {"luma change just below 0.074", Grey8(146 / 255.f), 10, 8, 0.0f},
        {"luma change just above 0.074", Grey8(147 / 255.f), 10, 8, 1.0f},
        {"one changed pixel", withPixels({{10, 8}}, 1.0f), 10, 8, 0.0f},
        {"three in a row", withPixels({{9, 8}, {10, 8}, {11, 8}}, 1.0f), 10, 8, 0.104f},
        {"a plus of five", withPixels({{10, 8}, {9, 8}, {11, 8}, {10, 7}, {10, 9}}, 1.0f), 10, 8, 1.0f},
        {"corner of a 3x3 block", withPixels({{9, 7}, {10, 7}, {11, 7}, {9, 8}, {10, 8}, {11, 8}, {9, 9}, {10, 9}, {11, 9}}, 0.0f), 11, 9, 0.648f},
        {"alpha drop of 0.1 on black", Img(32, 16, {0, 0, 0, 0.9f}), 5, 5, 1.0f, true},  // 0.1 x 0.8 >= 0.074
        {"alpha drop of 0.08 on black", Img(32, 16, {0, 0, 0, 0.92f}), 5, 5, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On black the luma stays 0 whatever the alpha, so these cases test the alpha part by
        // itself.
        const Img before = c.blackBefore ? Img(32, 16, {0, 0, 0, 1}) : Grey8(base);
        // Off for a frame, then three still frames: past both warm-ups.
        params["Motion_Mode"] = 0.0f;
        Step(before);
        params["Motion_Mode"] = 1.0f;
        for (int i = 0; i < 3; ++i) Step(before);
        const float decay = std::pow(0.92f, 60.0f * passes.FrameDt());
        // Read back before the step, because afterwards the current target is the new one and this
        // trail is needed as the reference's input.
        const Img hist = ReadTarget(passes.RevealPair().Current());
        Step(c.after);
        const Img cur = ReadTarget(passes.InputPair().Current());
        // The pair flips between two targets, so the one that is not current holds the frame
        // before. This is true only until the next step.
        const Img prev = ReadTarget(passes.InputPair().t[(passes.InputPair().index + 1) & 1]);
        const Img got = ReadTarget(passes.RevealPair().Current());
        EXPECT_NEAR(got.C(c.x, c.y, 1), c.raw, 2.5f / 255.f);
        float worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // The pixel itself is among the nine that are counted.
                int n = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        // The stabiliser's history holds straight colour.
                        const float* a = cur.Clamped(x + i, y + j);
                        const float* b = prev.Clamped(x + i, y + j);
                        // The larger of two changes decides: luma multiplied by alpha, or alpha
                        // scaled by 0.8. An alpha drop of 0.1 counts as 0.08 and passes 0.074,
                        // while a drop of 0.08 counts as 0.064 and does not.
                        const float d = std::max(std::fabs(Luma(a[0], a[1], a[2]) * a[3] - Luma(b[0], b[1], b[2]) * b[3]),
                                                 std::fabs(a[3] - b[3]) * 0.8f);
                        n += d >= 0.074f ? 1 : 0;
                    }
                const float raw = Smoothstep(2.5f, 5.0f, float(n));
                // The weights add up to 1, so an even trail is not changed by the blur. Unlike in
                // the motion field, the four neighbours are taken two pixels away.
                const float hb = 0.5f * hist.C(x, y, 0) + 0.125f * (hist.Clamped(x + 2, y)[0] + hist.Clamped(x - 2, y)[0] +
                                                                   hist.Clamped(x, y + 2)[0] + hist.Clamped(x, y - 2)[0]);
                const float want[4] = {std::max(raw, hb * decay), raw, 0.0f, 1.0f};
                for (int ch = 0; ch < 4; ++ch)
                    worst = std::max(worst, std::fabs(got.C(x, y, ch) * 255.f - std::round(want[ch] * 255.f)));
            }
        // The reference is rounded to 8-bit steps and may be off by one of them; the extra 0.001
        // is room for float error.
        EXPECT_LE(worst, 1.001f);
    }
}

TEST_F(PassesReveal, WarmsUpOnRequestAndLeavesTheTrailAloneWithoutIt) {
    const Img dark = Grey8(0.1f), bright = Grey8(0.9f);
    // The first two frames after the request see no motion however much
    // the picture changes.
    Step(dark);
    EXPECT_EQ(passesref::MaxAbs(ReadTarget(passes.RevealPair().Current()), 1), 0.0f);
    Step(bright);
    EXPECT_EQ(passesref::MaxAbs(ReadTarget(passes.RevealPair().Current()), 1), 0.0f);
    Step(dark);
    // The warm-up is over, and a luma change of 0.8 in every pixel gives the full count of nine,
    // so both raw motion and trail are 1.
    const Img moving = ReadTarget(passes.RevealPair().Current());
    EXPECT_EQ(moving.C(5, 5, 1), 1.0f);
    EXPECT_EQ(moving.C(5, 5, 0), 1.0f);

    // "No Motion": the motion field still runs, the reveal pass does not.
    const int index = passes.RevealPair().index, warmup = passes.RevealPair().warmup;
    // Remembered to show that the motion pair flips in the same frame in which the reveal pair
    // stands still.
    const int motionIndex = passes.MotionPair().index;
    const GLuint field = passes.RevealField();
    params["Motion_Mode"] = 0.0f;
    params["Edge_Smooth"] = 0.8f;  // the stabiliser itself keeps running
    Step(bright);
    EXPECT_TRUE(passes.StabilisedThisFrame());
    EXPECT_FALSE(passes.RevealActive());
    // An unchanged index and warm-up count show that the pass did not run at all, rather than
    // running and finding no motion. The trail read back below must still be the 1 from the last
    // active frame.
    EXPECT_EQ(passes.RevealPair().index, index);
    EXPECT_EQ(passes.RevealPair().warmup, warmup);
    EXPECT_EQ(passes.RevealField(), field);
    EXPECT_NE(passes.MotionPair().index, motionIndex);
    EXPECT_EQ(ReadTarget(passes.RevealPair().Current()).C(5, 5, 0), 1.0f);

    // Asked again: two more frames of warm-up, during which the trail fades.
    params["Motion_Mode"] = 1.0f;
    params["Edge_Smooth"] = 0.0f;
    // The picture turns from bright to dark here, yet the raw value must be 0 because the new
    // request started another warm-up. The old trail still loses one interval's decay, from 1 to
    // 0.92.
    Step(dark);
    const Img fading = ReadTarget(passes.RevealPair().Current());
    EXPECT_EQ(fading.C(5, 5, 1), 0.0f);
    EXPECT_NEAR(fading.C(5, 5, 0), 0.92f, 1.5f / 255.f);
}

}  // namespace
