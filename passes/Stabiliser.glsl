// Temporal stabiliser of the input picture: smooths alpha over time and keeps
// last frame's colour where the picture is about to vanish. Writes, in 8 bits,
// the history the next frame blends with (straight colour and alpha: a held
// colour is then kept as it is instead of being divided out of rounded
// values every frame) and the premultiplied picture the later passes sample,
// with the input texture's layout.
in vec2 uv;
layout(location = 0) out vec4 history;
layout(location = 1) out vec4 picture;

uniform sampler2D inputTexture;  // this frame's input, premultiplied
uniform sampler2D prevTex;       // last frame's history
uniform float amin;
uniform float warm;              // 0 while the previous copy is not yet valid

void main()
{
    vec4 c = texture(inputTexture, uv);
    vec3 own = c.a > 1e-3 ? c.rgb / c.a : vec3(0.0);
    // Until the pair holds two valid frames the previous copy is stale (or
    // never written): pass the input through unchanged, colour included.
    if (warm < 0.5) {
        history = vec4(own, c.a);
        picture = c;
        return;
    }
    // The history has this target's size: its texel under this pixel.
    vec4 p = texelAt(prevTex, ivec2(gl_FragCoord.xy));
    float toward = c.a - p.a;
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(toward)), 0.0, 1.0);
    // The blended alpha moves at least one 8-bit level towards the input's
    // and never past it: a smaller step would round back to the stored
    // level, and alpha the input has left would never reach 0.
    float as = p.a + sign(toward) * min(max(k * abs(toward), 1.0 / 255.0), abs(toward));
    // This frame's colour, or last frame's where this frame is almost
    // transparent.
    vec3 s = c.a > 0.02 ? own : (p.a > 1e-3 ? p.rgb : vec3(0.0));
    history = vec4(s, as);
    picture = vec4(s * as, as);
}
