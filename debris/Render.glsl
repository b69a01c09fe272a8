// Draws the 96 pieces as lit objects in a shallow 3D space around the figure
// and composes them with the effect output: pieces behind show only where the
// effect is not opaque, pieces in front cover it. The result replaces the
// host framebuffer's contents, always valid premultiplied. Drawn only over the
// runs of tiles that hold pieces; the bare pass has drawn the rest.
uniform sampler2D fxTex;
uniform sampler2D placeTex; // per piece, the rows the place pass wrote
uniform usampler2D binTex;  // per screen tile, a bit for each piece to look at
uniform vec2 binOrigin;     // host viewport origin in window pixels
uniform float tilePx;       // tile side in pixels
uniform vec2 viewSize;      // host viewport in pixels
uniform float ptime; // the debris clock, seconds, wrapping to 0 every 4096 s
uniform float mLife;
uniform float mTwinkle, mAdditive, mQuant;
uniform int mShape;
// The shape is fixed when the program is built (one program per shape code,
// DEBRIS_SHAPE defined ahead of this text): the branches of the other eight
// shapes are then not compiled at all, which software rasterisers, running
// every branch of an if for all pixels, would otherwise pay for at each piece.
const int shape = DEBRIS_SHAPE;
out vec4 fragColor;

// Index of the lowest set bit of a non-zero word, as findLSB gives it (which
// GLSL ES 3.00 lacks): the bit on its own times a de Bruijn constant has a
// different top five bits for each of the 32 positions.
const int kLowestBit[32] = int[32](0, 1, 28, 2, 29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4, 8,
                                   31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6, 11, 5, 10, 9);
int lowestBit(uint bits)
{
	return kLowestBit[int(((bits & (0u - bits)) * 0x077CB531u) >> 27u)];
}

float h21(vec2 p)
{
	p = fract(p * vec2(123.34, 456.21));
	p += dot(p, p + 45.32);
	return fract(p.x * p.y);
}

vec3 unpm(vec4 c, vec3 d)
{
	return c.a > 1e-3 ? c.rgb / c.a : d;
}

// sin(ptime * rate + offset) for a twinkle of `rate` radians a second, the
// rate moved (by under 0.001) to a whole number of turns in 4096 s: the debris
// clock's wrap then lands on a whole period and the twinkle runs on across it
// without a jump. The phase is taken in turns with fract(), so the sine never
// sees an argument of thousands of radians.
float clockSine(float rate, float offset)
{
	float turns = round(rate * (4096.0 / 6.2831853));
	return sin(6.2831853 * fract(ptime * (turns / 4096.0)) + offset);
}

float satan(float y, float x)
{
	return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x);
}


void main()
{
	// Drawn over runs of tiles, not the whole viewport: the picture position
	// comes from the pixel itself.
	vec2 uv = (gl_FragCoord.xy - binOrigin) / viewSize;
	vec4 f = texture(fxTex, uv);
	vec2 P = vec2(uv.x * aspect, uv.y);
	vec2 C = vec2(aspect * 0.5, 0.5);
	vec4 front = vec4(0.0);
	vec4 back = vec4(0.0);
	vec3 glowF = vec3(0.0);
	vec3 glowB = vec3(0.0);
	float floorShadow = 0.0;
	bool shiny = shape == 1 || shape == 3 || shape == 8;
	// Bounce light from the effect around the pixel, and the light on the
	// floor below it: the same for every piece.
	vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) +
	            texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
	vec3 env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
	vec3 floorLight = unpm(texture(fxTex, vec2(uv.x, 0.04)), env);

	// Only the pieces binned to this pixel's tile, lowest index first: a piece
	// left out of the tile cannot reach any of its pixels, nor shade them.
	uvec3 pending = texelFetch(binTex, ivec2((gl_FragCoord.xy - binOrigin) / tilePx), 0).xyz;
	while (any(notEqual(pending, uvec3(0u)))) {
		int word = pending.x != 0u ? 0 : (pending.y != 0u ? 1 : 2);
		uint bits = pending[word];
		int i = word * 32 + lowestBit(bits);
		pending[word] = bits & (bits - 1u);
		// What is the same for every pixel comes from the place pass.
		vec4 R0 = texelFetch(placeTex, ivec2(i, 0), 0);
		vec4 R1 = texelFetch(placeTex, ivec2(i, 1), 0);
		vec2 cp = R0.xy;
		float sz0 = R0.z;
		float ext = R0.w;
		vec2 vP = R1.xy;
		float life = R1.w;
		vec2 dp0 = P - cp;

		// The contact shadow counts whether or not the piece reaches P.
		float hgt = R1.z - 0.03;
		if (hgt < 0.2 && uv.y < 0.08) {
			vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
			floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(sz0 * sz0 * 2.0, 1e-6)) * exp(-max(hgt, 0.0) * 12.0) *
			                                   (life >= 0.001 ? 1.0 : 0.0) * 0.5);
		}
		if (!(dot(dp0, dp0) <= ext * ext && life > 0.0)) continue;

		vec4 R2 = texelFetch(placeTex, ivec2(i, 2), 0);
		vec4 R3 = texelFetch(placeTex, ivec2(i, 3), 0);
		vec4 R4 = texelFetch(placeTex, ivec2(i, 4), 0);
		vec4 R6 = texelFetch(placeTex, ivec2(i, 6), 0);
		float z = R6.x;
		float fi = float(i);
		float age = R6.z;
		float ph = R6.y;
		float endB = R6.w;
		float sz = R2.z;
		float spd = R4.z;

		vec2 dp = dp0 - vec2(R4.x, 0.0);
		float blurLen = R4.y;
		if (spd > 1e-4 && shape != 3 && shape != 6) {
			vec2 e = vP / spd;
			dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
		}
		if (mQuant > 0.5) {
			float q = max(sz, 0.004);
			dp = P - (floor(cp / q) + 0.5) * q;
		}

		float ct = R2.w;
		float fore = max(abs(ct), shape == 2 ? 0.38 : 0.2);
		float ca = R2.x;
		float sa = R2.y;
		vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
		vec2 lf = vec2(l.x / fore, l.y);

		vec3 n = R3.xyz;
		float dif = R3.w;
		float backside = ct < 0.0 ? 0.62 : 1.0;

		vec2 tile = vec2(float(i % 12), float(i / 12));
		vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
		vec4 T = texelFetch(placeTex, ivec2(i, 5), 0);
		float m = 0.0;
		vec4 c = vec4(0.0);
		float emissive = 0.0;
		float thick = 0.0;

		if (shape == 0) {
			// Irregular fragment.
			float th = satan(lf.y, lf.x);
			float rr = 0.72 + 0.14 * sin(th * 3.0 + ph) + 0.08 * sin(th * 5.0 + ph * 1.7);
			float r = length(lf);
			m = 1.0 - smoothstep(rr - 0.06, rr, r);
			thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
			c = atlasAt(tile, tuv);
		} else if (shape == 1) {
			// Faceted solid with a polished edge.
			float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
			float th = satan(lf.y, lf.x) + ph;
			float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
			float r = length(lf);
			m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
			thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
			c = atlasAt(tile, tuv);
			c.rgb += 0.3 * thick * c.a;
		} else if (shape == 2) {
			// Leaf with a midrib.
			float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
			m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * (abs(lf.y) <= 1.0 ? 1.0 : 0.0);
			thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
			c = atlasAt(tile, tuv);
			c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
			c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
		} else if (shape == 3) {
			// Liquid drop: a small lit sphere.
			vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
			vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
			q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
			m = 1.0 - smoothstep(0.85, 1.0, length(q));
			vec3 body = unpm(T, vec3(0.6));
			vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
			float fr = pow(1.0 - nd.z, 3.0);
			vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
			col += 1.6 * pow(max(reflect(-Lk, nd).z, 0.0), 50.0);
			c = vec4(col, 0.85 + 0.15 * fr);
		} else if (shape == 4) {
			// Gas: three soft lobes rolling around each other.
			float rot = age * (0.6 + 0.4 * fract(ph));
			vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
			vec2 o2 = vec2(cos(ph * 1.7 - rot), sin(ph * 1.7 - rot)) * 0.4;
			vec2 d1 = l - o1;
			vec2 d2 = l - o2;
			m = (exp(-dot(l, l) * 2.2) + 0.7 * exp(-dot(d1, d1) * 3.0) + 0.6 * exp(-dot(d2, d2) * 3.5)) * 0.32;
			// The atlas colour weighted towards grey by its alpha, not
			// un-premultiplied: faint 8-bit texels have no trustworthy hue.
			vec4 A = atlasAt(tile, clamp(l * 0.15 + 0.5, 0.02, 0.98));
			c = vec4(A.rgb + vec3(0.5) * (1.0 - A.a), 1.0);
			emissive = mAdditive;
		} else if (shape == 5) {
			// Point of light with a cross glint.
			float r = length(l);
			float tw = 0.55 + 0.45 * clockSine(14.0 + 10.0 * fract(ph), ph * 5.0);
			m = (exp(-r * r * 14.0) +
			     (exp(-abs(l.x) * 22.0) * exp(-l.y * l.y * 1.5) + exp(-abs(l.y) * 22.0) * exp(-l.x * l.x * 1.5)) * 0.5) *
			    mix(1.0, tw, mTwinkle);
			c = vec4(mix(unpm(T, vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
			emissive = 1.0;
		} else if (shape == 6) {
			// Streaking spark, white-hot cooling towards red.
			vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
			vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
			float len = 1.0 + mStretch * spd * 14.0 + blurLen;
			float along = clamp(q.x / len, -1.0, 0.3);
			m = exp(-q.y * q.y * 6.0) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
			m *= mix(1.0, 0.7 + 0.3 * clockSine(30.0, ph * 7.0), mTwinkle);
			float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
			c = vec4(mix(mix(unpm(T, vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8, vec3(1.0, 0.35, 0.08),
			             cool * 0.6),
			         1.0);
			emissive = 1.0;
		} else if (shape == 7) {
			// Round grain.
			m = 1.0 - smoothstep(0.7, 1.0, length(l));
			c = vec4(unpm(T, vec3(0.7)) * (0.8 + 0.4 * h21(vec2(fi, 3.0))), 1.0);
		} else {
			// Digital block that blinks off now and then. The slot number is
			// folded into a small range (a repeat every 4.3 s, longer than a
			// piece lives): the hash of a growing number loses its variety.
			// 4096 s hold exactly 960 repeats, so the clock's wrap is seamless.
			if (h21(vec2(fi, mod(floor(ptime * 15.0), 64.0))) < 0.18) continue;
			vec2 lq = dp / sz;
			float mx = max(abs(lq.x), abs(lq.y));
			m = mx <= 0.7 ? 1.0 : 0.0;
			thick = mx >= 0.55 ? 0.4 : 0.0;
			c = atlasAt(tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
		}

		// Lit as an object in the room.
		if (emissive < 0.5 && shape != 3) {
			vec3 alb = unpm(c, vec3(0.5));
			float nearFloor = R4.w;
			vec3 floorBounce = floorLight * 0.25 * nearFloor;
			vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
			col = mix(col, col * 0.55, thick);
			if (shiny) col += 0.8 * pow(max(reflect(-Lk, n).z, 0.0), 40.0);
			c = vec4(min(col, vec3(1.0)) * c.a, c.a);
		}
		c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);

		if (shape == 4) {
			float g = 1.0 + mExpand * (1.0 - life);
			m /= g * g;
		}
		if (shape == 5) m += 0.18 / (1.0 + dot(l, l) * 10.0);

		float blob = exp(-dot(lf, lf) * 1.6) * 0.85;
		m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

		float dof = clamp(abs(z) * 0.35, 0.0, 0.6);
		m *= 1.0 - dof * 0.35;
		if (z > 0.0) c.rgb *= 1.0 - clamp(z * 0.18, 0.0, 0.45);
		m *= smoothstep(0.0, 0.3, life) / (1.0 + blurLen * 0.3);

		if (m <= 0.001) continue;
		bool inFront = z < -0.05;
		if (emissive > 0.0) {
			vec3 g = c.rgb * m * emissive;
			if (inFront)
				glowF += g;
			else
				glowB += g;
			c *= 1.0 - emissive;
		}
		c *= m;
		if (inFront)
			front = c + front * (1.0 - c.a);
		else
			back = c + back * (1.0 - c.a);
	}

	vec4 gB = vec4(glowB, clamp(max(max(glowB.r, glowB.g), glowB.b), 0.0, 1.0));
	vec4 gF = vec4(glowF, clamp(max(max(glowF.r, glowF.g), glowF.b), 0.0, 1.0));
	vec4 behind = back + gB * (1.0 - back.a);
	behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
	vec4 res = f + behind * (1.0 - f.a);
	vec4 infront = front + gF * (1.0 - front.a);
	vec4 o = infront + res * (1.0 - infront.a);
	float a = clamp(o.a, 0.0, 1.0);
	fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(a)), a);
}
