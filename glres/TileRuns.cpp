/*
 * Find draws a tile texture into a small runs texture, and a later pass places one screen-quad
 * instance over each run, using SpanVertexShader and the uniforms from SetSpanUniforms. Compile
 * has to succeed before Find, which otherwise drops the runs, so that Instances() answers 0.
 */
#include "glres/TileRuns.h"

#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/Scoped.h"
#include "ffgl/ScreenQuad.h"

namespace zyn {

const std::string& SpanVertexShader() {
    static const std::string text(EmbeddedGlsl("glres/SpanVertex.glsl"));
    return text;
}

bool TileRuns::Compile() {
    return program_.Compile(std::string(EmbeddedGlsl("glres/PlainVertex.glsl")),
                            std::string(EmbeddedGlsl("glres/Runs.glsl")));
}

void TileRuns::Find(const RenderTarget& tiles, const ffglex::FFGLScreenQuad& quad) {
    if (!tiles.Exists() || !program_.IsReady()) {
        ReleaseTarget(runs_);
        return;
    }
    // Only the height is compared, as the width is fixed at kTileRunsPerRow. For 34 rows of tiles
    // the target is 4 x 34 texels and Instances() gives 136.
    if (runs_.Exists() && runs_.height != tiles.height) ReleaseTarget(runs_);
    if (!runs_.Exists() && !CreateTarget(runs_, static_cast<unsigned>(kTileRunsPerRow), tiles.height, GL_RGBA32UI))
        return;
    ffglex::ScopedShaderBinding program(program_.GetGLID());
    ffglex::Scoped2DTextureBinding bound(tiles.texture, 0);
    program_.Set("tileTex", 0);
    program_.Set("runsPerRow", kTileRunsPerRow);
    DrawInto(runs_, quad);
}

void TileRuns::SetSpanUniforms(ffglex::FFGLShader& program, int unit, int viewW, int viewH, int tilePx) {
    program.Set("runTex", unit);
    program.Set("runsPerRow", kTileRunsPerRow);
    program.Set("viewSize", static_cast<float>(viewW), static_cast<float>(viewH));
    program.Set("tilePx", static_cast<float>(tilePx));
}

}  // namespace zyn
