// Sorts the pieces into screen tiles: each texel of the output is one tile of
// the host viewport and gets a bit for every piece the render pass must look
// at there (word 0 pieces 0-31, word 1 pieces 32-63, word 2 pieces 64-95). A
// piece is listed when its reach circle comes near the tile, or when the tile
// has pixels on the floor strip and the piece is alive and low enough to cast
// a contact shadow. The test is wider than the render pass's own by half a
// pixel and a little more, so no pixel ever misses a piece it would have drawn.
uniform vec2 viewSize;  // host viewport in pixels
uniform float tilePx;   // tile side in pixels
out uvec4 bits;

void main()
{
	vec2 t = floor(gl_FragCoord.xy);
	// The tile's pixel centres lie within this uv rectangle, with half a
	// pixel to spare on every side.
	vec2 lo = t * tilePx / viewSize;
	vec2 hi = (t + 1.0) * tilePx / viewSize;
	vec2 Plo = vec2(lo.x * aspect, lo.y);
	vec2 Phi = vec2(hi.x * aspect, hi.y);
	float slack = 1e-4 + 1e-3 / viewSize.y;
	bool floorStrip = lo.y < 0.08;
	vec2 C = vec2(aspect * 0.5, 0.5);

	uvec4 b = uvec4(0u);
	for (int i = 0; i < 96; ++i) {
		vec4 S0;
		vec2 cp, vP;
		float sz0, persp;
		placePiece(i, C, S0, cp, vP, sz0, persp);
		float life = texelFetch(s1Tex, ivec2(i, 0), 0).x;
		float ext = pieceReach(sz0, length(vP));
		vec2 d = max(max(Plo - cp, cp - Phi), vec2(0.0));
		float reachR = abs(ext) * 1.001 + slack;
		bool reaches = life > 0.0 && dot(d, d) <= reachR * reachR;
		bool shadows = floorStrip && S0.y - 0.03 < 0.2 && life >= 0.001;
		if (reaches || shadows) {
			uint bit = 1u << uint(i & 31);
			if (i < 32)
				b.x |= bit;
			else if (i < 64)
				b.y |= bit;
			else
				b.z |= bit;
		}
	}
	bits = b;
}
