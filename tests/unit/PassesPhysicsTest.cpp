// Body physics: one step of both stages against a CPU reference (flow,
// spread, persistence, spring and their limits), the warm-up, a still and a
// flat picture, a translating square, the spring without drive, the inertia
// low-pass against the wrapper's inline filter, and a frame without input.
#include "effects/glintcast/Quor_Glintcast.h"
#include "tests/unit/PassesRef.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using passesref::Img;
using passesref::PassesTest;
using passesref::Px;
using passesref::ReadTarget;
using passesref::Sample;
using passesref::Smoothstep;

// The loops index read-back images with these sizes, so they have to agree with the 480 by kFieldH
// targets that the tests allocate.
constexpr int kW = 480, kH = 64;

// Both members use the channel order of the render targets, so the test can compare them channel
// by channel with what it reads back.
struct PhysOut {
    Px v;      // stage 0: spring velocity, soft mask, luma
    Px p;      // stage 1: body velocity, displacement
    // Set from the raw values, before the speed gate and the warm factor are applied.
    bool clamped = false;  // a limit on vn, acc or D was reached
};

// The physics shader for one texel, in the shader's order of operations.
PhysOut PhysicsRef(const Img& field, const Img& phys, const Img& physV, float u, float v, float dt, bool warm,
                   float inertia) {
    // One field texel in picture units. Gradients are taken per picture unit, so velocities come
    // out in picture widths and heights per second, not in texels.
    const float ex = 1.0f / kW, ey = 1.0f / kH;
    auto sig = [&](float x, float y) {
        const Px f = Sample(field, x, y);
        return 0.75f * f[1] + 0.25f * f[3];
    };
    const Px F = Sample(field, u, v), Pp = Sample(phys, u, v), Vp = Sample(physV, u, v);
    // Least-squares flow over a 5 by 5 window of taps 1.5 texels apart. The sums collect products
    // of the spatial gradients and of gradient and time difference. The weight falls from 1 at the
    // centre to exp(-2), about 0.14, at the corners.
    float Sxx = 0, Sxy = 0, Syy = 0, Sxt = 0, Syt = 0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const float qx = u + i * ex * 1.5f, qy = v + j * ey * 1.5f;
            const float gx = (sig(qx + ex, qy) - sig(qx - ex, qy)) / (2 * ex);
            const float gy = (sig(qx, qy + ey) - sig(qx, qy - ey)) / (2 * ey);
            const Px pv = Sample(physV, qx, qy);
            // The previous frame's mask and luma come from channels 2 and 3 of the old stage 0
            // target. The mix must use the same 0.75 and 0.25 as sig, or a still picture would
            // show a change over time.
            const float t = (sig(qx, qy) - (0.75f * pv[2] + 0.25f * pv[3])) / dt;
            const float w = std::exp(-float(i * i + j * j) * 0.25f);
            Sxx += gx * gx * w;
            Sxy += gx * gy * w;
            Syy += gy * gy * w;
            Sxt += gx * t * w;
            Syt += gy * t * w;
        }
    const float tr = Sxx + Syy;
    // The damping grows with the gradient energy and has a small constant floor. It keeps the
    // determinant positive where the window has one edge direction or none. For a lone vertical
    // edge it shrinks the measured speed by about 2 percent.
    const float lambda = tr * 0.02f + 1e-3f;
    const float det = (Sxx + lambda) * (Syy + lambda) - Sxy * Sxy;
    // Cramer's rule for the damped 2 by 2 system. The minus sign is there because a picture moving
    // towards +x gets darker at a point where its brightness rises with x. In a flat window Sxt
    // and Syt are zero, so the result is zero too.
    float vn[2] = {-((Syy + lambda) * Sxt - Sxy * Syt) / std::max(det, 1e-6f),
                   -((Sxx + lambda) * Syt - Sxy * Sxt) / std::max(det, 1e-6f)};
    PhysOut out;
    for (float& c : vn) {
        if (std::fabs(c) > 4.0f) out.clamped = true;
        c = std::clamp(c, -4.0f, 4.0f);
    }
    // Speeds up to 0.03 become exactly zero and speeds from 0.09 pass whole; 0.06 is halved. One
    // texel per frame across 480 at 60 frames per second is 0.125, so it passes untouched.
    const float gate = Smoothstep(0.03f, 0.09f, std::hypot(vn[0], vn[1]));
    vn[0] *= gate;
    vn[1] *= gate;
    // Trust in the measurement, from the gradient energy in the window. It is zero in flat areas,
    // where only the spread velocity below counts, and zero for the whole picture during warm-up.
    const float w = Smoothstep(20.0f, 200.0f, tr) * (warm ? 1.f : 0.f);
    float nbr[2] = {0, 0}, wsum = 0;
    // Average last frame's velocity over a ring of eight taps 2.5 texels away. Taps on the body
    // weigh more, so motion measured at the rim travels inwards over the frames. The 0.3 keeps the
    // weight sum above zero where the mask is empty.
    for (int k = 0; k < 8; ++k) {
        const float an = 6.2831853f * float(k) / 8.0f;
        const float qx = u + std::cos(an) * ex * 2.5f, qy = v + std::sin(an) * ey * 2.5f;
        const float wm = 0.3f + Sample(field, qx, qy)[1];
        const Px pq = Sample(phys, qx, qy);
        nbr[0] += pq[0] * wm;
        nbr[1] += pq[1] * wm;
        wsum += wm;
    }
    const float inside = Smoothstep(0.3f, 0.7f, F[1]);
    // Velocity fades at a rate of 4 per second outside the body and 1.5 inside. At 60 frames per
    // second that keeps about 0.936 and 0.975 per frame.
    const float keep = std::exp(-dt * (4.0f + (1.5f - 4.0f) * inside));
    // Stiffness and damping of the spring. The damping is 0.35 of critical, about 7.0, so a
    // released displacement overshoots and rings before it rests.
    const float k = 101.0f, c = 2.0f * 0.35f * std::sqrt(k);
    float vel[2], sv[2], D[2];
    for (int a = 0; a < 2; ++a) {
        const float held = (nbr[a] / wsum) * 0.65f + Pp[a] * 0.35f;
        // At full trust the result is 60 percent measured flow and 40 percent faded old velocity.
        // At zero trust it is the faded velocity alone.
        vel[a] = (held * keep * (1 - w * 0.6f) + vn[a] * w * 0.6f) * (warm ? 1.f : 0.f);
        // The spring is driven by the change in body velocity over the frame, not by the velocity
        // itself, so steady motion lets the displacement return towards zero.
        const float accRaw = (vel[a] - Pp[a]) / dt;
        if (std::fabs(accRaw) > 6.0f) out.clamped = true;
        const float acc = std::clamp(accRaw, -6.0f, 6.0f);
        // The drive has a minus sign, so the displacement lags behind the acceleration. With
        // inertia at zero only stiffness and damping are left.
        sv[a] = Vp[a] + (-k * Pp[2 + a] - c * Vp[a] - acc * 3.0f * inertia) * dt;
        // The displacement uses the spring velocity just computed, not the old one. Swapping the
        // two updates would give different numbers from the shader. The limit on D below does not
        // feed back into sv.
        const float dRaw = Pp[2 + a] + sv[a] * dt;
        if (std::fabs(dRaw) > 0.08f) out.clamped = true;
        D[a] = std::clamp(dRaw, -0.08f, 0.08f);
    }
    const float wf = warm ? 1.f : 0.f;
    // Mask and luma are stored even while cold. The first warm frame needs them as its previous
    // picture, whereas velocity and displacement are held at zero.
    out.v = {sv[0] * wf, sv[1] * wf, F[1], F[3]};
    out.p = {vel[0], vel[1], D[0] * wf, D[1] * wf};
    return out;
}

// A soft-edged textured disc, twice the field size, centred at (cx, cy) in
// field texels.
Img Disc(float cx, float cy, float radius = 14.0f, int fieldH = kH) {
    // The picture has two pixels per field texel each way, so pixel centres are halved to get
    // field coordinates.
    Img in(2 * kW, 2 * fieldH);
    for (int y = 0; y < 2 * fieldH; ++y)
        for (int x = 0; x < 2 * kW; ++x) {
            const float fx = (x + 0.5f) / 2, fy = (y + 0.5f) / 2;
            const float d = std::hypot(fx - cx, fy - cy);
            // Coverage is 1 up to three texels inside the radius and falls to 0 at the radius.
            // With radius 14 the ramp runs from 11 to 14.
            const float a = std::clamp((radius - d) / 3.0f, 0.0f, 1.0f);
            // The shade depends on the place in the picture, not on the disc's centre. Moving the
            // disc moves its outline over a fixed texture.
            const float shade = 0.5f + 0.3f * std::sin(fx * 0.7f) * std::cos(fy * 0.9f);
            in.Set(x, y, {shade * a, shade * a * 0.8f, shade * a * 0.6f, a});
        }
    return in;
}

// Each Step is one host frame. Tests change hostStep, big and params between steps, and the new
// values apply from the next one.
class PassesPhysics : public PassesTest {
protected:
    // The picture must be 2 * kW by 2 * kH, since that is the size handed to Frame. The clock
    // advances after the passes have run, so the first frame gets the starting time.
    void Step(GLuint tex, const Img& picture) {
        passesref::UploadTexture(tex, picture);
        auto f = Frame(tex, 2 * kW, 2 * kH);
        f.inertiaFromField = big;
        passes.RunFields(f, quad);
        hostTime += hostStep;
    }
    // Mean body velocity where the field's soft mask is above one half.
    std::array<float, 2> BodyVelocity() {
        const Img field = ReadTarget(passes.SmoothPair().Current());
        const Img phys = ReadTarget(passes.PhysCurrent());
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (field.C(x, y, 1) > 0.5f) {
                    sx += phys.C(x, y, 0);
                    sy += phys.C(x, y, 1);
                    ++n;
                }
        // With no texel above one half the sums are zero and the divisor is 1, so the result is
        // zero rather than NaN.
        return {float(sx / std::max(n, 1)), float(sy / std::max(n, 1))};
    }
    double hostStep = 1.0 / 60.0;
    bool big = false;
};

// Each frame is predicted from the state read back just before it, so rounding differences do not
// pile up from frame to frame.
TEST_F(PassesPhysics, BothStagesMatchCpuReference) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    struct Scenario {
        const char* name;
        double hostStep;
        float inertia;
        bool violent;  // jumps far enough to reach every limit
    } scenarios[] = {{"steady drift", 1.0 / 60.0, 1.0f, false}, {"jumps", 1.0 / 240.0, 2.0f, true}};
    int round = 0;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // The first scenario asks for kFieldH twice; the second asks for kFieldH + 1 and then
        // kFieldH, so the size changes and changes back between scenarios.
        ASSERT_TRUE(passes.EnsureFieldTextures(480, kFieldH + (round++ % 2)));
        ASSERT_TRUE(passes.EnsureFieldTextures(480, kFieldH));
        hostStep = s.hostStep;
        params["Inertia"] = s.inertia;
        const GLuint tex = Texture(Disc(100, 32));
        int clampedTexels = 0;
        for (int n = 0; n < 7; ++n) {
            SCOPED_TRACE(testing::Message() << "frame " << n);
            // The old state, the warm-up counter and the index must be read before Step, because
            // the step moves the index and Current then names the newly written targets.
            const Img Pp = ReadTarget(passes.PhysCurrent()), Vp = ReadTarget(passes.PhysVCurrent());
            const bool warm = passes.PhysWarmup() < 1;
            const int index = passes.PhysIndex();
            // The drift is 1 texel in x and 0.3 in y per frame, or 0.125 widths and about 0.28
            // heights per second, well above the speed gate. The jumps go 100, 123, 106, 129 and
            // so on in x.
            const float cx = s.violent ? (n % 2 ? 120.0f : 100.0f) + n * 3.0f : 100.0f + n * 1.0f;
            const float cy = s.violent ? (n % 3 ? 30.0f : 36.0f) : 32.0f + 0.3f * n;
            Step(tex, Disc(cx, cy));
            // The reference uses the time step the passes report, not hostStep.
            const float dt = passes.FrameDt();
            EXPECT_NE(passes.PhysIndex(), index);
            const Img field = ReadTarget(passes.SmoothPair().Current());
            const Img gotP = ReadTarget(passes.PhysCurrent()), gotV = ReadTarget(passes.PhysVCurrent());
            float worstVel = 0, worstD = 0, worstSv = 0, worstSig = 0, maxVel = 0;
            // Every other column around the figure's path, and the edges of
            // the field, where the taps clamp.
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; x += (x < 40 || x >= 220) && x > 1 && x < kW - 2 ? 37 : 2) {
                    const PhysOut r = PhysicsRef(field, Pp, Vp, (x + 0.5f) / kW, (y + 0.5f) / kH, dt, warm, s.inertia);
                    clampedTexels += r.clamped ? 1 : 0;
                    for (int a = 0; a < 2; ++a) {
                        // Half floats keep 11 significant bits.
                        worstVel = std::max(worstVel, std::fabs(gotP.C(x, y, a) - r.p[a]) / (1e-2f + std::fabs(r.p[a])));
                        // The small constant keeps the division defined where the reference is
                        // zero. It is smaller than for the velocities because displacements stay
                        // within 0.08.
                        worstD = std::max(worstD, std::fabs(gotP.C(x, y, 2 + a) - r.p[2 + a]) / (1e-4f + std::fabs(r.p[2 + a])));
                        worstSv = std::max(worstSv, std::fabs(gotV.C(x, y, a) - r.v[a]) / (1e-2f + std::fabs(r.v[a])));
                        worstSig = std::max(worstSig, std::fabs(gotV.C(x, y, 2 + a) - r.v[2 + a]));
                        maxVel = std::max(maxVel, std::fabs(r.p[a]));
                    }
                }
            // Relative to the size of each value (half floats keep 11
            // significant bits; the solve amplifies rounding where it is
            // poorly conditioned).
            EXPECT_LT(worstVel, 0.05f);
            EXPECT_LT(worstD, 0.05f);
            EXPECT_LT(worstSv, 0.05f);
            EXPECT_LE(worstSig, 1e-3f);
            if (!warm) {
                // The first two frames carry no motion at all.
                EXPECT_EQ(passesref::MaxAbs(gotP, 0), 0.0f);
                EXPECT_EQ(passesref::MaxAbs(gotP, 1), 0.0f);
                EXPECT_EQ(passesref::MaxAbs(gotP, 2), 0.0f);
                EXPECT_EQ(passesref::MaxAbs(gotV, 0), 0.0f);
            } else {
                // Without this, a pass that wrote only zeros could agree with a reference that is
                // zero as well.
                EXPECT_GT(maxVel, 0.01f) << "the fixture must move";
            }
            // The limits are checked over the whole target, not only over the columns compared
            // above.
            for (int ch : {2, 3}) EXPECT_LE(passesref::MaxAbs(gotP, ch), 0.08f);
            for (int ch : {0, 1}) EXPECT_LE(passesref::MaxAbs(gotP, ch), 4.0f);
        }
        if (s.violent) {
            EXPECT_GT(clampedTexels, 0) << "the jumps must reach the limits";
        }
    }
}

// Exact zero is expected, not a small number: without a time difference or without gradients the
// flow vanishes, and the gate removes what rounding may leave. There is then nothing to spread or
// to drive the spring.
TEST_F(PassesPhysics, NoVelocityWithoutMotionOrWithoutStructure) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    struct Case {
        const char* name;
        float scope;
        bool flat;
    } cases[] = {{"still figure", 1, false}, {"flat picture getting brighter", 0, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params["Scope"] = c.scope;
        ASSERT_TRUE(passes.EnsureFieldTextures(480, kFieldH + 1 - (round++ % 2)));
        const GLuint tex = Texture(Disc(100, 32));
        for (int n = 0; n < 12; ++n) {
            // Brightness climbs from 0.2 to 0.75 over the twelve frames, so it changes on each
            // frame without reaching white.
            const float v = 0.2f + 0.05f * n;
            Step(tex, c.flat ? Img(2 * kW, 2 * kH, {v, v, v, 1}) : Disc(100, 32));
            const Img phys = ReadTarget(passes.PhysCurrent());
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(passesref::MaxAbs(phys, ch), 0.0f) << "frame " << n;
        }
    }
}

TEST_F(PassesPhysics, TranslatingFigureGivesItsVelocity) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    // A 2:1 field, so the flow's regularisation treats the axes alike enough
    // to compare them with one rule.
    constexpr int fh = 240;
    struct Case {
        float dx, dy;  // field texels per frame, at 60 frames per second
    } cases[] = {{1.5f, 0.0f}, {0.0f, -1.5f}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
        ASSERT_TRUE(passes.EnsureFieldTextures(480, fh + (round++ % 2)));
        ASSERT_TRUE(passes.EnsureFieldTextures(480, fh));
        const GLuint tex = Texture(Disc(200, 120, 20.0f, fh));
        for (int n = 0; n < 16; ++n) {
            // Step is not used here because it assumes height kH. Over 16 frames the centre moves
            // 22.5 texels, which keeps the disc clear of the borders.
            passesref::UploadTexture(tex, Disc(200 + c.dx * n, 120 + c.dy * n, 20.0f, fh));
            passes.RunFields(Frame(tex, 2 * kW, 2 * fh), quad);
            hostTime += hostStep;
        }
        // The expected speeds are 1.5 / 480 * 60 = 0.1875 widths per second and -1.5 / 240 * 60 =
        // -0.375 heights per second. The 60 relies on the default hostStep.
        const float want[2] = {c.dx / kW * 60.0f, c.dy / fh * 60.0f};
        const int axis = c.dx != 0 ? 0 : 1;
        // Over the body (soft mask above one half): the mean velocity along
        // the motion over the whole body and over its rim, where the flow is
        // measured rather than spread, the strongest along it, and the mean
        // across it.
        const Img field = ReadTarget(passes.SmoothPair().Current());
        const Img phys = ReadTarget(passes.PhysCurrent());
        double sum = 0, rimSum = 0, acrossSum = 0;
        float peak = 0;
        int n = 0, rim = 0;
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < kW; ++x)
                if (field.C(x, y, 1) > 0.5f) {
                    // A ratio to the expected velocity: 1 is exact, and a negative value means
                    // motion the wrong way.
                    const float along = phys.C(x, y, axis) / want[axis];
                    sum += along;
                    acrossSum += phys.C(x, y, 1 - axis);
                    peak = std::max(peak, along);
                    ++n;
                    if (field.C(x, y, 1) < 0.9f) {
                        rimSum += along;
                        ++rim;
                    }
                }
        // Both counts are divisors below, and a mask with too few texels would make the means
        // worthless.
        ASSERT_GT(n, 100);
        ASSERT_GT(rim, 20);
        const float mean = float(sum / n), rimMean = float(rimSum / rim), across = float(acrossSum / n);
        // The lower bound is looser than the rim's, because velocity spread into the interior
        // fades on the way.
        EXPECT_GT(mean, 0.15f);
        EXPECT_LT(mean, 1.2f);
        EXPECT_GT(rimMean, 0.3f);
        EXPECT_LT(rimMean, 1.2f);
        EXPECT_GT(peak, 0.7f);
        EXPECT_LT(peak, 1.3f);
        EXPECT_LT(std::fabs(across), 0.1f * std::fabs(want[axis]));
    }
}

TEST_F(PassesPhysics, DisplacementSettlesAndHasNoDriveWithoutInertia) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    params["Inertia"] = 2.0f;
    const GLuint tex = Texture(Disc(100, 32));
    int n = 0;
    // The counter n carries on into the second loop, so the disc's path has no jump when the drive
    // is switched off.
    for (; n < 12; ++n) Step(tex, Disc(100 + 2.0f * n, 32));
    const float driven = std::max(passesref::MaxAbs(ReadTarget(passes.PhysCurrent()), 2),
                                  passesref::MaxAbs(ReadTarget(passes.PhysCurrent()), 3));
    EXPECT_GT(driven, 1e-3f);
    // Still moving, but no drive: the spring rings down to rest.
    params["Inertia"] = 0.0f;
    // Longer steps give the spring three seconds to settle in 45 frames. The disc now moves 2 /
    // 480 * 15 = 0.0625 widths per second, which is inside the gate's ramp, so a reduced body
    // velocity remains.
    hostStep = 1.0 / 15.0;
    for (int i = 0; i < 45; ++i, ++n) Step(tex, Disc(100 + 2.0f * n, 32));
    const Img phys = ReadTarget(passes.PhysCurrent());
    EXPECT_LT(passesref::MaxAbs(phys, 2), 1e-3f);
    EXPECT_LT(passesref::MaxAbs(phys, 3), 1e-3f);
    EXPECT_GT(std::fabs(BodyVelocity()[0]), 1e-3f) << "the body still moves";
}

TEST_F(PassesPhysics, LowpassEqualsTheWrappersInlineFilter) {
    Start();
    params["Edge_Smooth"] = 0.0f;
    params["Inertia"] = 2.0f;
    big = true;
    const GLuint tex = Texture(Disc(100, 32));
    // The host's viewport gives the disc its shape on screen.
    glViewport(0, 0, 2560, 1600);
    for (int n = 0; n < 10; ++n) Step(tex, Disc(100 + 3.0f * n, 32));
    const Img phys = ReadTarget(passes.PhysCurrent());
    const Img low = ReadTarget(passes.Lowpass());
    // The comparison below would prove nothing on an all-zero displacement.
    ASSERT_GT(passesref::MaxAbs(phys, 2), 1e-3f);
    // As the wrapper filters inline: nine golden-angle taps, the disc made
    // round with resolution.y / resolution.x, the centre counted twice, / 10.
    const float aspYX = 1600.0f / 2560.0f;
    float worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
            float sum[2] = {0, 0};
            for (int k = 0; k < 9; ++k) {
                const float an = 2.39996f * float(k);
                // The square root spreads the taps evenly over the disc's area: tap 2 sits at
                // radius 0.02 and tap 8 at 0.04.
                const float rr = k == 0 ? 0.0f : 0.04f * std::sqrt(float(k) / 8.0f);
                // On screen the outer radius is 0.04 * 0.625 * 2560 = 64 pixels across and 0.04 *
                // 1600 = 64 pixels down.
                const Px d = Sample(phys, std::clamp(u + std::cos(an) * rr * aspYX, 0.0f, 1.0f),
                                    std::clamp(v + std::sin(an) * rr, 0.0f, 1.0f));
                // The weights add up to 2 + 8 = 10, so a uniform displacement passes through
                // unchanged.
                sum[0] += d[2] * (k == 0 ? 2.0f : 1.0f);
                sum[1] += d[3] * (k == 0 ? 2.0f : 1.0f);
            }
            // The displacement is read from channels 2 and 3 of the physics target but lands in
            // channels 0 and 1 of the low-pass.
            for (int a = 0; a < 2; ++a) worst = std::max(worst, std::fabs(low.C(x, y, a) - sum[a] / 10.0f));
            EXPECT_EQ(low.C(x, y, 2), 0.0f);
            EXPECT_EQ(low.C(x, y, 3), 1.0f);
        }
    EXPECT_LT(worst, 2e-4f);
    glViewport(0, 0, 480, kFieldH);
}

TEST_F(PassesPhysics, LowpassRunsOnlyForBigOutputsWithInertia) {
    Start();
    struct Case {
        bool big;
        float inertia;
        bool runs;
    } cases[] = {{true, 1.0f, true}, {false, 1.0f, false}, {true, 0.0f, false}};
    const GLuint tex = Texture(Disc(100, 32));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "big " << c.big << " inertia " << c.inertia);
        {
            // A marker the pass would overwrite.
            GLint prev = 0;
            // The binding and the clear colour are put back after the marker is drawn, so the step
            // that follows does not inherit them.
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev);
            glBindFramebuffer(GL_FRAMEBUFFER, passes.Lowpass().framebuffer);
            glViewport(0, 0, 480, kFieldH);
            glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prev));
        }
        big = c.big;
        params["Inertia"] = c.inertia;
        Step(tex, Disc(100, 32));
        // The pass writes alpha 1 even when the displacement is zero, so alpha tells a run from
        // the 0.5 marker on the very first frame too.
        EXPECT_EQ(ReadTarget(passes.Lowpass()).C(10, 10, 3), c.runs ? 1.0f : 0.5f);
    }
}

// The frame driver returns before any analysis pass when there is no input:
// no index, warm-up counter or recorded time moves.
TEST(PassesFrameWithoutInput, ChangesNoAnalysisState) {
    // Declared before the effect, so the context outlives it.
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    Quor_Glintcast e;
    ffgl::FFGLViewportStruct vp{0, 0, 64, 32};
    ASSERT_EQ(e.InitGL(&vp).UIntValue, ffgl::FF_SUCCESS);
    zyn::RenderTarget host;
    ASSERT_TRUE(zyn::CreateTarget(host, 64, 32, GL_RGBA8));
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, 64, 32);
    e.GetParam("Motion_Mode")->SetValue(1.0f);  // every analysis pass runs
    const GLuint texName = passesref::MakeTexture(Disc(10, 10), GL_RGBA8);
    ffgl::FFGLTextureStruct input{64, 32, 64, 32, texName};
    ffgl::FFGLTextureStruct* list[] = {&input};
    ffgl::ProcessOpenGLStruct withInput{1, list, host.framebuffer};

    struct Snapshot {
        int smooth[2], motion[2], input[2], reveal[2], phys[2];
        double time;
        float dt;
        bool stab, reveals;
        // Times are compared exactly on purpose: state that was not touched must be identical, not
        // merely close.
        bool operator==(const Snapshot& o) const {
            auto same = [](const int* a, const int* b) { return a[0] == b[0] && a[1] == b[1]; };
            return same(smooth, o.smooth) && same(motion, o.motion) && same(input, o.input) &&
                   same(reveal, o.reveal) && same(phys, o.phys) && time == o.time && dt == o.dt && stab == o.stab &&
                   reveals == o.reveals;
        }
    };
    auto snap = [&] {
        const auto& a = e.Analysis();
        return Snapshot{{a.SmoothPair().index, a.SmoothPair().warmup},
                        {a.MotionPair().index, a.MotionPair().warmup},
                        {a.InputPair().index, a.InputPair().warmup},
                        {a.RevealPair().index, a.RevealPair().warmup},
                        {a.PhysIndex(), a.PhysWarmup()},
                        a.RecordedPhysTime(),
                        a.FrameDt(),
                        a.StabiliserActive(),
                        a.RevealActive()};
    };
    e.SetTime(5.0);
    ASSERT_EQ(e.ProcessOpenGL(&withInput).UIntValue, ffgl::FF_SUCCESS);
    e.SetTime(5.03);
    ASSERT_EQ(e.ProcessOpenGL(&withInput).UIntValue, ffgl::FF_SUCCESS);
    const Snapshot before = snap();
    // Two frames must have used up these warm-up counters; otherwise a frozen counter at its start
    // could hide a change.
    ASSERT_EQ(before.smooth[1], 0);
    ASSERT_EQ(before.reveal[1], 0);
    ASSERT_TRUE(before.stab);

    // The clock moves on before the failing calls, so a driver that recorded the time too early
    // would be noticed.
    e.SetTime(5.06);
    ffgl::FFGLTextureStruct* none[] = {nullptr};
    // Three forms of missing input are tried: a null texture in the list, a count of zero with a
    // valid list, and no argument struct at all.
    ffgl::ProcessOpenGLStruct noTexture{1, none, host.framebuffer}, noInputs{0, list, host.framebuffer};
    EXPECT_EQ(e.ProcessOpenGL(&noTexture).UIntValue, ffgl::FF_FAIL);
    EXPECT_EQ(e.ProcessOpenGL(&noInputs).UIntValue, ffgl::FF_FAIL);
    EXPECT_EQ(e.ProcessOpenGL(nullptr).UIntValue, ffgl::FF_FAIL);
    EXPECT_TRUE(snap() == before);

    // The next frame with input moves on from where the last one left off.
    ASSERT_EQ(e.ProcessOpenGL(&withInput).UIntValue, ffgl::FF_SUCCESS);
    const Snapshot after = snap();
    EXPECT_NE(after.smooth[0], before.smooth[0]);
    EXPECT_NE(after.phys[0], before.phys[0]);
    EXPECT_NE(after.reveal[0], before.reveal[0]);
    EXPECT_DOUBLE_EQ(after.time, 5.06);
    // The step is 5.06 - 5.03, measured from the last frame that had input. Had a failed call
    // recorded 5.06, it would not come out as 0.03.
    EXPECT_NEAR(after.dt, 0.03f, 1e-6f);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &texName);
    // GL objects are released while the context is still current, after the target has been
    // unbound.
    zyn::ReleaseTarget(host);
    e.DeInitGL();
}

}  // namespace
