// CPU reference of the Glintcast look: the effect's per-pixel formula (ray
// fan, two dot layers, sparkles, output stage) in single precision, over the
// same inputs the effect shader reads. Used to check the assembled shader
// pixel by pixel.
#pragma once

#include "tests/unit/CpuShaderRef.h"

#include <algorithm>
#include <cmath>

namespace glintref {

using cpuref::Env;
using cpuref::Image;
using cpuref::vec2;
using cpuref::vec3;
using cpuref::vec4;

// The eight effect parameters, at their defaults.
struct GlintParams {
    float Density = 0.8f;
    float Dot = 2.2f;
    float Rays = 0.6f;
    float Speed = 1.0f;
    float Scatter = 0.4f;
    float Hue = 0.1f;
    float Volume_3D = 0.0f;
    float Mix = 1.0f;
};

constexpr float kTau = 6.28318530718f;

inline vec3 hsv2rgb(vec3 c) {
    vec3 k = cpuref::fract(vec3(c.x) + vec3(0.0f, 2.0f / 3.0f, 1.0f / 3.0f)) * 6.0f - 3.0f;
    vec3 ramp = cpuref::clamp(cpuref::fabs(k) - 1.0f, 0.0f, 1.0f);
    return c.z * cpuref::mix(vec3(1.0f), ramp, c.y);
}

inline vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(cpuref::fract(h), sat, 1.0f)); }

// The output stage: relief on the effect colour, a crossfade of the
// premultiplied input and effect by Mix, guarded premultiplied result. The
// light colour arrives weighted by its coverage once and is weighted by it
// again (the picture over black); the alpha carries the same two factors,
// raised to the brightest channel where overlapping lights add up past the
// coverage. (The reference draws a body at rest, so the input is read at uv.)
inline vec4 finish(const Env& env, const GlintParams& g, vec3 col, float alpha, vec2 uv) {
    vec4 o = env.srcPM(uv);
    vec3 lit = cpuref::clamp(env.vol3D(cpuref::clamp(col, 0.0f, 1.0f), uv, g.Volume_3D), 0.0f, 1.0f);
    float a = cpuref::clampf(alpha, 0.0f, 1.0f);
    float cover = a * std::max(a, std::max(lit.x, std::max(lit.y, lit.z)));
    vec4 e(lit * a, cover);
    return cpuref::safePM(o * (1.0f - g.Mix) + e * g.Mix);
}

// The same stage as it stood while alpha took the coverage once only (the
// colour then still dimmed by it): the premultiplied colour over black that
// the look keeps.
inline vec4 finishCoverageOnce(const Env& env, const GlintParams& g, vec3 col, float alpha, vec2 uv) {
    vec4 o = env.srcPM(uv);
    vec3 lit = cpuref::clamp(env.vol3D(cpuref::clamp(col, 0.0f, 1.0f), uv, g.Volume_3D), 0.0f, 1.0f);
    float a = cpuref::clampf(alpha, 0.0f, 1.0f);
    return cpuref::safePM(o * (1.0f - g.Mix) + vec4(lit * a, a) * g.Mix);
}

// What the look lays on one pixel before its output stage: the light colour
// and coverage, and each light on its own (rays, each dot layer's coverage
// and colour, sparkles), so that a test can tell which lights a pixel holds.
struct Lights {
    vec3 col;
    float aa = 0.0f;
    float rays = 0.0f;
    float dt[2] = {0.0f, 0.0f};
    vec3 dotColour[2];  // dc x 1.3, the colour a dot has where it is lit in full
    float sparkle = 0.0f;
};

// The lights of one pixel. `fragCoord` is the window position of the pixel
// centre and `uv` the picture coordinate the effect samples with.
inline Lights GlintcastLights(const Env& env, const GlintParams& g, vec2 fragCoord, vec2 uv) {
    Lights out;
    using namespace cpuref;
    vec2 P = env.toP(uv);
    float px = env.PX();
    // The clock terms as the plugin hands them to the shader.
    const Quor_Glintcast::ClockPhases ph = Quor_Glintcast::PhasesAt(env.time, g.Speed);
    vec3 gold = hueRGB(g.Hue, 0.6f);
    vec3 col(0.0f);
    float aa = 0.0f;

    // Ray fan.
    vec2 c{env.ASPECT() * 0.5f, 0.55f};
    vec2 d = P - c;
    float an = gatan(d.y, d.x);
    float r = length(d);
    float ray = gpow(std::max(0.0f, std::sin(an * 40.0f + hash11(std::floor(an * 40.0f / kTau * 7.0f)) * 6.0f)), 30.0f);
    float streak = fract(r * 2.0f - ph.ray + hash11(std::floor(an * 60.0f)));
    float rays = ray * gsmoothstep(0.0f, 0.1f, streak) * (1.0f - gsmoothstep(0.1f, 0.6f, streak)) *
                 gsmoothstep(0.05f, 0.25f, r) * g.Rays;
    col = col + mix(gold, vec3(1.0f), 0.5f) * rays;
    aa = std::max(aa, rays);
    out.rays = rays;

    // Two dot layers.
    float cs = g.Dot * 2.4f * px;
    for (int layer = 0; layer < 2; ++layer) {
        float lf = float(layer);
        vec2 off = vec2(std::sin(ph.driftX + lf), std::cos(ph.driftY)) * g.Scatter * 0.01f * lf;
        vec2 cid = floor((P + off) / cs);
        vec3 h = hash32(cid + lf * 7.0f);
        vec2 pp = (cid + 0.2f + 0.6f * vec2(h.x, h.y)) * cs - off;
        vec4 sp = env.srcPM(env.toUV(pp));
        float sl = luma(sp.rgb());
        float on = (1.0f - stepf(g.Density * (0.3f + sl), h.z)) * stepf(0.4f, env.maskAt(env.toUV(pp)));
        float dd = length(P - pp);
        float dt = on * (1.0f - gsmoothstep(g.Dot * px * 0.5f, g.Dot * px, dd)) *
                   (0.6f + 0.4f * std::sin(ph.twinkle + h.x * 20.0f));
        vec3 dc = mix(gold * (0.4f + sl), vec3(1.0f, 0.95f, 0.8f), gpow(sl, 3.0f));
        col = mix(col, dc * 1.3f, dt);
        aa = std::max(aa, dt);
        out.dt[layer] = dt;
        out.dotColour[layer] = dc * 1.3f;
    }

    // Sparkles.
    float fl = stepf(0.9985f, hash21(floor(fragCoord / 2.0f) + ph.sparkleDraw)) *
               gsmoothstep(0.02f, 0.3f, env.field(uv).z) * g.Scatter * 2.0f;
    col = col + gold * fl;
    aa = std::max(aa, clampf(fl, 0.0f, 1.0f));
    out.sparkle = fl;
    out.col = col;
    out.aa = aa;
    return out;
}

// One output pixel, as the look draws it.
inline vec4 GlintcastPixel(const Env& env, const GlintParams& g, vec2 fragCoord, vec2 uv) {
    const Lights l = GlintcastLights(env, g, fragCoord, uv);
    return finish(env, g, l.col, l.aa, uv);
}

// The whole picture at env.resolution, bottom row first.
inline Image GlintcastImage(const Env& env, const GlintParams& g) {
    const int w = int(env.resolution.x), h = int(env.resolution.y);
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            vec2 frag{float(x) + 0.5f, float(y) + 0.5f};
            out.set(x, y, GlintcastPixel(env, g, frag, frag / env.resolution));
        }
    return out;
}

// What the GPU draw of the assembled main shader reads besides the parameters.
struct Scene {
    Image input, field, phys;  // input picture, mask field, physics field
    float time = 1.37f;
    float scope = 1.0f;  // "Person"
    float inertia = 1.0f;
};

// Sets the clock-term uniforms of the Glintcast main shader in use for a
// clock reading and "Speed", as the plugin does every frame.
inline void SetGlintPhases(GLuint program, float time, float speed) {
    const Quor_Glintcast::ClockPhases ph = Quor_Glintcast::PhasesAt(time, speed);
    gpuref::U1(program, "glintRayPhase", ph.ray);
    gpuref::U2(program, "glintDriftPhase", ph.driftX, ph.driftY);
    gpuref::U1(program, "glintTwinklePhase", ph.twinkle);
    gpuref::U1(program, "glintSparkleDraw", ph.sparkleDraw);
}

// Draws the assembled Glintcast main shader `prog` once over a w x h float
// target, the picture filling the input texture.
inline Image DrawGlintcast(GLuint prog, int w, int h, const Scene& s, const GlintParams& g) {
    GLuint in = gpuref::MakeTexture(s.input), fld = gpuref::MakeTexture(s.field), ph = gpuref::MakeTexture(s.phys),
           taps = gpuref::MakeTexture(gpuref::DisplacementOf(s.phys));
    Image out = gpuref::Run(prog, w, h,
                            {{"inputTexture", 0, in}, {"maskField", 1, fld}, {"physField", 5, ph}, {"fxInertiaTaps", 14, taps}},
                            [&](GLuint p) {
                                gpuref::U2(p, "maxUV", 1.0f, 1.0f);
                                gpuref::U2(p, "resolution", float(w), float(h));
                                gpuref::U2(p, "fieldTexel", 1.0f / float(s.field.w), 1.0f / float(s.field.h));
                                gpuref::U1(p, "time", s.time);
                                SetGlintPhases(p, s.time, g.Speed);
                                gpuref::U1(p, "Density", g.Density);
                                gpuref::U1(p, "Dot", g.Dot);
                                gpuref::U1(p, "Rays", g.Rays);
                                gpuref::U1(p, "Speed", g.Speed);
                                gpuref::U1(p, "Scatter", g.Scatter);
                                gpuref::U1(p, "Hue", g.Hue);
                                gpuref::U1(p, "Volume_3D", g.Volume_3D);
                                gpuref::U1(p, "Mix", g.Mix);
                                gpuref::U1(p, "Motion_Mode", 0.0f);
                                gpuref::U1(p, "Motion", 1.0f);
                                gpuref::U1(p, "Studio_3D", 0.0f);
                                gpuref::U1(p, "Inertia", s.inertia);
                                gpuref::U1(p, "fxInertiaPre", 0.0f);
                                gpuref::U1(p, "Scope", s.scope);
                                gpuref::U1(p, "Mask_Source", 0.0f);
                                gpuref::U1(p, "Luma_Key", 0.12f);
                            });
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &fld);
    glDeleteTextures(1, &ph);
    glDeleteTextures(1, &taps);
    return out;
}

}  // namespace glintref
