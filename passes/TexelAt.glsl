// Texel p of t, unfiltered, with p clamped to the texture: for a target of
// the texture's size, a read a whole number of texels from the texel being
// drawn, equal to the filtered read at that texel centre (clamp-to-edge
// included). Read with texture() at the texel's centre through the nearest
// sampler the pass binds on t's unit (NearestSampler.h): the texel itself,
// as texelFetch would give it, clamped to the edge by the sampler, at about
// half a texelFetch's cost on a software rasteriser.
vec4 texelAt(sampler2D t, ivec2 p) { return texture(t, (vec2(p) + 0.5) / vec2(textureSize(t, 0))); }
