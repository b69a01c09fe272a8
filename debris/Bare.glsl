#version 410 core
// The composite where no piece can reach: the effect output alone, clamped to
// valid premultiplied colour as the render pass clamps it. Drawn over the
// whole viewport first; the render pass then redraws the runs of tiles that
// hold pieces.
uniform sampler2D fxTex;
in vec2 uv;
out vec4 fragColor;

void main()
{
	vec4 f = texture(fxTex, uv);
	float a = clamp(f.a, 0.0, 1.0);
	fragColor = vec4(clamp(f.rgb, vec3(0.0), vec3(a)), a);
}
