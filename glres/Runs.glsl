#version 410 core
// Gathers flagged screen tiles into runs along each row of tiles, so a pass
// is drawn over those runs alone. Texel (k, row) holds the k-th run of the
// row as its first tile and one past its last; the row's last texel reaches
// on to the row's last flagged tile, taking in any further runs and the gaps
// between them. (0, 0) is no run.
uniform usampler2D tileTex;  // per screen tile; any bit set in xyz flags it
uniform int runsPerRow;
out uvec4 run;

void main()
{
	int k = int(gl_FragCoord.x);
	int row = int(gl_FragCoord.y);
	int tilesX = textureSize(tileTex, 0).x;
	int seen = 0;
	bool inRun = false;
	int first = 0;
	int end = 0;
	for (int x = 0; x < tilesX; ++x) {
		bool on = any(notEqual(texelFetch(tileTex, ivec2(x, row), 0).xyz, uvec3(0u)));
		if (on && !inRun) {
			++seen;
			if (seen == k + 1) first = x;
		}
		inRun = on;
		if (on && (seen == k + 1 || (k == runsPerRow - 1 && seen > k))) end = x + 1;
	}
	run = uvec4(uint(first), uint(end), 0u, 0u);
}
