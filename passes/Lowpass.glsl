#version 410 core
// Inertia low-pass: the spring displacement averaged over a 9-tap golden-angle
// disc (centre weighted twice), round on screen. Made once per frame at field
// resolution, so the main pass takes one sample per pixel instead of nine.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D dispTex;  // the spring displacement of the new physics field, rg (AnalysisPasses::InertiaTaps)
uniform float aspYX;        // viewport height / width

void main()
{
    vec2 sum = vec2(0.0);
    float total = 0.0;
    for (int k = 0; k < 9; ++k) {
        float an = 2.39996 * float(k);
        float rr = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
        vec2 o = vec2(cos(an) * rr * aspYX, sin(an) * rr);
        float w = k == 0 ? 2.0 : 1.0;
        sum += texture(dispTex, clamp(uv + o, 0.0, 1.0)).rg * w;
        total += w;
    }
    fragColor = vec4(sum / total, 0.0, 1.0);
}
