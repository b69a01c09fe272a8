// What the physics pass's flow window reads at each of its taps, worked out
// once per field texel: the tracked signal, its differences one texel apart
// along x and along y, and last frame's signal. The signal is linear in the
// field, and a difference taken exactly one texel apart keeps the bilinear
// weights, so the window, sampling these between texel centres, gets the
// values it would work out from the field itself: one fetch per tap instead
// of six. Every read here lies a whole number of texels from this texel (the
// target has the field's size), so it is unfiltered (texelAt, TexelAt.glsl).
in vec2 uv;
layout(location = 0) out vec4 taps;
layout(location = 1) out vec4 fieldG;  // the field's g as read here, for the physics pass's filtered reads

uniform sampler2D fieldGA;   // this frame's mask field, its g and a (Smooth.glsl)
uniform sampler2D physVTex;  // last frame's spring state (b soft mask, a luma)
uniform vec2 fieldTexel;

// Tracked signal: the soft mask plus a quarter of the luma, so texture inside
// the body can be tracked too.
float sig(ivec2 q)
{
    vec4 f = texelAt(fieldGA, q);
    return 0.75 * f.r + 0.25 * f.g;
}

void main()
{
    ivec2 me = ivec2(gl_FragCoord.xy);
    vec4 pv = texelAt(physVTex, me);
    fieldG = vec4(texelAt(fieldGA, me).r, 0.0, 0.0, 0.0);
    taps = vec4(sig(me),
                sig(me + ivec2(1, 0)) - sig(me - ivec2(1, 0)),
                sig(me + ivec2(0, 1)) - sig(me - ivec2(0, 1)),
                0.75 * pv.b + 0.25 * pv.a);
}
