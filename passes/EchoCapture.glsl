#version 410 core
// Echo capture: the visible picture of the input scaled into the echo slot,
// so every echo covers the picture over 0..1.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;  // visible fraction of the input texture

void main()
{
    fragColor = texture(inputTexture, uv * maxUV);
}
