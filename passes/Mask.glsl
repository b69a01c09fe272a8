// Figure mask at field resolution: four sub-samples per texel of the input
// picture give the coverage of the figure (r) and the luma of the
// premultiplied picture (a). g and b are filled in by the blur passes.
uniform float maskMode;  // 0 alpha, 1 luma key, 2 whole picture
uniform float lumaKey;

vec4 maskFromTaps(vec4 c[4])
{
    int mode = int(maskMode + 0.5);
    float m = 0.0;
    float l = 0.0;
    for (int i = 0; i < 4; ++i) {
        vec3 s = c[i].a > 1e-4 ? c[i].rgb / c[i].a : vec3(0.0);
        float y = dot(s, vec3(0.299, 0.587, 0.114));
        float mm = c[i].a;
        if (mode == 1) mm = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c[i].a);
        else if (mode == 2) mm = 1.0;
        m += mm;
        l += y * c[i].a;
    }
    return vec4(m * 0.25, 0.0, 0.0, l * 0.25);
}

#ifndef FIELD_PASSES_TOGETHER
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 maskRA;  // r and a again, for the blur's taps

void main()
{
    vec4 c[4];
    inputTaps(c);
    fragColor = maskFromTaps(c);
    maskRA = vec4(fragColor.r, fragColor.a, 0.0, 0.0);
}
#endif
