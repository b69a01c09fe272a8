// Motion field: per-texel luma change against last frame (g), a history that
// spreads to its neighbours and fades (r), and this frame's luma for the next
// comparison (b).
uniform sampler2D prevTex;  // last frame's motion field
uniform float sens;
uniform float decay;
uniform float warm;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

vec4 motionFromTaps(vec4 c[4])
{
    float lc = 0.25 * (luma(c[0].rgb) + luma(c[1].rgb) + luma(c[2].rgb) + luma(c[3].rgb));
    // Last frame's field has this target's size: its texel and the four
    // next to it, unfiltered (texelAt, TexelAt.glsl).
    ivec2 me = ivec2(gl_FragCoord.xy);
    vec4 p = texelAt(prevTex, me);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(lc - p.b)) * warm;
    float nb = 0.25 * (texelAt(prevTex, me + ivec2(1, 0)).r + texelAt(prevTex, me - ivec2(1, 0)).r +
                       texelAt(prevTex, me + ivec2(0, 1)).r + texelAt(prevTex, me - ivec2(0, 1)).r);
    float hist = max(raw, mix(p.r, nb, 0.5) * decay);
    return vec4(hist, raw, lc, 1.0);
}

#ifndef FIELD_PASSES_TOGETHER
out vec4 fragColor;

void main()
{
    vec4 c[4];
    inputTaps(c);
    fragColor = motionFromTaps(c);
}
#endif
