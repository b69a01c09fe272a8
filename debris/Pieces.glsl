#version 410 core
// Where the pieces stand on the screen, how far each one reaches, how it is lit
// and its atlas picture, shared by the place, tile binning and render passes
// so all of them see a piece by the same numbers.
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float aspect;
uniform float lastDt;
uniform float mStretch, mExpand, mFlutA;

uniform sampler2D atlasTex;  // each piece's picture, a 12 x 8 grid of tiles

const float DCAM = 2.0;
// The key light the pieces are lit by.
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);

// The atlas at t (0 ... 1 across) within the tile of a piece.
vec4 atlasAt(vec2 tile, vec2 t)
{
	return texture(atlasTex, (tile + t) / vec2(12.0, 8.0));
}

// Where piece i stands on the screen: its centre, its velocity and its radius,
// scaled by perspective.
void placePiece(int i, vec2 C, out vec4 S0, out vec2 cp, out vec2 vP, out float sz0, out float persp)
{
	S0 = texelFetch(s0Tex, ivec2(i, 0), 0);
	float z = texelFetch(s3Tex, ivec2(i, 0), 0).x;
	persp = DCAM / max(DCAM + z, 0.35);
	cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
	vP = vec2(S0.z * aspect, S0.w) * persp;
	sz0 = texelFetch(s2Tex, ivec2(i, 0), 0).x * persp;
}

// The radius around the piece's centre (aspect space) inside which it can
// cover a pixel: stretched by speed and motion blur, grown by expansion and
// flutter.
float pieceReach(float sz0, float spd)
{
	return sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
}
