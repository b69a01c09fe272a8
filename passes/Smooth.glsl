#version 410 core
// Temporal smoothing of the mask field: small changes follow with the minimum
// weight amin, changes of 0.35 or more are taken over at once, per channel.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame's blurred field
uniform sampler2D prevTex;  // last frame's smoothed field
uniform float amin;
uniform float warm;         // 0 while the previous field is not yet valid

void main()
{
    // Both fields have this target's size: this texel of each, unfiltered.
    vec4 c = texelFetch(curTex, ivec2(gl_FragCoord.xy), 0);
    vec4 p = texelFetch(prevTex, ivec2(gl_FragCoord.xy), 0);
    vec4 a = clamp(vec4(amin) + smoothstep(vec4(0.06), vec4(0.35), abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
}
