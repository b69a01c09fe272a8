#version 410 core
// What the physics pass's flow window reads at each of its taps, worked out
// once per field texel: the tracked signal, its differences one texel apart
// along x and along y, and last frame's signal. The signal is linear in the
// field, and a difference taken exactly one texel apart keeps the bilinear
// weights, so the window, sampling these between texel centres, gets the
// values it would work out from the field itself: one fetch per tap instead
// of six.
in vec2 uv;
out vec4 taps;

uniform sampler2D fieldTex;  // this frame's mask field
uniform sampler2D physVTex;  // last frame's spring state (b soft mask, a luma)
uniform vec2 fieldTexel;

// Tracked signal: the soft mask plus a quarter of the luma, so texture inside
// the body can be tracked too.
float sig(vec2 q)
{
    vec4 f = texture(fieldTex, q);
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    vec2 e = fieldTexel;
    vec4 pv = texture(physVTex, uv);
    taps = vec4(sig(uv),
                sig(uv + vec2(e.x, 0.0)) - sig(uv - vec2(e.x, 0.0)),
                sig(uv + vec2(0.0, e.y)) - sig(uv - vec2(0.0, e.y)),
                0.75 * pv.b + 0.25 * pv.a);
}
