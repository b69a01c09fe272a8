// ---------------------------------------------------------------- Quor helpers
// Per-pixel locals: picture uv, aspect-space position, one pixel in uv, the
// premultiplied input with its alpha, straight colour and luma.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

vec3 S(vec2 p) { return srcRGB(p); }
float LU(vec2 p) { return luma(srcRGB(p)); }
float tick(float r) { return floor(time * r); }
float grain(float amt) { return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt; }

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    return c.z * mix(vec3(1.0), clamp(abs(fract(c.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0), c.y);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }
float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

// Sobel gradient magnitude of the input's luma, taps r pixels apart.
float edgeMag(vec2 uv, float r)
{
    vec2 d = r / resolution;
    float tl = LU(uv + vec2(-d.x, d.y));
    float tc = LU(uv + vec2(0.0, d.y));
    float tr = LU(uv + vec2(d.x, d.y));
    float ml = LU(uv + vec2(-d.x, 0.0));
    float mr = LU(uv + vec2(d.x, 0.0));
    float bl = LU(uv + vec2(-d.x, -d.y));
    float bc = LU(uv + vec2(0.0, -d.y));
    float br = LU(uv + vec2(d.x, -d.y));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    return sqrt(gx * gx + gy * gy);
}

// Soft blur of the straight input: centre plus eight directions at r and
// r/2 pixels.
vec3 blurR(vec2 uv, float r)
{
    vec2 px = 1.0 / resolution;
    vec3 acc = S(uv) * 2.0;
    for (int i = 0; i < 8; ++i) {
        float an = float(i) * 0.785398 + 0.39;
        vec2 dir = vec2(cos(an), sin(an)) * px;
        acc += S(uv + dir * r) * 1.0 + S(uv + dir * (r * 0.5)) * 1.5;
    }
    return acc / (2.0 + 8.0 * 2.5);
}

// Distances to the nearest and second-nearest jittered cell point.
vec2 vor(vec2 q)
{
    vec2 ip = floor(q);
    vec2 fp = fract(q);
    float d1 = 9.0;
    float d2 = 9.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            vec2 o = vec2(float(x), float(y));
            float d = length(o + hash22(ip + o) - fp);
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    return vec2(d1, d2);
}

// Output stage: relief on the effect colour, blend with the input by Mix,
// guarded premultiplied result. The blend is a crossfade of premultiplied
// colours, so the input fades out and the glints fade in linearly; the input
// is read where it stands on screen (fxUV0), not where the look rides with
// the body, so that Mix 0 gives it back unchanged.
//
// col is light built up from black, already weighted by each light's
// coverage, and alpha is that coverage once more: the picture over black is
// col x alpha. The alpha of the layer is taken with the same two factors,
// alpha x alpha, so that a faint ray, sparkle or dot edge keeps the light's
// own colour at a low opacity and brightens what it is laid over instead of
// painting it brown. Where lights overlap and their sum is brighter than the
// coverage, the brightest channel sets the alpha, so the colour never
// exceeds it and the picture over black stays col x alpha. A light that
// covers a pixel fully keeps alpha 1.
vec4 finish(vec3 col, float alpha, vec2 uv)
{
    vec4 o = srcPM(fxUV0 / maxUV);
    vec3 c = clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0);
    float a = clamp(alpha, 0.0, 1.0);
    float cover = a * max(a, max(c.r, max(c.g, c.b)));
    return safePM(mix(o, vec4(c * a, cover), Mix));
}
// ---------------------------------------------------------------- end Quor helpers

// The terms of the effect clock t = clock x "Speed", each reduced on the CPU
// in double precision to a phase within its own period (Quor_Glintcast.cpp):
// whatever the age of the show, no wrap of a float clock reaches the screen.
uniform float glintRayPhase;      // t x 0.8, modulo 1 (ray streaks)
uniform vec2 glintDriftPhase;     // t x 0.3 and t x 0.25, modulo 2 pi (second dot layer)
uniform float glintTwinklePhase;  // t x 3, modulo 2 pi (dot twinkle)
uniform float glintSparkleDraw;   // floor(t x 10), modulo 1024 (sparkle pattern)

// Glintcast: two layers of twinkling golden dots over the figure, a fan of
// streaming light rays and sparse 2 x 2 pixel sparkles along the outline.
void main()
{
    SETUP
    float px = PX();
    vec3 gold = hueRGB(Hue, 0.6);
    vec3 col = vec3(0.0);
    float aa = 0.0;

    // Ray fan from just above the middle: 40 spokes broken into 280 sectors
    // with their own phase, bands streaming outwards.
    vec2 c = vec2(ASPECT() * 0.5, 0.55);
    vec2 d = P - c;
    float an = atan(d.y, d.x);
    float r = length(d);
    float ray = pow(max(0.0, sin(an * 40.0 + hash11(floor(an * 40.0 / TAU * 7.0)) * 6.0)), 30.0);
    float streak = fract(r * 2.0 - glintRayPhase + hash11(floor(an * 60.0)));
    float rays = ray * smoothstep(0.0, 0.1, streak) * (1.0 - smoothstep(0.1, 0.6, streak))
               * smoothstep(0.05, 0.25, r) * Rays;
    col += mix(gold, vec3(1.0), 0.5) * rays;
    aa = max(aa, rays);

    // Two dot layers on a grid of 2.4 dot radii; the second drifts with
    // Scatter and is drawn over the first. At a "Density" of 0 or below no
    // cell lights (its threshold is 0 and no hash lies below it), so none is
    // looked at.
    float cs = Dot * 2.4 * px;
    if (Density > 0.0) {
        for (int layer = 0; layer < 2; ++layer) {
            float lf = float(layer);
            vec2 off = vec2(sin(glintDriftPhase.x + lf), cos(glintDriftPhase.y)) * Scatter * 0.01 * lf;
            vec2 cid = floor((P + off) / cs);
            vec3 h = hash32(cid + lf * 7.0);
            vec2 pp = (cid + 0.2 + 0.6 * h.xy) * cs - off;
            vec4 sp = srcPM(toUV(pp));
            float sl = luma(sp.rgb);
            // Strictly below the threshold: the cell at the origin hashes to
            // exactly 0 and must stay dark when "Density" is 0.
            float on = (1.0 - step(Density * (0.3 + sl), h.z)) * step(0.4, maskAt(toUV(pp)));
            float dd = length(P - pp);
            float dt = on * (1.0 - smoothstep(Dot * px * 0.5, Dot * px, dd)) * (0.6 + 0.4 * sin(glintTwinklePhase + h.x * 20.0));
            vec3 dc = mix(gold * (0.4 + sl), vec3(1.0, 0.95, 0.8), pow(sl, 3.0));
            col = mix(col, dc * 1.3, dt);
            aa = max(aa, dt);
        }
    }

    // Sparkles: rare 2 x 2 pixel blocks, redrawn ten times a second, only
    // where the wide mask blur reaches. The draw number is folded into a
    // small range (a new pattern for 102.4 s of effect clock, then again): a
    // float hash fed a growing number loses its variety and the sparkles die
    // out.
    float fl = step(0.9985, hash21(floor(gl_FragCoord.xy / 2.0) + glintSparkleDraw))
             * smoothstep(0.02, 0.3, field(uv).b) * Scatter * 2.0;
    col += gold * fl;
    aa = max(aa, clamp(fl, 0.0, 1.0));

    fragColor = finish(col, aa, uv);
}
