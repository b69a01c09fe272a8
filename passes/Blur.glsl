// One axis of the two mask blurs: a 9-tap Gaussian (sigma 2 texels) into g and
// a 15-tap Gaussian with a stride of 3 texels (sigma about 12) into b. The
// horizontal pass blurs r into both; the vertical pass blurs the horizontal
// results (g and b) again, so together they are separable 2D blurs. r and a
// pass through unchanged.
//
// Every tap lies a whole number of texels from this texel, so it is read
// unfiltered (texelAt, TexelAt.glsl).
// The taps come from two-channel copies (the mask's r and a for the
// horizontal pass, the horizontal results' g and b for the vertical one),
// which hold the same half floats in fewer bytes.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 blurGB;  // g and b again, for the vertical pass's taps

uniform sampler2D taps;    // horizontal: r, a of the mask; vertical: g, b of the horizontal pass
uniform sampler2D centre;  // horizontal: the same; vertical: the horizontal pass's whole result
uniform float passIndex;   // 0 horizontal, 1 vertical

void main()
{
    bool horizontal = passIndex < 0.5;
    ivec2 axis = horizontal ? ivec2(1, 0) : ivec2(0, 1);
    ivec2 me = ivec2(gl_FragCoord.xy);
    vec4 cc = texelAt(centre, me);
    vec2 ra = horizontal ? cc.xy : cc.ra;

    float smallSum = 0.0;
    float smallW = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texelAt(taps, me + axis * i);
        smallSum += w * t.x;
        smallW += w;
    }

    float largeSum = 0.0;
    float largeW = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texelAt(taps, me + axis * (3 * i));
        largeSum += w * (horizontal ? t.x : t.y);
        largeW += w;
    }

    fragColor = vec4(ra.x, smallSum / smallW, largeSum / largeW, ra.y);
    blurGB = vec4(fragColor.g, fragColor.b, 0.0, 0.0);
}
