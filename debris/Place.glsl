// Everything about a piece that is the same for every pixel, worked out once
// per frame instead of at every pixel the piece may cover: texel (i, r) of
// the output holds row r of piece i, which the render pass reads back.
//   row 0: centre on the screen (aspect space), radius, reach
//   row 1: screen velocity, height, life
//   row 2: cos and sin of the spin, radius grown with age, cos of the tilt
//   row 3: the lit face's normal, its diffuse light
//   row 4: flutter sway on the screen, motion-blur length, speed, floor light
//   row 5: the piece's colour at the middle of its atlas tile
//   row 6: depth, phase, age, end-of-life blend
uniform float mLife;
uniform float mFlutW;
out vec4 row;

void main()
{
	int i = int(gl_FragCoord.x);
	int r = int(gl_FragCoord.y);
	ivec2 ti = ivec2(i, 0);
	vec2 C = vec2(aspect * 0.5, 0.5);
	vec4 S0;
	vec2 cp, vP;
	float sz0, persp;
	placePiece(i, C, S0, cp, vP, sz0, persp);
	vec4 S1 = texelFetch(s1Tex, ti, 0);
	vec4 S2 = texelFetch(s2Tex, ti, 0);
	vec4 S3 = texelFetch(s3Tex, ti, 0);
	float life = S1.x;
	float spd = length(vP);
	float ext = pieceReach(sz0, spd);

	float z = S3.x;
	float age = (1.0 - life) * mLife;
	float ph = S2.y;
	float endB = 1.0 - smoothstep(0.0, 0.5, life);
	float sz = sz0 * (1.0 + mExpand * (1.0 - life)) * (1.0 + 0.35 * endB);
	float sway = (vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * persp).x;
	float blurLen = spd * lastDt * 0.5 / max(sz, 1e-4);

	float ang = S1.z;
	float tilt = S3.z;
	if (mFlutW > 0.0) {
		ang += 0.7 * sin(mFlutW * age + ph * 1.3);
		tilt += 0.9 * sin(mFlutW * 0.7 * age + ph);
	}
	float ct = cos(tilt);
	float ca = cos(ang);
	float sa = sin(ang);
	vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
	float dif = abs(dot(n, Lk));
	float nearFloor = exp(-max(S0.y - 0.03, 0.0) * 10.0);
	vec2 tile = vec2(float(i % 12), float(i / 12));
	vec4 T = atlasAt(tile, vec2(0.5));

	if (r == 0) row = vec4(cp, sz0, ext);
	else if (r == 1) row = vec4(vP, S0.y, life);
	else if (r == 2) row = vec4(ca, sa, sz, ct);
	else if (r == 3) row = vec4(n, dif);
	else if (r == 4) row = vec4(sway, blurLen, spd, nearFloor);
	else if (r == 5) row = T;
	else row = vec4(z, ph, age, endB);
}
