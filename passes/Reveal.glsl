// Reveal history at input resolution: counts changed texels in a 3x3
// neighbourhood between the last two stabilised copies, so isolated pixels do
// not register, and keeps a soft trail that fades.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's stabiliser history (straight colour)
uniform sampler2D prevTex;  // last frame's
uniform sampler2D histTex;  // last trail
uniform float thr;
uniform float decay;
uniform float warm;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// Every texture here has this target's size, and every read is a whole
// number of texels from this pixel: unfiltered (texelAt, TexelAt.glsl).
void main()
{
    ivec2 me = ivec2(gl_FragCoord.xy);
    float n = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            ivec2 q = me + ivec2(i, j);
            vec4 c = texelAt(curTex, q);
            vec4 p = texelAt(prevTex, q);
            // Compared as the premultiplied pictures they stand for.
            float d = max(abs(luma(c.rgb * c.a) - luma(p.rgb * p.a)), abs(c.a - p.a) * 0.8);
            n += step(thr, d);
        }
    }
    float raw = smoothstep(2.5, 5.0, n) * warm;
    float hb = 0.5 * texelAt(histTex, me).r +
               0.125 * (texelAt(histTex, me + ivec2(2, 0)).r +
                        texelAt(histTex, me - ivec2(2, 0)).r +
                        texelAt(histTex, me + ivec2(0, 2)).r +
                        texelAt(histTex, me - ivec2(0, 2)).r);
    float h = max(raw, hb * decay);
    // Far below anything the reveal shows: end the tail, which half floats
    // would otherwise keep at their smallest values.
    if (h < 1.0 / 1024.0) h = 0.0;
    fragColor = vec4(h, raw, 0.0, 1.0);
}
