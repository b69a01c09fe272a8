#version 410 core
// Advances every debris piece by one frame, in `steps` equal steps of `dt`
// seconds (a long frame is simulated in several). Piece i is texel (i, 0) of
// four state textures; each of the four passes runs the same update and keeps
// only the texture named by `stage`, so all four see bit-identical results.
uniform sampler2D fxTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform sampler2D s3Tex;
uniform float useMotion;
uniform float dt;   // one step
uniform int steps;  // steps this frame, at least 1
uniform float amount;
uniform float inertia;
uniform float seed;  // the frame's seed: births and the last step
uniform float stage;
uniform float aspect;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb, mSizeBy, mRest,
    mFric;
uniform float mCollide;
uniform float mFloor;
in vec2 uv;
out vec4 fragColor;

float h21(vec2 p)
{
	p = fract(p * vec2(123.34, 456.21));
	p += dot(p, p + 45.32);
	return fract(p.x * p.y);
}

// Central differences of the wide blur: points into the figure.
vec2 blurGradient(vec2 c)
{
	const float e = 0.004;
	return vec2(texture(fieldTex, c + vec2(e, 0.0)).b - texture(fieldTex, c - vec2(e, 0.0)).b,
	            texture(fieldTex, c + vec2(0.0, e)).b - texture(fieldTex, c - vec2(0.0, e)).b);
}

// The way out of the body for a piece that touches it. The wide blur's slope
// leads towards the figure's bulk, which is not always the near side: in a
// thin part with more of the figure on one side (a table with a block on it)
// it leads out of the far side, and a piece pushed that way passes through.
// So the way out is worked out from where the piece came from:
// - a piece outside at the start of the step that enters the body leaves on
//   the side it came in by, from the point where its path crossed the
//   surface (looked for along the path, so that a fast piece does not cross
//   a thin part unseen);
// - a piece the body has run over (inside at the start of the step) is put
//   out where the body is nearest, searched in kExitDirs directions, ring by
//   ring of kExitStep picture heights; for a piece with gravity an exit the
//   way it falls counts double, so a front running over a piece that lies on
//   a body pushes it ahead or over, not out through the body's underside.
const int kExitDirs = 16;
const int kExitRings = 20;
const float kExitStep = 0.004;
// Points looked at along a piece's path within one step.
const int kPathSamples = 24;

bool outsideBody(vec2 p)
{
	return texture(fieldTex, p).r <= 0.5;
}

// Picture heights along the unit direction d (true proportions) to the first
// point outside the body, or 0 when there is none within reach.
float exitAlong(vec2 p, vec2 d)
{
	for (int j = 1; j <= kExitRings; ++j) {
		float r = float(j) * kExitStep;
		if (outsideBody(p + vec2(d.x / aspect, d.y) * r)) return r;
	}
	return 0.0;
}

float exitWeight(vec2 d, float grav)
{
	vec2 down = vec2(0.0, grav > 0.05 ? -1.0 : (grav < -0.05 ? 1.0 : 0.0));
	return 1.0 + max(dot(d, down), 0.0);
}

// The outward normal of the surface near c, true proportions, from the small
// blur; `fallback` where it is flat.
vec2 surfaceNormal(vec2 c, vec2 fallback)
{
	const float e = 0.004;
	vec2 g = vec2((texture(fieldTex, c + vec2(e, 0.0)).g - texture(fieldTex, c - vec2(e, 0.0)).g) / aspect,
	              texture(fieldTex, c + vec2(0.0, e)).g - texture(fieldTex, c - vec2(0.0, e)).g);
	float l = length(g);
	return l > 1e-6 ? -g / l : fallback;
}

// How a piece found inside the body leaves it: the normal to bounce off and
// push out along, and the point just outside that it is pushed to.
struct WayOut {
	vec2 n;
	vec2 to;
	bool found;  // else only the normal is known: the body is too deep here
};

// The nearest point outside the body from p0, searched ring by ring, with
// the wide blur's normal n kept when it leads out about as near (on an open
// surface the two agree, and the blur's is the smoother).
WayOut nearestExit(vec2 p0, vec2 n, float grav)
{
	WayOut w;
	w.n = n;
	w.to = p0;
	w.found = false;
	float nExit = exitAlong(p0, n);
	float nCost = nExit > 0.0 ? nExit * exitWeight(n, grav) : 1e9;
	float best = 1e9;
	vec2 bestDir = n;
	float bestExit = 0.0;
	for (int j = 1; j <= kExitRings; ++j) {
		float r = float(j) * kExitStep;
		// Weights are at least 1: no farther ring can beat what is found.
		if (r >= best) break;
		for (int k = 0; k < kExitDirs; ++k) {
			float a = 6.2831853 * float(k) / float(kExitDirs);
			vec2 d = vec2(cos(a), sin(a));
			if (!outsideBody(p0 + vec2(d.x / aspect, d.y) * r)) continue;
			float cost = r * exitWeight(d, grav);
			if (cost < best) {
				best = cost;
				bestDir = d;
				bestExit = r;
			}
		}
	}
	if (nExit > 0.0 && nCost <= best + 2.0 * kExitStep) {
		bestDir = n;
		bestExit = nExit;
	}
	if (bestExit > 0.0) {
		w.n = bestDir;
		w.to = p0 + vec2(bestDir.x / aspect, bestDir.y) * bestExit;
		w.found = true;
	}
	return w;
}

// Looks along the path from a (outside the body) to b for the first point
// inside it. Answers whether there is one, the point just before the surface
// (out) and just after it (in), to a 32nd of the spacing of the looks.
bool pathHit(vec2 a, vec2 b, out vec2 out0, out vec2 in0)
{
	out0 = a;
	in0 = b;
	float len = length(vec2((b.x - a.x) * aspect, b.y - a.y));
	int n = clamp(int(ceil(len / kExitStep)), 1, kPathSamples);
	vec2 prev = a;
	for (int j = 1; j <= n; ++j) {
		vec2 q = mix(a, b, float(j) / float(n));
		if (!outsideBody(q)) {
			vec2 lo = prev, hi = q;
			for (int k = 0; k < 5; ++k) {
				vec2 mid = 0.5 * (lo + hi);
				if (outsideBody(mid))
					lo = mid;
				else
					hi = mid;
			}
			out0 = lo;
			in0 = hi;
			return true;
		}
		prev = q;
	}
	return false;
}

// For a piece that moved from p0 to p in this step, with the wide blur's
// outward normal n at p, where p0 or p is inside the body. A piece the body
// has run over is first put out where it is nearest, and its own motion of
// the step is then taken from there. Where that motion enters the body, the
// wide blur's normal is kept only if it points back to the side the piece
// came from and agrees with the surface's own normal there (the small blur's
// slope); else that normal is taken.
WayOut wayOut(vec2 p0, vec2 p, vec2 n, float grav)
{
	WayOut w;
	w.n = n;
	w.to = p;
	w.found = false;
	vec2 start = p0;
	if (!outsideBody(p0)) {
		WayOut ahead = nearestExit(p0, n, grav);
		// Too deep to tell: only the wide blur's normal.
		if (!ahead.found) return ahead;
		w = ahead;
		start = ahead.to;
		w.to = start + (p - p0);
	}
	vec2 lo, hi;
	if (!pathHit(start, start + (p - p0), lo, hi)) return w;
	vec2 back = vec2((lo.x - hi.x) * aspect, lo.y - hi.y);
	vec2 local = surfaceNormal(lo, length(back) > 1e-9 ? normalize(back) : n);
	w.n = dot(n, back) < 0.0 || dot(n, local) < 0.5 ? local : n;
	float r = exitAlong(hi, w.n);
	w.to = r > 0.0 ? hi + vec2(w.n.x / aspect, w.n.y) * r : lo;
	w.found = true;
	return w;
}

void main()
{
	int i = int(gl_FragCoord.x);
	ivec2 t = ivec2(i, 0);
	vec4 S0 = texelFetch(s0Tex, t, 0);
	vec4 S1 = texelFetch(s1Tex, t, 0);
	vec4 S2 = texelFetch(s2Tex, t, 0);
	vec4 S3 = texelFetch(s3Tex, t, 0);
	float fi = float(i);

	vec2 pos = S0.xy;
	vec2 vel = S0.zw;
	float life = S1.x;
	float grav = S1.y;
	float ang = S1.z;
	float spin = S1.w;
	float size = S2.x;
	float ph = S2.y;
	float spawned = 0.0;
	float lscale = S2.w;
	float z = S3.x;
	float zv = S3.y;
	float tilt = S3.z;
	float tiltv = S3.w;

	// Births only in the last step, so a piece born this frame stands at its
	// birth point for the atlas capture. The earlier steps' seeds lie evenly
	// below the frame's own, so their turbulence kicks differ.
	for (int s = 0; s < steps; ++s) {
		float stepSeed = seed - float(steps - 1 - s) * (0.61803 / float(steps));
		if (life > 0.0) {
			vec2 pos0 = pos;
			// Linear drag towards the terminal velocity, solved exactly over dt.
			float sizeMid = 0.5 * (mSizeMin + mSizeMax);
			float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);
			float k = exp(-dt / tau);
			vec2 gv = vec2(0.0, -grav * tau);
			vec2 vPrev = vel;
			vel = gv + (vPrev - gv) * k;
			vel += vec2(h21(vec2(fi, stepSeed)) - 0.5, h21(vec2(stepSeed, fi + 5.0)) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) *
			       sqrt(dt) * 4.0;
			pos += gv * dt + (vPrev - gv) * tau * (1.0 - k);
			float age = (1.0 - life) * mLife;

			// Bounce off the moving body at its depth.
			if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
				vec4 Fc = texture(fieldTex, pos);
				// A piece the body has run over, or whose path this step enters
				// it: a fast piece can cross a thin part within one step, so the
				// path is looked along, and the first point of it inside the body
				// is where it hit.
				bool inside = Fc.r > 0.5;
				bool wasInside = !outsideBody(pos0);
				vec2 hitOut, hitIn;
				if (!inside && !wasInside && pathHit(pos0, pos, hitOut, hitIn)) {
					pos = hitIn;
					Fc = texture(fieldTex, pos);
					inside = true;
				}
				if (inside || wasInside) {
					vec2 gn = blurGradient(pos);
					vec2 gP = vec2(gn.x / aspect, gn.y);
					float gl = length(gP);
					if (gl > 1e-6) {
						WayOut way = wayOut(pos0, pos, -gP / gl, grav);
						// Leaving by its own motion a body it was inside, too deep to
						// know the way out: left alone.
						if (inside || way.found) {
							vec2 n = way.n;
							vec2 vP = vec2(vel.x * aspect, vel.y);
							vec2 bP = texture(physTex, pos).rg * 1.6;
							bP.x *= aspect;
							vec2 vr = vP - bP;
							float vn = dot(vr, n);
							// A slow contact from outside a body that stands still is a
							// rest: the piece stays where it was and calms down. Bounced
							// and pushed out every frame it would hover and spin up.
							bool rests = dot(bP, bP) < 0.05 * 0.05 && dot(vr, vr) < 0.5 * 0.5 &&
							             texture(fieldTex, pos0).r <= 0.5;
							// Touching the body stops the motion in depth, as on the
							// floor: a piece resting, sliding or bouncing along it that
							// drifted out of the body's depth would drop through it.
							zv = 0.0;
							if (rests) {
								pos = pos0;
								vel = vec2(0.0);
								spin *= 0.4;
								tiltv *= 0.3;
							} else if (vn < 0.0) {
								vec2 vt = vr - vn * n;
								float r = mRest * mCollide;
								float fr = mFric * mCollide;
								vr = -r * vn * n + vt * (1.0 - fr);
								spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
								tiltv += abs(vn) * 6.0 * fr;
								vec2 v = bP + vr;
								vel = vec2(v.x / aspect, v.y);
							}
							// Out to the surface when the way out is known, however far
							// a fast front has run over the piece this frame, and at
							// least by the usual margin along the normal.
							float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
							vec2 push = n * pen;
							if (way.found) {
								push = vec2((way.to.x - pos.x) * aspect, way.to.y - pos.y);
								push += n * max(pen - dot(push, n), 0.0);
							}
							if (!rests) pos += vec2(push.x / aspect, push.y) * mCollide;
						}
					}
				}
			}

			// Floor.
			if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
				float fy = 0.03 + size * 0.5;
				if (pos.y < fy) {
					pos.y = fy;
					// Lying on the floor stops the depth motion too.
					zv = 0.0;
					if (vel.y < 0.0) {
						vel.y = -vel.y * mRest;
						if (vel.y < 0.06) vel.y = 0.0;
						vel.x *= 1.0 - mFric * 0.7;
						spin *= 0.4;
						tiltv *= 0.3;
					}
					vel.x *= exp(-dt * 6.0 * mFric);
					tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
				}
			}

			// Side walls; there is no ceiling.
			if (mCollide > 0.0) {
				if (pos.x < 0.0 && vel.x < 0.0) {
					pos.x = 0.0;
					vel.x = -vel.x * mRest;
				}
				if (pos.x > 1.0 && vel.x > 0.0) {
					pos.x = 1.0;
					vel.x = -vel.x * mRest;
				}
			}

			zv *= k;
			z = clamp(z + zv * dt, -1.1, 3.0);
			ang += spin * dt;
			spin *= exp(-dt / 1.5);
			tilt += tiltv * dt;
			tiltv *= exp(-dt / 2.0);
			float ls = lscale <= 0.1 ? 1.0 : lscale;
			life -= dt / (mLife * ls);
			if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
		} else if (s == steps - 1) {
			bool born = false;
			if (h21(vec2(fi, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
				for (int kk = 0; kk < 24; ++kk) {
					if (born) break;
					float fk = float(kk);
					vec2 c = vec2(h21(vec2(fi * 1.37 + fk, seed * 1.1)), h21(vec2(fk * 2.11 + fi, seed * 1.7 + 3.0)));
					vec2 bv = texture(physTex, c).rg * 1.6;
					float spd = length(bv * vec2(aspect, 1.0));
					float edge = 1.0 - abs(texture(fieldTex, c).b - 0.5) * 2.0;
					float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
					// The effect's alpha is its coverage squared where its light is faint,
					// so 0.36 asks for the coverage of 0.6 that a piece breaks out of.
					if (edge < 0.35 || mot < 0.3 || texture(fxTex, c).a < 0.36) continue;
					vec2 gn = blurGradient(c);
					vec2 nout = length(gn) > 1e-5 ? -gn / length(gn) : vec2(0.0);
					bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
					if (spd < 0.15 && !drip) continue;
					if (drip && h21(vec2(fi + 3.0, seed * 2.3)) > 0.25) continue;

					vec4 hh = vec4(h21(vec2(fi, seed + 7.0)), h21(vec2(fi + 9.0, seed)), h21(vec2(seed, fi * 3.0)),
					               h21(vec2(seed * 0.7, fi + 11.0)));
					float strong = smoothstep(0.15, 1.2, spd);
					vec2 inherited = bv * mInherit * inertia;
					pos = c;
					if (drip) {
						vel = vec2(0.0, -0.05);
					} else {
						vel = inherited + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia +
						      (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
					}
					z = 0.0;
					zv = drip ? 0.0 : (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
					life = 1.0;
					grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
					ang = 0.0;
					spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
					tilt = 0.0;
					tiltv = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);
					float sMid = 0.5 * (mSizeMin + mSizeMax);
					float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
					size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
					size *= exp((hh.w - 0.5) * 1.9);
					size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);
					if (!drip) {
						// Light pieces are flung harder, heavy ones lag behind.
						float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
						vel = (vel - inherited) / sqrt(massK) + inherited * (0.7 + 0.6 * fract(hh.y * 5.3));
					}
					lscale = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
					ph = hh.x * 97.0;
					spawned = 1.0;
					born = true;
				}
			}
			if (!born && lscale <= 0.1) lscale = 1.0;
		}
	}

	if (stage < 0.5)
		fragColor = vec4(pos, vel);
	else if (stage < 1.5)
		fragColor = vec4(max(life, 0.0), grav, ang, spin);
	else if (stage < 2.5)
		fragColor = vec4(size, ph, spawned, lscale);
	else
		fragColor = vec4(z, zv, tilt, tiltv);
}
