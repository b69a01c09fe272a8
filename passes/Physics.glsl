// Body physics at field resolution. Estimates the body's velocity by
// Lucas-Kanade flow on the mask field, spreads it so limbs move as a whole,
// and drives a damped spring per texel with the body's acceleration.
// Both stages come out of one evaluation: the spring state (rg spring
// velocity, b soft mask, a luma: the signal the next frame differentiates
// against) and the physics field (rg body velocity in uv per second, ba
// spring displacement).
in vec2 uv;
layout(location = 0) out vec4 springState;
layout(location = 1) out vec4 physField;
// The displacement and the velocity of the field again on their own, for the
// reads that filter them (the main pass's inertia taps and the low-pass, the
// next frame's neighbour spread): two half floats a texel, the same values.
layout(location = 2) out vec4 displacement;
layout(location = 3) out vec4 velocity;

// Every texture here has the field's size. The ones read whole texels at a
// time (texelAt, TexelAt.glsl) are bound with the nearest sampler.
uniform sampler2D fieldG;     // this frame's mask field, its g (PhysicsTaps.glsl), filtered
uniform sampler2D fieldGAAt;  // this frame's mask field, its g and a (Smooth.glsl), whole texels
uniform sampler2D physTex;    // last frame's physics field, whole texels
uniform sampler2D physVTex;   // last frame's spring state, whole texels
uniform sampler2D physVel;    // last frame's body velocity, filtered
uniform sampler2D tapsTex;    // per texel: signal, its x and y differences, last frame's signal (PhysicsTaps.glsl)
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;

void main()
{
    vec2 e = fieldTexel;
    // This texel of each field-sized input, unfiltered; F holds the mask
    // field's g and a.
    ivec2 me = ivec2(gl_FragCoord.xy);
    vec2 F = texelAt(fieldGAAt, me).rg;
    vec4 Pp = texelAt(physTex, me);
    vec4 Vp = texelAt(physVTex, me);

    // Lucas-Kanade over a 5x5 window of the tracked signal (the soft mask
    // plus a quarter of the luma), read from its per-texel values.
    float Sxx = 0.0, Sxy = 0.0, Syy = 0.0, Sxt = 0.0, Syt = 0.0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            vec4 s = texture(tapsTex, q);
            vec2 g = s.yz / (2.0 * e);
            float t = (s.x - s.w) / dt;
            float wq = exp(-float(i * i + j * j) * 0.25);
            Sxx += g.x * g.x * wq;
            Sxy += g.x * g.y * wq;
            Syy += g.y * g.y * wq;
            Sxt += g.x * t * wq;
            Syt += g.y * t * wq;
        }
    }

    // Regularised solve.
    float tr = Sxx + Syy;
    float lambda = tr * 0.02 + 1e-3;
    float det = (Sxx + lambda) * (Syy + lambda) - Sxy * Sxy;
    vec2 vn = -vec2((Syy + lambda) * Sxt - Sxy * Syt, (Sxx + lambda) * Syt - Sxy * Sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    vn *= smoothstep(0.03, 0.09, length(vn));  // keying and sensor noise is not motion

    // Confidence only where there is structure to track.
    float w = smoothstep(20.0, 200.0, tr) * warm;

    // Neighbour spread: velocities from inside the body count more.
    vec2 nbr = vec2(0.0);
    float wsum = 0.0;
    for (int k = 0; k < 8; ++k) {
        float an = 6.2831853 * float(k) / 8.0;
        vec2 q = uv + vec2(cos(an), sin(an)) * e * 2.5;
        float wm = 0.3 + texture(fieldG, q).r;
        nbr += texture(physVel, q).rg * wm;
        wsum += wm;
    }
    nbr /= wsum;

    // The body keeps its velocity longer than empty space.
    float inside = smoothstep(0.3, 0.7, F.x);
    float keep = exp(-dt * mix(4.0, 1.5, inside));

    vec2 vel = mix(mix(nbr, Pp.rg, 0.35) * keep, vn, w * 0.6) * warm;
    vec2 acc = clamp((vel - Pp.rg) / dt, -6.0, 6.0);

    // Damped spring driven against the acceleration (1.6 Hz, damping ratio
    // 0.35): it lags when the body speeds up and overshoots when it stops.
    const float stiffness = 101.0;
    float damping = 2.0 * 0.35 * sqrt(stiffness);
    vec2 sv = Vp.rg + (-stiffness * Pp.ba - damping * Vp.rg - acc * 3.0 * inertia) * dt;
    vec2 D = clamp(Pp.ba + sv * dt, -0.08, 0.08);

    springState = vec4(sv * warm, F.x, F.y);
    physField = vec4(vel, D * warm);
    displacement = vec4(D * warm, 0.0, 0.0);
    velocity = vec4(vel, 0.0, 0.0);
}
