
// ---------------------------------------------------------------- framework main
// Prepares the coordinate the effect samples with, runs the effect, then
// applies the framework-wide looks to its result.
#if FX_GENERIC_INERTIA
// The spring displacement of physField (its ba) on its own, in rg: the same
// values as inertiaD reads, filtered in under half the work.
uniform sampler2D fxInertiaTaps;
#endif

void main()
{
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
    // The effect rides the body: its content is drawn moved by the spring
    // displacement, low-passed so the figure moves as one piece.
    if (Inertia > 0.0) {
        vec2 Dm;
        if (fxInertiaPre > 0.5) {
            Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
        } else {
            // Nine taps on a golden-angle spiral, round on screen, centre
            // weighted twice.
            vec2 sum = vec2(0.0);
            for (int k = 0; k < 9; ++k) {
                float an = 2.39996 * float(k);
                float rr = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
                vec2 o = vec2(cos(an) * rr * resolution.y / resolution.x, sin(an) * rr);
                sum += texture(fxInertiaTaps, clamp(uv0 + o, 0.0, 1.0)).rg * (k == 0 ? 2.0 : 1.0);
            }
            Dm = sum / 10.0;
        }
        float dl = length(Dm);
        if (dl > 0.02) Dm = Dm * 0.02 / dl;
        // Dead zone: no micro-jitter while the body is at rest.
        Dm *= smoothstep(0.0015, 0.005, dl);
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif

    fxMainZyn();

#if FX_MAKE_3D
    // The relief's saturation step can push colour past alpha; the host must
    // still receive valid premultiplied colour.
    if (Studio_3D > 0.001)
        fragColor = safePM(make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7));
#endif

#if FX_MOTION_REVEAL
    // Only the moving parts of the figure show the effect. The reveal
    // history has the input texture's layout, so it is read at i_uv.
    if (Motion_Mode > 0.5 && Motion > 0.001) {
        // The blend weight stays within 0..1 whatever "Motion" a host sends:
        // beyond it the blend would extrapolate past the two colours and
        // give the host colour above alpha.
        // The input shows where nothing moves, as the host sent it; a host
        // may send colour above alpha (straight alpha, noise), so the blend
        // is guarded like every other output of the effect.
        float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
        fragColor = safePM(mix(srcPM(uv0), fragColor, clamp(mix(1.0, mv, Motion), 0.0, 1.0)));
    }
#endif
}
