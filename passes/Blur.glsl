// One axis of the two mask blurs: a 9-tap Gaussian (sigma 2 texels) into g and
// a 15-tap Gaussian with a stride of 3 texels (sigma about 12) into b. The
// horizontal pass blurs r into both; the vertical pass blurs the horizontal
// results (g and b) again, so together they are separable 2D blurs. r and a
// pass through unchanged.
//
// Every tap lies a whole number of texels from this texel, so it is read
// unfiltered (texelAt, TexelAt.glsl).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform float passIndex;  // 0 horizontal, 1 vertical

void main()
{
    bool horizontal = passIndex < 0.5;
    ivec2 axis = horizontal ? ivec2(1, 0) : ivec2(0, 1);
    ivec2 me = ivec2(gl_FragCoord.xy);
    vec4 c = texelAt(src, me);

    float smallSum = 0.0;
    float smallW = 0.0;
    for (int i = -4; i <= 4; ++i) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texelAt(src, me + axis * i);
        smallSum += w * (horizontal ? t.r : t.g);
        smallW += w;
    }

    float largeSum = 0.0;
    float largeW = 0.0;
    for (int i = -7; i <= 7; ++i) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texelAt(src, me + axis * (3 * i));
        largeSum += w * (horizontal ? t.r : t.b);
        largeW += w;
    }

    fragColor = vec4(c.r, smallSum / smallW, largeSum / largeW, c.a);
}
