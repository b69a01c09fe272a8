// The analysis passes over a show's length: the reveal trail of a picture that
// stops moving fades to nothing, and the stabilised alpha of a figure that has
// left reaches 0 without its held colour drifting, at 60 and 240 frames per
// second.
#include "tests/unit/PassesRef.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using passesref::Img;
using passesref::PassesTest;
using passesref::ReadTarget;

class LongShowPasses : public PassesTest {
protected:
    // Sets the frame interval the passes measure to 1/fps. Afterwards only the
    // stabiliser and the reveal pass run, which is all these tests look at.
    void SetFrameRate(GLuint tex, int w, int h, double fps) {
        for (int i = 0; i < 2; ++i) {
            hostTime += 1.0 / fps;
            RunFrame(Frame(tex, w, h));
        }
    }
    void Stabilise(GLuint tex, int w, int h) { passes.RunStabiliser(Frame(tex, w, h), quad); }
};

// A square blinks on a grey ground for 20 frames, then the picture stays
// still: the trail must fall as the decay implies, to 0.
TEST_F(LongShowPasses, RevealTrailFadesToZeroAtAnyFrameRate) {
    Start();
    params["Edge_Smooth"] = 0.0f;  // the copies equal the opaque input
    params["Motion_Mode"] = 1.0f;
    struct Case {
        double fps;
        float decay;
        double stillSeconds;
    } cases[] = {{60, 0.92f, 2.0}, {60, 0.99f, 6.0}, {240, 0.99f, 5.0}, {240, 0.92f, 3.0}};
    Img ground(32, 16, {0.25f, 0.25f, 0.25f, 1}), square = ground;
    for (int y = 4; y < 12; ++y)
        for (int x = 10; x < 22; ++x) square.Set(x, y, {0.9f, 0.9f, 0.9f, 1});
    const GLuint tex = Texture(ground, GL_RGBA8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, decay " << c.decay);
        params["Motion_Decay"] = c.decay;
        SetFrameRate(tex, 32, 16, c.fps);
        for (int n = 0; n < 20; ++n) {
            passesref::UploadTexture(tex, n % 2 ? square : ground, GL_RGBA8);
            Stabilise(tex, 32, 16);
        }
        ASSERT_GT(passesref::MaxAbs(ReadTarget(passes.RevealPair().Current()), 0), 0.9f) << "the blinking registers";
        passesref::UploadTexture(tex, ground, GL_RGBA8);
        const int still = int(std::lround(c.stillSeconds * c.fps));
        float half = -1.0f;  // the trail half-way through
        for (int n = 0; n < still; ++n) {
            Stabilise(tex, 32, 16);
            if (n == still / 2) half = passesref::MaxAbs(ReadTarget(passes.RevealPair().Current()), 0);
        }
        const float end = passesref::MaxAbs(ReadTarget(passes.RevealPair().Current()), 0);
        const float wantHalf = std::pow(c.decay, float(60.0 * (still / 2 + 1) / c.fps));
        const float wantEnd = std::pow(c.decay, float(60.0 * c.stillSeconds));
        EXPECT_LE(half, wantHalf * 1.02f + 1e-3f);
        EXPECT_LE(end, wantEnd * 1.02f + 1e-3f);
        // Once far below anything the reveal shows, the trail is exactly 0.
        if (wantEnd < 1e-4f) {
            EXPECT_EQ(end, 0.0f);
        }
    }
}

// The input's alpha ramps from 1 to 0 over 20 frames and stays 0: the
// stabilised copy must reach alpha 0, and while it fades its straight colour
// stays the figure's colour.
TEST_F(LongShowPasses, StabilisedAlphaOfALeftFigureReachesZero) {
    Start();
    struct Case {
        double fps;
        float edgeSmooth;
    } cases[] = {{60, 0.8f}, {240, 1.0f}, {30, 0.5f}};
    const float colour[3] = {0.8f, 0.5f, 0.2f};
    const GLuint tex = Texture(Img(16, 8), GL_RGBA8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, Edge_Smooth " << c.edgeSmooth);
        params["Edge_Smooth"] = c.edgeSmooth;
        SetFrameRate(tex, 16, 8, c.fps);
        float worstColour = 0.0f;
        for (int n = 0; n < 220; ++n) {
            const float a = std::max(0.0f, 1.0f - float(n) / 20.0f);
            passesref::UploadTexture(tex, Img(16, 8, {colour[0] * a, colour[1] * a, colour[2] * a, a}), GL_RGBA8);
            Stabilise(tex, 16, 8);
            // The history keeps the straight colour (the picture is it times
            // alpha, checked against a reference elsewhere). Where the held
            // colour is still visible, it is the figure's.
            const Img history = ReadTarget(passes.InputPair().Current());
            const float* h = history.At(7, 3);
            if (h[3] >= 0.05f)
                for (int ch = 0; ch < 3; ++ch) worstColour = std::max(worstColour, std::fabs(h[ch] - colour[ch]));
        }
        const Img got = ReadTarget(passes.InputPictureTarget());
        EXPECT_EQ(passesref::MaxAbs(got, 3), 0.0f) << "alpha left at " << got.C(7, 3, 3) * 255.0f << "/255";
        EXPECT_EQ(passesref::MaxAbs(got, 0), 0.0f);
        EXPECT_LT(worstColour, 0.05f);
    }
}

}  // namespace
