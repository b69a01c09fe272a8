// Passes drawn only over runs of flagged screen tiles: the runs pass gathers
// the tiles per row of tiles, and the span vertex stage turns each run into a
// quad. Here both run on a tile pattern written by hand, in a viewport whose
// last column and row of tiles are cut short.
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "glres/RenderTarget.h"
#include "glres/TileRuns.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr int kTile = 16;
constexpr int kRuns = zyn::kTileRunsPerRow;

struct RowCase {
    const char* tiles;  // '.' no piece; 'x', 'y', 'z' a piece bit in word 0, 1 or 2
    std::array<std::array<unsigned, 2>, kRuns> runs;  // first tile, one past the last
};

// Rows from the bottom of the viewport up.
const RowCase kRows[] = {
    {"............", {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}},
    {"x...........", {{{0, 1}, {0, 0}, {0, 0}, {0, 0}}}},
    {"..xx..y....z", {{{2, 4}, {6, 7}, {11, 12}, {0, 0}}}},
    // More runs than kept: the last kept run reaches on over the gaps.
    {"x.x.x.x.x.xx", {{{0, 1}, {2, 3}, {4, 5}, {6, 12}}}},
    {"xyzxyzxyzxyz", {{{0, 12}, {0, 0}, {0, 0}, {0, 0}}}},
    {"...........z", {{{11, 12}, {0, 0}, {0, 0}, {0, 0}}}},
};
constexpr int kTilesX = 12;
constexpr int kTilesY = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
// The last column and row of tiles reach past the viewport's edge.
constexpr int kViewW = kTilesX * kTile - 5;
constexpr int kViewH = kTilesY * kTile - 3;

std::vector<unsigned> TileBits() {
    std::vector<unsigned> bits(static_cast<size_t>(kTilesX) * kTilesY * 4, 0u);
    for (int row = 0; row < kTilesY; ++row)
        for (int x = 0; x < kTilesX; ++x) {
            const char c = kRows[row].tiles[x];
            if (c == '.') continue;
            bits[(static_cast<size_t>(row) * kTilesX + x) * 4 + static_cast<size_t>(c - 'x')] = 1u << (x + row);
        }
    return bits;
}

bool Inside(const RowCase& row, int tileX) {
    for (const auto& r : row.runs)
        if (static_cast<unsigned>(tileX) >= r[0] && static_cast<unsigned>(tileX) < r[1]) return true;
    return false;
}

TEST(TileRuns, RunsPerRowAndTheirQuadsCoverExactlyTheirTiles) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    ffglex::FFGLScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    zyn::TileRuns runsPass;
    ASSERT_TRUE(runsPass.Compile());
    ffglex::FFGLShader spans;
    ASSERT_TRUE(spans.Compile(zyn::SpanVertexShader(), "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"));

    zyn::RenderTarget bins, cover;
    ASSERT_TRUE(zyn::CreateTarget(bins, kTilesX, kTilesY, GL_RGBA32UI));
    ASSERT_TRUE(zyn::CreateTarget(cover, kViewW, kViewH, GL_RGBA8));
    const std::vector<unsigned> bits = TileBits();
    glBindTexture(GL_TEXTURE_2D, bins.texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTilesX, kTilesY, GL_RGBA_INTEGER, GL_UNSIGNED_INT, bits.data());

    glBindTexture(GL_TEXTURE_2D, 0);
    runsPass.Find(bins, quad);
    const zyn::RenderTarget& runs = runsPass.Runs();
    ASSERT_TRUE(runs.Exists());
    ASSERT_EQ(runsPass.Instances(), kTilesY * kRuns);

    std::vector<unsigned> found(static_cast<size_t>(kRuns) * kTilesY * 4);
    glBindTexture(GL_TEXTURE_2D, runs.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, found.data());
    for (int row = 0; row < kTilesY; ++row)
        for (int k = 0; k < kRuns; ++k) {
            const size_t i = (static_cast<size_t>(row) * kRuns + k) * 4;
            EXPECT_EQ(found[i], kRows[row].runs[k][0]) << "row " << kRows[row].tiles << ", run " << k << " first";
            EXPECT_EQ(found[i + 1], kRows[row].runs[k][1]) << "row " << kRows[row].tiles << ", run " << k << " end";
        }

    // One quad per run, drawn into the cut-short viewport over a cleared
    // target: a pixel is covered exactly when its tile lies in a run.
    zyn::ClearTarget(cover, kViewW, kViewH);
    glBindTexture(GL_TEXTURE_2D, runs.texture);
    glUseProgram(spans.GetGLID());
    zyn::TileRuns::SetSpanUniforms(spans, 0, kViewW, kViewH, kTile);
    glBindFramebuffer(GL_FRAMEBUFFER, cover.framebuffer);
    glViewport(0, 0, kViewW, kViewH);
    quad.DrawInstances(runsPass.Instances());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);

    std::vector<unsigned char> px(static_cast<size_t>(kViewW) * kViewH * 4);
    glBindTexture(GL_TEXTURE_2D, cover.texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int wrong = 0;
    for (int y = 0; y < kViewH; ++y)
        for (int x = 0; x < kViewW; ++x) {
            const bool want = Inside(kRows[y / kTile], x / kTile);
            const bool got = px[(static_cast<size_t>(y) * kViewW + x) * 4 + 3] == 255;
            if (want != got && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (want ? "not covered" : "covered");
        }
    EXPECT_EQ(wrong, 0);

    // Without a tile texture there is nothing to draw.
    zyn::ReleaseTarget(bins);
    runsPass.Find(bins, quad);
    EXPECT_EQ(runsPass.Instances(), 0);

    zyn::ReleaseTarget(cover);
    runsPass.ReleaseTexture();
    runsPass.ReleaseProgram();
    spans.FreeGLResources();
    quad.Release();
}

}  // namespace
