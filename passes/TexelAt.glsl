// Texel p of t, unfiltered, with p clamped to the texture: for a target of
// the texture's size, a read a whole number of texels from the texel being
// drawn, equal to the filtered read at that texel centre (clamp-to-edge
// included) without the cost of filtering.
vec4 texelAt(sampler2D t, ivec2 p) { return texelFetch(t, clamp(p, ivec2(0), textureSize(t, 0) - 1), 0); }
