// The mask and motion passes in one draw: they read the input at the same
// four points per field texel, and at large outputs those reads are most of
// their cost, so each point is fetched once here. Each output is worked out
// by its own pass's code.
layout(location = 0) out vec4 maskOut;
layout(location = 1) out vec4 motionOut;
layout(location = 2) out vec4 maskRA;  // r and a again, for the blur's taps

void main()
{
    vec4 c[4];
    inputTaps(c);
    maskOut = maskFromTaps(c);
    motionOut = motionFromTaps(c);
    maskRA = vec4(maskOut.r, maskOut.a, 0.0, 0.0);
}
