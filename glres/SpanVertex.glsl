#version 410 core
// Places one instance of the screen quad over one run of flagged tiles
// (instance = row * runsPerRow + k, the run the runs pass found). An instance
// without a run folds to a single point, which draws nothing.
layout( location = 0 ) in vec4 vPosition;
uniform usampler2D runTex;
uniform int runsPerRow;
uniform vec2 viewSize;  // viewport in pixels
uniform float tilePx;   // tile side in pixels

void main()
{
	int row = gl_InstanceID / runsPerRow;
	int k = gl_InstanceID - row * runsPerRow;
	uvec2 r = texelFetch(runTex, ivec2(k, row), 0).xy;
	if (r.y <= r.x) {
		gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
		return;
	}
	vec2 lo = vec2(float(r.x), float(row)) * tilePx;
	vec2 hi = min(vec2(float(r.y), float(row + 1)) * tilePx, viewSize);
	vec2 uv = mix(lo, hi, vPosition.xy * 0.5 + 0.5) / viewSize;
	gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
