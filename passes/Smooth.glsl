// Temporal smoothing of the mask field: small changes follow with the minimum
// weight amin, changes of 0.35 or more are taken over at once, per channel.
// Writes the smoothed field and, for the physics passes, its g and a on their
// own (the same half floats).
in vec2 uv;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 fieldGA;

uniform sampler2D curTex;   // this frame's blurred field
uniform sampler2D prevTex;  // last frame's smoothed field
uniform float amin;
uniform float warm;         // 0 while the previous field is not yet valid

void main()
{
    // Both fields have this target's size: this texel of each, unfiltered
    // (texelAt, TexelAt.glsl).
    ivec2 me = ivec2(gl_FragCoord.xy);
    vec4 c = texelAt(curTex, me);
    vec4 p = texelAt(prevTex, me);
    vec4 a = clamp(vec4(amin) + smoothstep(vec4(0.06), vec4(0.35), abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
    fieldGA = vec4(fragColor.g, fragColor.a, 0.0, 0.0);
}
