// Runs of flagged screen tiles and the quads over them. A pass whose work lies
// in some tiles only is drawn as one instance of the screen quad per run: a
// software rasteriser shades only the pixels a quad covers, while it would
// run every branch of a full-screen shader for every pixel.
#pragma once

#include "ffgl/Shader.h"
#include "glres/RenderTarget.h"

#include <string>

namespace ffglex {
class FFGLScreenQuad;
}

namespace zyn {

// Runs kept per row of tiles; the last one reaches on to the row's last
// flagged tile.
constexpr int kTileRunsPerRow = 4;

// The vertex stage that places the instances over the runs (uniforms runTex,
// runsPerRow, viewSize, tilePx).
const std::string& SpanVertexShader();

class TileRuns {
public:
    bool Compile();
    bool IsReady() const { return program_.IsReady(); }
    // Gathers the flagged tiles of `tiles` (GL_RGBA32UI, a tile flagged by any
    // bit in xyz) into runs per row. Without a tile texture there are no runs.
    // Leaves the viewport at the runs texture's size; callers restore it.
    void Find(const RenderTarget& tiles, const ffglex::FFGLScreenQuad& quad);
    const RenderTarget& Runs() const { return runs_; }
    // Instances to draw with SpanVertexShader(): 0 without runs.
    int Instances() const { return runs_.Exists() ? static_cast<int>(runs_.height) * kTileRunsPerRow : 0; }
    // Sets the span uniforms of a program drawn with SpanVertexShader(); the
    // runs texture is bound on `unit` by the caller.
    static void SetSpanUniforms(ffglex::FFGLShader& program, int unit, int viewW, int viewH, int tilePx);
    void ReleaseTexture() { ReleaseTarget(runs_); }
    void ReleaseProgram() { program_.FreeGLResources(); }

private:
    ffglex::FFGLShader program_;
    RenderTarget runs_;  // per row of tiles (y), its runs (x): first tile, one past the last
};

}  // namespace zyn
