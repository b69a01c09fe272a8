// The long-run check: the plugin with its clocks and counters at 1 minute,
// 1 hour, 24 hours and 30 days of a show, against minute 1. Picture
// statistics of the look (lit share of the dots, frame-to-frame change of the
// rays, sparkle count) on the host-time clock (FX_DEMO_CLOCK) and on the
// steady clock aged as a long-running instance, and where the debris is born
// and how widely, with its frame counter started high. The clock source is
// chosen once per process, hence a process of its own.
#include "effects/glintcast/Quor_Glintcast.h"
#include "host/Host.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/DebrisRef.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kW = 256, kH = 108;
constexpr double kMinute = 60, kHour = 3600, kDay = 86400;
constexpr int kSparkleFrames = 40;

// Statistics of a few frames of the look, one component at a time.
struct LookStats {
    double dotsLit = 0;      // share of pixels a dot lights
    double rayChange = 0;    // mean alpha change of the rays between frames
    double changedPairs = 0; // share of frame pairs in which the rays moved at all
    double sparkles = 0;     // lit sparkle pixels per frame
};

class LongRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        ASSERT_TRUE(testsupport::LoadPluginGL());
        // A still, opaque picture with a luma ramp, so the dots see a range.
        std::vector<uint8_t> px(size_t(kW) * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = &px[(size_t(y) * kW + x) * 4];
                p[0] = uint8_t(40 + 180 * x / kW);
                p[1] = uint8_t(30 + 150 * y / kH);
                p[2] = 60;
                p[3] = 255;
            }
        ASSERT_TRUE(input.create(px.data(), kW, kH));
        ASSERT_TRUE(target.create(kW, kH));
    }

    // Chooses the host-time clock (FX_DEMO_CLOCK) for the frames to come.
    static void UseHostTimeClock() {
        ::setenv("FX_DEMO_CLOCK", "1", 1);
        ffglqs::Plugin::ResetClockSourceForTesting();
    }
    static void InitGL(Quor_Glintcast& e) {
        ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
        ASSERT_EQ(e.InitGL(&vp).UIntValue, ffgl::FF_SUCCESS);
    }

    static void Set(Quor_Glintcast& e, const char* name, float v) {
        auto p = e.GetParam(name);
        ASSERT_NE(p, nullptr) << name;
        p->SetValue(v);
    }

    std::vector<uint8_t> Frame(Quor_Glintcast& e, double hostTime) {
        e.SetTime(hostTime);
        target.bind();
        glViewport(0, 0, kW, kH);
        ffgl::FFGLTextureStruct tex = input.ffglStruct();
        ffgl::FFGLTextureStruct* list[] = {&tex};
        ffgl::ProcessOpenGLStruct pgl{1, list, target.fbo()};
        EXPECT_EQ(e.ProcessOpenGL(&pgl).UIntValue, ffgl::FF_SUCCESS);
        return target.read();
    }

    // Runs the three components of the look, the host time starting at
    // `hostStart`: dots and rays on frames 1/60 s apart, sparkles on frames
    // 1.3 s apart (consecutive draws of them shift one pattern by a block, so
    // near frames would count nearly the same sparkles). With `steady`, the
    // steady clock is moved on by those 1.3 s instead.
    LookStats Measure(Quor_Glintcast& e, double hostStart, bool steady = false) {
        // A frame lights about ten sparkle blocks, a count that varies from
        // pattern to pattern by a third: with ten patterns two measurements
        // differ by more than the tolerance below in a few runs in a hundred
        // (one loaded sanitizer run failed so on the steady clock, whose
        // patterns depend on how long the frames take); with forty, the
        // tolerance is five standard deviations.
        const int dotFrames = 3, rayFrames = 6, sparkleFrames = kSparkleFrames;
        LookStats s;
        Set(e, "Scope", 0.0f);  // "Full Frame": the whole picture is the figure
        // Dots only.
        Set(e, "Density", 0.8f);
        Set(e, "Rays", 0.0f);
        Set(e, "Scatter", 0.0f);
        for (int f = 0; f < dotFrames; ++f) {
            const auto px = Frame(e, hostStart + f / 60.0);
            for (size_t i = 3; i < px.size(); i += 4) s.dotsLit += px[i] > 12 ? 1 : 0;
        }
        s.dotsLit /= double(dotFrames) * kW * kH;
        // Rays only.
        Set(e, "Density", 0.0f);
        Set(e, "Rays", 1.0f);
        std::vector<uint8_t> prev;
        for (int f = 0; f < rayFrames; ++f) {
            const auto px = Frame(e, hostStart + (dotFrames + f) / 60.0);
            if (!prev.empty()) {
                double d = 0;
                for (size_t i = 3; i < px.size(); i += 4) d += std::abs(int(px[i]) - int(prev[i])) / 255.0;
                s.rayChange += d / (kW * kH);
                s.changedPairs += d > 0 ? 1 : 0;
            }
            prev = px;
        }
        s.rayChange /= rayFrames - 1;
        s.changedPairs /= rayFrames - 1;
        // Sparkles only.
        Set(e, "Rays", 0.0f);
        Set(e, "Scatter", 1.0f);
        for (int f = 0; f < sparkleFrames; ++f) {
            if (steady) e.AgeSteadyClockForTesting(1.3);
            const auto px = Frame(e, hostStart + 0.2 + f * 1.3);
            for (size_t i = 3; i < px.size(); i += 4) s.sparkles += px[i] > 128 ? 1 : 0;
        }
        s.sparkles /= sparkleFrames;
        return s;
    }

    static void ExpectSameLook(const LookStats& got, const LookStats& minute1) {
        EXPECT_NEAR(got.dotsLit, minute1.dotsLit, 0.15 * minute1.dotsLit);
        EXPECT_NEAR(got.rayChange, minute1.rayChange, 0.3 * minute1.rayChange);
        EXPECT_GE(got.changedPairs, 0.9);
        EXPECT_NEAR(got.sparkles, minute1.sparkles, 0.35 * minute1.sparkles);
    }

    testsupport::GLTestContext gl;
    host::InputTexture input;
    host::HostFramebuffer target;
};

TEST_F(LongRun, HostTimeClockKeepsTheLook) {
    UseHostTimeClock();
    Quor_Glintcast e;
    InitGL(e);
    const LookStats minute1 = Measure(e, kMinute);
    ASSERT_GT(minute1.dotsLit, 0.02);
    ASSERT_GT(minute1.rayChange, 0.0);
    ASSERT_GT(minute1.sparkles, 5.0);
    for (double t : {kHour, kDay, 30 * kDay}) {
        SCOPED_TRACE(testing::Message() << "host time " << t << " s");
        ExpectSameLook(Measure(e, t + 0.5), minute1);
    }
    e.DeInitGL();
    ::unsetenv("FX_DEMO_CLOCK");
}

TEST_F(LongRun, SteadyClockKeepsTheLookAfterAMonth) {
    ::unsetenv("FX_DEMO_CLOCK");
    ffglqs::Plugin::ResetClockSourceForTesting();
    LookStats minute1;
    Quor_Glintcast e;
    ffgl::FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(e.InitGL(&vp).UIntValue, ffgl::FF_SUCCESS);
    double aged = 0;
    for (double age : {kMinute, kHour, kDay, 7 * kDay, 30 * kDay}) {
        SCOPED_TRACE(testing::Message() << "instance aged " << age << " s");
        e.AgeSteadyClockForTesting(age - aged);
        aged = age + 1.3 * kSparkleFrames;  // Measure moves it on by its sparkle frames
        // The host time is ignored by this clock; the frames are as far apart
        // as rendering them takes.
        const LookStats s = Measure(e, 0.0, true);
        // The clock handed to the look keeps a frame's worth of precision.
        EXPECT_GT(e.GetDeltaTime(), 0.0f);
        EXPECT_LT(std::fabs(e.GetTime()), 1.0e4f);
        // The terms of the look are reduced from the clock itself, never
        // wrapped: the same phases as the host-time clock's at any age.
        EXPECT_GE(e.GetClockSeconds(), age);
        if (age == kMinute) {
            minute1 = s;
            ASSERT_GT(minute1.sparkles, 5.0);
            EXPECT_GE(minute1.changedPairs, 0.9);
        } else {
            // The frames' spacing follows the machine's speed, so only the
            // statistics that do not depend on it are compared.
            EXPECT_NEAR(s.dotsLit, minute1.dotsLit, 0.15 * minute1.dotsLit);
            EXPECT_GE(s.changedPairs, 0.9);
            EXPECT_NEAR(s.sparkles, minute1.sparkles, 0.35 * minute1.sparkles);
        }
    }
    e.DeInitGL();
}

// Frames across a wrap of the clock change no more of the picture than an
// ordinary pair 1/60 s apart: not where the float clock of the shaders used
// to wrap (4096 s, 8192 s), nor at hour 24 or a month. Every look that runs
// with the clock is on: the rays, both dot layers with the second drifting,
// the sparkles and the relief's lumpy rim.
TEST_F(LongRun, NoSeamWhereTheClockWraps) {
    UseHostTimeClock();
    Quor_Glintcast e;
    InitGL(e);
    Set(e, "Scope", 0.0f);
    Set(e, "Density", 0.8f);
    Set(e, "Rays", 1.0f);
    Set(e, "Scatter", 1.0f);
    Set(e, "Studio_3D", 0.8f);
    // Share of pixels that change by more than 8 levels in some channel
    // between the frames 1/120 s before and after `at`, after a few frames
    // leading up to it so the fields have settled on the still picture.
    const auto changedAcross = [&](double at) {
        for (int f = 6; f >= 2; --f) Frame(e, at - f / 60.0);
        const auto before = Frame(e, at - 1.0 / 120.0);
        const auto after = Frame(e, at + 1.0 / 120.0);
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); i += 4) {
            int d = 0;
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(before[i + c]) - int(after[i + c])));
            changed += d > 8 ? 1 : 0;
        }
        return double(changed) / (kW * kH);
    };
    const double ordinary = changedAcross(100.3);
    ASSERT_GT(ordinary, 0.0) << "the look does not move at all";
    std::printf("pixels changed by more than 8 levels: %.2f %% across 100.3 s\n", 100.0 * ordinary);
    for (double at : {4096.0, 2 * 4096.0, 3 * 4096.0, kDay, 30 * kDay}) {
        SCOPED_TRACE(testing::Message() << "clock at " << at << " s");
        const double across = changedAcross(at);
        std::printf("pixels changed by more than 8 levels: %.2f %% across %.0f s\n", 100.0 * across, at);
        EXPECT_LE(across, 2.0 * ordinary + 0.005) << "an ordinary pair changes " << ordinary;
    }
    e.DeInitGL();
    ::unsetenv("FX_DEMO_CLOCK");
}

// The debris with its frame counter started// The debris with its frame counter started at a 60 fps show's 1 minute,
// 1 hour, 24 hours and 30 days, against its first seconds.
using LongRunDebris = debrisref::DebrisSim;

TEST_F(LongRunDebris, BirthsKeepTheirVarietyAndSpread) {
    const debrisref::BirthStats start = debrisref::MeasureBirths(debris, quad, 1, 120);
    ASSERT_GT(start.perFrame, 8.0);
    EXPECT_GT(start.distinct, 0.95);
    for (unsigned counter : {3600u, 216000u, 5184000u, 155520000u}) {
        SCOPED_TRACE(testing::Message() << "frame counter " << counter);
        const debrisref::BirthStats b = debrisref::MeasureBirths(debris, quad, counter, 120);
        EXPECT_NEAR(b.perFrame, start.perFrame, 0.2 * start.perFrame);
        EXPECT_GT(b.distinct, 0.95) << "births repeat the same points";
        EXPECT_NEAR(b.spreadX, start.spreadX, 0.2 * start.spreadX);
        EXPECT_NEAR(b.spreadY, start.spreadY, 0.2 * start.spreadY);
    }
}

}  // namespace
