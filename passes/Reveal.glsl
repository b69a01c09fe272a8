#version 410 core
// Reveal history at input resolution: counts changed texels in a 3x3
// neighbourhood between the last two stabilised copies, so isolated pixels do
// not register, and keeps a soft trail that fades.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's stabilised copy
uniform sampler2D prevTex;  // last frame's stabilised copy
uniform sampler2D histTex;  // last trail
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main()
{
    float n = 0.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * texel;
            vec4 c = texture(curTex, q);
            vec4 p = texture(prevTex, q);
            float d = max(abs(luma(c.rgb) - luma(p.rgb)), abs(c.a - p.a) * 0.8);
            n += step(thr, d);
        }
    }
    float raw = smoothstep(2.5, 5.0, n) * warm;
    float hb = 0.5 * texture(histTex, uv).r +
               0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                        texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                        texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
    float h = max(raw, hb * decay);
    // Far below anything the reveal shows: end the tail, which half floats
    // would otherwise keep at their smallest values.
    if (h < 1.0 / 1024.0) h = 0.0;
    fragColor = vec4(h, raw, 0.0, 1.0);
}
