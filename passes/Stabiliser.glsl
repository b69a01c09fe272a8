#version 410 core
// Temporal stabiliser of the input picture: smooths alpha over time and keeps
// last frame's colour where the picture is about to vanish. Output is
// premultiplied, with the input texture's layout, written twice: into the
// half-float history the next frame blends with, and into the 8-bit picture
// the later passes sample.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 pictureOut;

uniform sampler2D inputTexture;  // this frame's input
uniform sampler2D prevTex;       // last frame's stabilised copy
uniform float amin;
uniform float warm;              // 0 while the previous copy is not yet valid

void main()
{
    vec4 c = texture(inputTexture, uv);
    // Until the pair holds two valid frames the previous copy is stale (or
    // never written): pass the input through unchanged, colour included.
    if (warm < 0.5) {
        fragColor = c;
        pictureOut = c;
        return;
    }
    // The history has this target's size: its texel under this pixel, unfiltered.
    vec4 p = texelFetch(prevTex, ivec2(gl_FragCoord.xy), 0);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float as = mix(p.a, c.a, k);
    // Within half an 8-bit level of the input, take the input's alpha: the
    // smoothing then ends, and alpha the input has left reaches 0.
    if (abs(as - c.a) < 0.5 / 255.0) as = c.a;
    vec3 s;
    if (c.a > 0.02) s = c.rgb / c.a;
    else if (p.a > 1e-3) s = p.rgb / p.a;
    else s = vec3(0.0);
    fragColor = vec4(s * as, as);
    pictureOut = fragColor;
}
