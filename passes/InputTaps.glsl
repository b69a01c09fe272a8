// The four sub-samples of the input picture that the mask and motion passes
// take per field texel: a quarter texel from its centre in each diagonal
// direction, coordinates clamped to the picture.
in vec2 uv;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;

void inputTaps(out vec4 c[4])
{
    vec2 o = fieldTexel * 0.25;
    vec2 offs[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    for (int i = 0; i < 4; ++i) c[i] = texture(inputTexture, clamp(uv + offs[i], 0.0, 1.0) * maxUV);
}
