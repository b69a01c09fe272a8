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
    vec4 c = texture(curTex, uv);
    vec4 p = texture(prevTex, uv);
    vec4 a = clamp(vec4(amin) + smoothstep(vec4(0.06), vec4(0.35), abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
}
